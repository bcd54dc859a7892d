#pragma once
// Private to the WebRTC peer (the webrtc_*.cpp files of this folder): the GStreamer side
// of session/webrtc_peer.h. No other file includes this header, so no other module sees a
// GStreamer type.
//
// Every signal handler of the stack gets a weak link to the object it reports for
// (PeerCore or a channel's State) and does nothing but copy the report onto the peer's
// event task (SerialTaskQueue). webrtcbin emits its signals on its own thread, several of
// them under its own lock: a handler that called back into webrtcbin could deadlock, and a
// slow user callback would hold up the stack.

#define GST_USE_UNSTABLE_API  // webrtcbin's library marks its API unstable
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "session/serial_task_queue.h"
#include "session/webrtc_peer.h"

namespace parlune::webrtc_stack {

inline constexpr const char* kClosedText = "peer connection is closed";
inline constexpr const char* kPcmuRtpCaps =
    "application/x-rtp,media=audio,encoding-name=PCMU,payload=0,clock-rate=8000";
inline constexpr int kPcmuPayloadType = 0;

// ---- GLib plumbing ----

Status initGStreamer();
Result<GstElement*> makeElement(const char* factory);
std::string takeErrorText(GError* error);  // frees the error
GstBusSyncReply logBusMessage(GstBus* bus, GstMessage* message, gpointer unused);

// A signal handler's user data: a weak link to what it reports for, freed with the
// handler.
template <typename T>
gpointer newLink(const std::shared_ptr<T>& target) {
  return new std::weak_ptr<T>(target);
}
template <typename T>
void freeLinkClosure(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T>
void freeLink(gpointer data) {
  delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T>
std::shared_ptr<T> follow(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}
template <typename T>
gulong connectLinked(gpointer instance, const char* signal, GCallback handler,
                     const std::shared_ptr<T>& target) {
  return g_signal_connect_data(instance, signal, handler, newLink(target), freeLinkClosure<T>,
                               GConnectFlags(0));
}

// Emits an action signal that replies through a promise and waits (at most
// kNegotiationTimeout) for the reply; an "error" in the reply becomes "<what> failed: ...".
Status callWithPromise(std::string_view what, const std::function<void(GstPromise*)>& emit,
                       const std::function<Status(const GstStructure*)>& onReply);

// ---- session descriptions ----

struct MediaIdentities {
  std::vector<std::string> mids;  // per m-line, empty when the line has none
  std::string usernameFragment;
};

MediaIdentities mediaIdentities(const GstSDPMessage* sdp);
// The returned description is the caller's to free.
Result<GstWebRTCSessionDescription*> toStackDescription(const SessionDescription& description);
SessionDescription fromStackDescription(const GstWebRTCSessionDescription* description);

// ---- states ----

PeerConnectionState fromStack(GstWebRTCPeerConnectionState state);
IceConnectionState fromStack(GstWebRTCICEConnectionState state);
IceGatheringState fromStack(GstWebRTCICEGatheringState state);
SignalingState fromStack(GstWebRTCSignalingState state);

// The last value the event task reported, so each change is reported once.
template <typename State>
struct StateReport {
  State last;
  void report(State now, const std::function<void(State)>& callback) {
    if (now == last) return;
    last = now;
    if (callback) callback(now);
  }
};

struct PeerCore;

}  // namespace parlune::webrtc_stack

namespace parlune {

struct WebRtcDataChannel::State {
  State(GstWebRTCDataChannel* stackChannel, std::weak_ptr<webrtc_stack::PeerCore> owner);
  ~State();
  void disconnect();
  GstWebRTCDataChannelState readyState() const;

  GstWebRTCDataChannel* channel;               // own reference, set once
  std::string label;                           // set once
  std::weak_ptr<webrtc_stack::PeerCore> peer;  // set once
  std::vector<gulong> handlers;                // set while adopting, cleared when the peer closes
  // The peer closed, or the transport under the channel went (webrtcbin leaves the
  // channel "open" then).
  std::atomic<bool> ended{false};

  std::mutex mu;
  std::function<void()> onOpen;                              // guarded by mu
  std::function<void()> onClose;                             // guarded by mu
  std::function<void(const DataChannelMessage&)> onMessage;  // guarded by mu
  std::function<void()> onBufferedAmountLow;                 // guarded by mu

  // Event task only.
  bool openReported = false;
  bool closeReported = false;
};

struct WebRtcAudioTrack::State {
  explicit State(GstElement* source) : appsrc(source) {}
  ~State() { gst_object_unref(appsrc); }
  GstElement* appsrc;  // own reference, set once
  std::atomic<bool> closed{false};
};

}  // namespace parlune

namespace parlune::webrtc_stack {

using ChannelState = WebRtcDataChannel::State;

// A stack object whose notifications the peer follows: its reference and the handler.
struct WatchedObject {
  GObject* object = nullptr;
  gulong handler = 0;
  // Disconnects and lets go; call with no lock that a handler takes.
  void release();
};

// What the peer's callbacks, its event task and the stack's handlers share.
struct PeerCore : std::enable_shared_from_this<PeerCore> {
  ~PeerCore();

  // Own references, set once; released by the peer after it closed, when no task of the
  // stack and no report uses them any more.
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::string relayTransport;  // set once: "udp"/"tcp" when all TURN servers agree
  SerialTaskQueue events;
  std::atomic<std::uint64_t> audioPacketsReceived{0};

  mutable std::mutex mu;
  bool closed = false;           // guarded by mu
  std::vector<gulong> handlers;  // guarded by mu
  WatchedObject iceTransport;    // guarded by mu: set once the transports exist
  WatchedObject dtlsTransport;   // guarded by mu
  std::vector<std::shared_ptr<ChannelState>> channels;                    // guarded by mu
  std::shared_ptr<WebRtcAudioTrack::State> audioTrack;                    // guarded by mu
  MediaIdentities local;                                                  // guarded by mu
  MediaIdentities remote;                                                 // guarded by mu
  bool remoteSet = false;                                                 // guarded by mu
  std::vector<IceCandidateInit> heldCandidates;                           // guarded by mu
  std::function<void(const IceCandidateInit&)> onIceCandidate;            // guarded by mu
  std::function<void(std::shared_ptr<WebRtcDataChannel>)> onDataChannel;  // guarded by mu
  std::function<void(PeerConnectionState)> onConnectionState;             // guarded by mu
  std::function<void(IceConnectionState)> onIceConnectionState;           // guarded by mu
  std::function<void(IceGatheringState)> onIceGatheringState;             // guarded by mu
  std::function<void(SignalingState)> onSignalingState;                   // guarded by mu

  // Event task only.
  bool finished = false;  // "closed" was reported; later reports are dropped
  StateReport<PeerConnectionState> connectionReport{PeerConnectionState::New};
  StateReport<IceConnectionState> iceReport{IceConnectionState::New};
  StateReport<IceGatheringState> gatheringReport{IceGatheringState::New};
  StateReport<SignalingState> signalingReport{SignalingState::Stable};

  template <typename Callback>
  Callback copy(const Callback& field) const {
    std::lock_guard lock(mu);
    return field;
  }
  bool isClosed() const;

  // Queues work for the event task; the task keeps the core alive while it runs.
  void post(std::function<void(PeerCore&)> work);

  // ---- stack side (any thread) ----
  // Connects the stack's peer-level reports; called once, before the pipeline starts.
  void connectStackSignals();
  // Wraps a stack channel (taking over the reference) and connects its reports.
  std::shared_ptr<ChannelState> adoptChannel(GstWebRTCDataChannel* channel);
  // Once the transports exist: reports the ICE connection state from the bundled ICE
  // transport (webrtcbin 1.22 leaves its own ice-connection-state at "new" without
  // media), and ends the channels when the DTLS transport closes (the remote side hung
  // up; webrtcbin 1.22 reports no channel close then).
  void watchTransports();
  // The DTLS transport every m-line shares under max-bundle, or null; a new reference.
  GObject* bundledDtlsTransport() const;
  // Its ICE transport, or null; a new reference.
  GObject* bundledIceTransport() const;

  // ---- event task ----
  void reportState(const std::string& property, gint value);
  void reportCandidate(guint mline, const std::string& text);
  void reportDataChannel(const std::shared_ptr<ChannelState>& state);
  void reportChannelOpen(ChannelState& state);
  void reportChannelClose(ChannelState& state);
  void reportChannelMessage(ChannelState& state, const DataChannelMessage& message);
  void reportBufferedAmountLow(ChannelState& state);
  // The channels can carry nothing any more: each reports its close.
  void endChannels();
  void reportClosed(const std::vector<std::shared_ptr<ChannelState>>& closing);
  // Drops every user callback (they often hold the channel or the peer's owner: cycles).
  void releaseCallbacks(const std::vector<std::shared_ptr<ChannelState>>& closing);
};

}  // namespace parlune::webrtc_stack
