#pragma once
// The backend's WebRTC peer connection: a small, browser-like API over GStreamer's
// webrtcbin (libnice for ICE, SCTP data channels, a PCMU audio track fed by our encoder).
// No other file sees a GStreamer type.
//
// Threads. The stack reports everything on its own internal thread. The peer hands each
// report to an event task of its own, which runs the callbacks one at a time in the order
// the stack reported them; callbacks therefore never hold up the stack. Set the callbacks
// before negotiating, and a channel's callbacks inside onDataChannel, so that no report
// is missed. Callbacks may call any method of the peer or its channels, close() included,
// but should return quickly: the reports behind them wait.
// The negotiation methods block the calling thread until the stack answers (at most
// kNegotiationTimeout); call them from a task of your own, not from a callback while
// another thread waits for that callback.
//
// Closing. close() ends the connection and reports it: each open channel's onClose, then
// the states "closed". Called outside a callback it returns after those reports ran, so
// do not hold a lock there that a callback takes. Afterwards every operation fails with
// "peer connection is closed" and all callbacks are released. Destroying the peer closes
// it without reports: no callback runs once the destructor has returned (from inside a
// callback, once that callback has returned).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "session/data_channel.h"
#include "session/webrtc_types.h"

namespace parlune {

inline constexpr std::chrono::seconds kNegotiationTimeout{10};
// Both ends settle on this message size limit: webrtcbin's answer announces none.
inline constexpr std::size_t kMaxDataChannelMessageBytes = 65536;

struct DataChannelMessage {
  bool binary = false;
  std::string data;
};

class WebRtcDataChannel final : public DataChannel {
 public:
  struct State;  // defined by the stack wrapper
  explicit WebRtcDataChannel(std::shared_ptr<State> state);
  ~WebRtcDataChannel() override;

  std::string label() const;

  // Fail when the channel is not open or the message exceeds kMaxDataChannelMessageBytes.
  Status sendText(const std::string& text) override;
  Status sendBinary(std::string_view bytes) override;
  // The stack has no back-pressure of its own: read this before sending.
  std::uint64_t bufferedAmount() override;
  bool isOpen() override;
  void setBufferedAmountLowThreshold(std::uint64_t bytes);
  void close();

  void onOpen(std::function<void()> callback);
  void onClose(std::function<void()> callback);
  void onMessage(std::function<void(const DataChannelMessage&)> callback);
  void onBufferedAmountLow(std::function<void()> callback);

 private:
  std::shared_ptr<State> state_;
};

// The local PCMU track: 8 kHz mono mu-law, one packet per writeSample (20 ms is usual).
class WebRtcAudioTrack {
 public:
  struct State;  // defined by the stack wrapper
  explicit WebRtcAudioTrack(std::shared_ptr<State> state);
  ~WebRtcAudioTrack();

  // Queues one packet of mu-law bytes lasting `duration`. Packets that arrive faster than
  // the network takes them are dropped oldest first, never delaying the newest.
  Status writeSample(std::string_view muLaw, std::chrono::microseconds duration);

 private:
  std::shared_ptr<State> state_;
};

class WebRtcPeer {
 public:
  static Result<std::unique_ptr<WebRtcPeer>> create(const RtcConfiguration& configuration);
  ~WebRtcPeer();
  WebRtcPeer(const WebRtcPeer&) = delete;
  WebRtcPeer& operator=(const WebRtcPeer&) = delete;

  // ---- callbacks (run on the peer's event task) ----
  // A local candidate; its toJson() is the candidate-init JSON a browser takes.
  void onIceCandidate(std::function<void(const IceCandidateInit&)> callback);
  void onDataChannel(std::function<void(std::shared_ptr<WebRtcDataChannel>)> callback);
  void onConnectionStateChange(std::function<void(PeerConnectionState)> callback);
  void onIceConnectionStateChange(std::function<void(IceConnectionState)> callback);
  void onIceGatheringStateChange(std::function<void(IceGatheringState)> callback);
  void onSignalingStateChange(std::function<void(SignalingState)> callback);

  // ---- answering (the host side) ----
  // Adds the PCMU track, sent only. Call before setRemoteDescription: the track takes the
  // offer's audio section; an offer without one leaves the track unsent, and without a
  // track an offered audio section is answered inactive.
  Result<std::shared_ptr<WebRtcAudioTrack>> addAudioTrack();
  Status setRemoteDescription(const SessionDescription& description);
  Result<SessionDescription> createAnswer();
  // Local candidates follow once the local description is set.
  Status setLocalDescription(const SessionDescription& description);
  // Before or after the remote description (held until then). An empty candidate (the
  // end of the candidates) is accepted and ignored.
  Status addIceCandidate(const IceCandidateInit& candidate);
  Status addIceCandidate(std::string_view candidateInitJson);

  // ---- offering (the viewer side; used by tests and benchmarks) ----
  Result<std::shared_ptr<WebRtcDataChannel>> createDataChannel(const std::string& label);
  // A receive-only PCMU audio section in the offer; arriving packets are counted.
  Status addReceiveOnlyAudio();
  Result<SessionDescription> createOffer();
  // PCMU RTP packets received on the receive-only audio section.
  std::uint64_t receivedAudioPackets() const;

  // ---- state ----
  PeerConnectionState connectionState() const;
  // The pair ICE chose, once connected.
  Result<SelectedCandidatePair> selectedCandidatePair() const;
  void close();

 private:
  struct Impl;
  explicit WebRtcPeer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlune
