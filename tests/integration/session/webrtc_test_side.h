#pragma once
// A WebRTC peer under test and everything its callbacks reported, with waits on it; and
// the numbered 16 KiB chunks the transfer tests send.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/webrtc_peer.h"

namespace parlune::testing {

using namespace std::chrono_literals;

inline constexpr auto kWait = 20s;
inline constexpr std::size_t kChunkBytes = 16384;

// One peer and everything its callbacks reported.
struct Side {
  std::unique_ptr<WebRtcPeer> peer;

  std::mutex mu;
  std::condition_variable changed;
  std::vector<IceCandidateInit> candidates;              // guarded by mu
  std::vector<PeerConnectionState> states;               // guarded by mu
  std::vector<IceConnectionState> iceStates;             // guarded by mu
  IceGatheringState gathering = IceGatheringState::New;  // guarded by mu
  std::shared_ptr<WebRtcDataChannel> channel;            // guarded by mu
  int opens = 0;                                         // guarded by mu
  int closes = 0;                                        // guarded by mu
  std::vector<DataChannelMessage> messages;              // guarded by mu
  Side* forwardTo = nullptr;  // guarded by mu: candidates go on to this side at once

  explicit Side(const RtcConfiguration& configuration = {}) {
    auto created = WebRtcPeer::create(configuration);
    if (!created) throw std::runtime_error(created.error());
    peer = std::move(*created);
    peer->onIceCandidate([this](const IceCandidateInit& candidate) {
      Side* target;
      {
        std::lock_guard lock(mu);
        candidates.push_back(candidate);
        target = forwardTo;
      }
      changed.notify_all();
      // Through the JSON form, as candidates travel between the real peers.
      if (target) {
        EXPECT_TRUE(target->peer->addIceCandidate(candidate.toJson()).ok());
      }
    });
    peer->onConnectionStateChange(
        [this](PeerConnectionState state) { record([&] { states.push_back(state); }); });
    peer->onIceConnectionStateChange(
        [this](IceConnectionState state) { record([&] { iceStates.push_back(state); }); });
    peer->onIceGatheringStateChange(
        [this](IceGatheringState state) { record([&] { gathering = state; }); });
    peer->onDataChannel([this](std::shared_ptr<WebRtcDataChannel> incoming) { watch(incoming); });
  }

  // The peer goes first: its callbacks use the fields below.
  ~Side() { peer.reset(); }

  void watch(const std::shared_ptr<WebRtcDataChannel>& watched) {
    record([&] { channel = watched; });
    watched->onOpen([this] { record([&] { ++opens; }); });
    watched->onClose([this] { record([&] { ++closes; }); });
    watched->onMessage([this](const DataChannelMessage& message) {
      record([&] { messages.push_back(message); });
    });
  }

  template <typename Change>
  void record(Change change) {
    {
      std::lock_guard lock(mu);
      change();
    }
    changed.notify_all();
  }

  template <typename Predicate>
  bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, predicate);
  }

  bool reached(PeerConnectionState state) {
    return waitFor([&] { return std::count(states.begin(), states.end(), state) > 0; });
  }

  std::shared_ptr<WebRtcDataChannel> openChannel() {
    if (!waitFor([&] { return channel && opens > 0; })) return nullptr;
    std::lock_guard lock(mu);
    return channel;
  }

  std::vector<IceCandidateInit> gatheredCandidates() {
    EXPECT_TRUE(waitFor([&] { return gathering == IceGatheringState::Complete; }));
    std::lock_guard lock(mu);
    return candidates;
  }
};

// Chunk number index: its number in the first four bytes (little-endian), then a pattern
// that differs from chunk to chunk.
inline std::string chunk(std::uint32_t index) {
  std::string bytes(kChunkBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((index * 131 + i * 7 + (i >> 8)) & 0xff);
  }
  std::memcpy(bytes.data(), &index, sizeof index);
  return bytes;
}

}  // namespace parlune::testing
