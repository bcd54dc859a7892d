// Data channel throughput of our WebRTC peer on loopback: 16 KiB chunks, as the frame
// sender cuts them, sent whenever the buffered amount is below a limit. Baseline: the same
// chunks through a loopback TCP connection, which bounds what the machine can move.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "session/webrtc_peer.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunkBytes = 16384;
// 512 chunks of 16384 bytes make 8388608 bytes per iteration, for the data channel and the TCP
// baseline alike, so their times per iteration compare directly.
constexpr std::size_t kChunksPerIteration = 512;  // 8 MiB

// What one end of the channel has seen, written by the channel's callbacks and waited on by the
// benchmark. The callbacks capture this object's address, so it must stay in place for as long as
// they can run.
struct Receiver {
  std::mutex mu;
  std::condition_variable changed;
  std::size_t bytes = 0;                       // guarded by mu
  std::shared_ptr<WebRtcDataChannel> channel;  // guarded by mu
  bool open = false;                           // guarded by mu

  // Stores the channel before the handlers exist, so whoever sees open also finds channel set. The
  // lock ends before the handlers are registered: they take mu through update, and a std::mutex
  // can't be locked twice by one thread.
  void watch(const std::shared_ptr<WebRtcDataChannel>& watched) {
    {
      std::lock_guard lock(mu);
      channel = watched;
    }
    watched->onOpen([this] { update([&] { open = true; }); });
    watched->onMessage([this](const DataChannelMessage& message) {
      update([&] { bytes += message.data.size(); });
    });
  }
  template <typename Change>
  void update(Change change) {
    {
      // Changing the state under mu keeps a waiter from testing its predicate, missing the change
      // and then sleeping through the notification.
      std::lock_guard lock(mu);
      change();
    }
    changed.notify_all();
  }
  // The predicate runs with mu held, so it may read the guarded fields but must not call update or
  // waitFor. Returns at once if it already holds, and false if it still fails at the timeout.
  template <typename Predicate>
  bool waitFor(Predicate predicate, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, timeout, predicate);
  }
};

// A viewer-like offerer and a host-like answerer, connected over 127.0.0.1.
struct Pair {
  std::unique_ptr<WebRtcPeer> viewer;
  std::unique_ptr<WebRtcPeer> host;
  Receiver viewerSide;
  Receiver hostSide;

  bool connect() {
    RtcConfiguration loopback;
    loopback.localAddresses = {"127.0.0.1"};
    auto offerer = WebRtcPeer::create(loopback);
    auto answerer = WebRtcPeer::create(loopback);
    if (!offerer || !answerer) return false;
    viewer = std::move(*offerer);
    host = std::move(*answerer);
    // Candidates go straight to the other peer, in place of a signaling server. The handlers are
    // set before any local description, because setting one starts the gathering.
    viewer->onIceCandidate([this](const IceCandidateInit& c) { (void)host->addIceCandidate(c); });
    host->onIceCandidate([this](const IceCandidateInit& c) { (void)viewer->addIceCandidate(c); });
    host->onDataChannel([this](std::shared_ptr<WebRtcDataChannel> c) { hostSide.watch(c); });
    // The channel has to exist before createOffer, or the offer would describe no data transport.
    auto channel = viewer->createDataChannel("parlune-screen");
    if (!channel) return false;
    viewerSide.watch(*channel);
    auto offer = viewer->createOffer();
    if (!offer || !viewer->setLocalDescription(*offer) || !host->setRemoteDescription(*offer)) {
      return false;
    }
    auto answer = host->createAnswer();
    if (!answer || !host->setLocalDescription(*answer) || !viewer->setRemoteDescription(*answer)) {
      return false;
    }
    // Each end opens on its own, so both are awaited, with up to 30 s for each.
    return hostSide.waitFor([&] { return hostSide.open; }) &&
           viewerSide.waitFor([&] { return viewerSide.open; });
  }

  ~Pair() {
    // Members are destroyed in reverse order, which would end both Receivers before the peers
    // whose callbacks point to them. Resetting the peers here makes them go first.
    host.reset();
    viewer.reset();
  }
};

// The limit is tested before a send, not after it, so the buffer can pass it by one chunk: at
// exactly 262144 buffered bytes another 16384 still go out.
void sendChunks(WebRtcDataChannel& channel, std::uint64_t bufferLimit, const std::string& chunk) {
  for (std::size_t i = 0; i < kChunksPerIteration; ++i) {
    while (channel.bufferedAmount() > bufferLimit) std::this_thread::sleep_for(200us);
    if (!channel.sendBinary(chunk)) std::abort();
  }
}

void runDataChannel(benchmark::State& state, bool hostToViewer) {
  Pair pair;
  if (!pair.connect()) {
    state.SkipWithError("the peers did not connect");
    return;
  }
  Receiver& sender = hostToViewer ? pair.hostSide : pair.viewerSide;
  Receiver& receiver = hostToViewer ? pair.viewerSide : pair.hostSide;
  const std::string chunk(kChunkBytes, 'x');
  const auto limit = static_cast<std::uint64_t>(state.range(0)) * 1024;
  // Running total, because receiver.bytes is never reset: 8388608 after the first iteration,
  // 16777216 after the second.
  std::size_t expected = 0;
  for (auto _ : state) {
    sendChunks(*sender.channel, limit, chunk);
    expected += kChunksPerIteration * kChunkBytes;
    // Waiting inside the timed loop makes an iteration end at delivery, not when the last chunk is
    // merely queued.
    if (!receiver.waitFor([&] { return receiver.bytes >= expected; })) {
      state.SkipWithError("chunks went missing");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(expected));
}

void BM_DataChannelHostToViewer(benchmark::State& state) {
  runDataChannel(state, true);
}
void BM_DataChannelViewerToHost(benchmark::State& state) {
  runDataChannel(state, false);
}

// Buffered-amount limits in KiB.
BENCHMARK(BM_DataChannelHostToViewer)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->MinTime(4.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataChannelViewerToHost)
    ->Arg(1024)
    ->MinTime(4.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LoopbackTcpBaseline(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0, so the kernel picks a free one; getsockname then writes it into address for
  // the connect below.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no loopback TCP");
    return;
  }
  // One thread can connect first and accept afterwards, since the kernel completes the handshake
  // in the listen backlog.
  const int receiver = ::accept(listener, nullptr, nullptr);
  const std::string chunk(kChunkBytes, 'x');
  std::size_t total = 0;
  for (auto _ : state) {
    // Reading needs its own thread: 8 MiB can exceed the socket buffers, and a blocked write would
    // then wait forever for a read that comes after it.
    std::thread reader([&] {
      std::string buffer(kChunkBytes, '\0');
      std::size_t left = kChunksPerIteration * kChunkBytes;
      while (left > 0) {
        const ssize_t n = ::read(receiver, buffer.data(), std::min(left, buffer.size()));
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
      }
    });
    for (std::size_t i = 0; i < kChunksPerIteration; ++i) {
      std::size_t sent = 0;
      // A write may take only part of the chunk; after 10000 bytes, the next pass offers the
      // remaining 6384.
      while (sent < chunk.size()) {
        const ssize_t n = ::write(sender, chunk.data() + sent, chunk.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    reader.join();
    total += kChunksPerIteration * kChunkBytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  ::close(receiver);
  ::close(sender);
  ::close(listener);
}
BENCHMARK(BM_LoopbackTcpBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlune
