#pragma once
// The service peer: the host side of an unattended session. The service checks the
// viewer's offer and hands it to a service widget (service_webrtc.cpp); the widget answers
// it with a peer connection of its own and serves the session over its data channel and
// audio track (service_webrtc_peer.cpp).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "session/audio_types.h"
#include "session/webrtc_peer.h"

namespace parlune {

// What the service calls outside this module, replaceable for tests. Empty members use
// the program's own (GetServicePassword, launchUserSessionProcess).
struct ServiceHostCalls {
  // The stored service password, empty when none is set: the scalar of the viewers'
  // password proofs is computed from it.
  std::function<std::string()> storedPassword;
  std::function<Status(const std::vector<std::string>& args)> launchUserSession;
};

// The host's sound goes to the peer's PCMU track.
class WebRtcAudioSink final : public AudioTrackSink {
 public:
  explicit WebRtcAudioSink(std::shared_ptr<WebRtcAudioTrack> track) : track_(std::move(track)) {}
  Status writeSample(std::span<const std::uint8_t> pcmu,
                     std::chrono::microseconds duration) override;

 private:
  std::shared_ptr<WebRtcAudioTrack> track_;
};

// The record of the current service peer (App::servicePeer, under App::mu). Its tasks (the
// channel's clipboard watch and statistics, the candidate polling) end with it, before the
// peer connection goes (the polling adds candidates to it). Callbacks of the connection
// hold the record only weakly; tasks never hold it.
class ServicePeer {
 public:
  ServicePeer(std::string peerID, std::string mode)
      : peerID(std::move(peerID)), mode(std::move(mode)) {}
  ~ServicePeer();

  const std::string peerID;                    // set once: the viewer's device code
  const std::string mode;                      // set once: "udp" or "tcp"
  bool remoteDescSet = false;                  // guarded by App::mu
  std::vector<IceCandidateInit> pendingICE;    // guarded by App::mu
  std::shared_ptr<AudioTrackSink> audioTrack;  // set once, before the record is shared

  // Keeps a task of this peer running until the record goes.
  void adoptTask(std::jthread task);

  std::unique_ptr<WebRtcPeer> pc;  // set once, before the record is shared; may be empty

 private:
  std::mutex tasksMu_;
  std::vector<std::jthread> tasks_;  // guarded by tasksMu_
  bool closing_ = false;             // guarded by tasksMu_
};

}  // namespace parlune
