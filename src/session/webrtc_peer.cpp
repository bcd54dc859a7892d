// The WebRTC peer on GStreamer's webrtcbin. The only file that touches GStreamer.
//
// Every signal handler of the stack gets a weak link to the object it reports for
// (PeerCore or a channel's State) and does nothing but copy the report onto the peer's
// event task (SerialTaskQueue): webrtcbin emits its signals on its own thread, several
// of them under its own lock, so a handler that called back into webrtcbin (even a
// property read) could deadlock, and a slow user callback would hold up the stack.

#include "session/webrtc_peer.h"

#define GST_USE_UNSTABLE_API  // webrtcbin's library marks its API unstable
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/go_format.h"
#include "core/logging.h"
#include "core/text.h"
#include "session/serial_task_queue.h"

namespace parlune {
namespace {

constexpr const char* kPcmuRtpCaps =
    "application/x-rtp,media=audio,encoding-name=PCMU,payload=0,clock-rate=8000";
constexpr const char* kMuLawCaps = "audio/x-mulaw,rate=8000,channels=1";
constexpr int kPcmuPayloadType = 0;
// Packets waiting for the payloader; beyond this the oldest are dropped (live audio).
constexpr guint kAudioQueuePackets = 10;
constexpr gint64 kMaxPacketTimeNs = 20'000'000;
constexpr const char* kClosedText = "peer connection is closed";

// ---- GStreamer plumbing ----

Status initGStreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = goFormat("GStreamer initialisation failed: %s", error ? error->message : "");
      g_clear_error(&error);
    }
  });
  if (!failure.empty()) return Error(failure);
  return Status::success();
}

Result<GstElement*> makeElement(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) return Error(goFormat("GStreamer element %q is not available", factory));
  return element;
}

std::string takeErrorText(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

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

GstBusSyncReply logBusMessage(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ||
      GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (isError) {
      gst_message_parse_error(message, &error, &debug);
    } else {
      gst_message_parse_warning(message, &error, &debug);
    }
    logf("[WebRTC] %s from %s: %s (%s)", isError ? "error" : "warning",
         GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), takeErrorText(error), debug ? debug : "");
    g_free(debug);
  }
  return GST_BUS_DROP;  // nobody pops this bus: everything else is dropped here
}

// Runs an action signal that replies through a promise, and waits for the reply.
struct PromiseWait {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;  // guarded by mu
};

void onPromiseChanged(GstPromise*, gpointer data) {
  auto& wait = *static_cast<std::shared_ptr<PromiseWait>*>(data);
  {
    std::lock_guard lock(wait->mu);
    wait->done = true;
  }
  wait->changed.notify_all();
}

void freePromiseWait(gpointer data) {
  delete static_cast<std::shared_ptr<PromiseWait>*>(data);
}

Status callWithPromise(std::string_view what, const std::function<void(GstPromise*)>& emit,
                       const std::function<Status(const GstStructure*)>& onReply) {
  auto wait = std::make_shared<PromiseWait>();
  GstPromise* promise = gst_promise_new_with_change_func(
      onPromiseChanged, new std::shared_ptr<PromiseWait>(wait), freePromiseWait);
  emit(promise);
  bool answered;
  {
    std::unique_lock lock(wait->mu);
    answered = wait->changed.wait_for(lock, kNegotiationTimeout, [&] { return wait->done; });
  }
  Status status;
  if (!answered) {
    gst_promise_interrupt(promise);
    status = Error(goFormat("%s timed out", what));
  } else if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    status = Error(goFormat("%s was interrupted", what));
  } else {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
      GError* error = nullptr;
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
      status = Error(goFormat("%s failed: %s", what, takeErrorText(error)));
    } else {
      status = onReply(reply);
    }
  }
  gst_promise_unref(promise);
  return status;
}

// ---- session descriptions ----

struct MediaIdentities {
  std::vector<std::string> mids;  // per m-line, empty when the line has none
  std::string usernameFragment;
};

MediaIdentities mediaIdentities(const GstSDPMessage* sdp) {
  MediaIdentities identities;
  if (const char* ufrag = gst_sdp_message_get_attribute_val(sdp, "ice-ufrag")) {
    identities.usernameFragment = ufrag;
  }
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
    const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
    identities.mids.emplace_back(mid ? mid : "");
    const char* ufrag = gst_sdp_media_get_attribute_val(media, "ice-ufrag");
    if (ufrag && identities.usernameFragment.empty()) identities.usernameFragment = ufrag;
  }
  return identities;
}

// Takes ownership of nothing; the returned description is the caller's.
Result<GstWebRTCSessionDescription*> toStackDescription(const SessionDescription& description) {
  GstWebRTCSDPType type;
  if (description.type == "offer") {
    type = GST_WEBRTC_SDP_TYPE_OFFER;
  } else if (description.type == "answer") {
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  } else {
    return Error(goFormat("unsupported session description type %q", description.type));
  }
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                   static_cast<guint>(description.sdp.size()), sdp) != GST_SDP_OK ||
      gst_sdp_message_medias_len(sdp) == 0) {
    gst_sdp_message_free(sdp);
    return Error("session description has no media section");
  }
  return gst_webrtc_session_description_new(type, sdp);
}

SessionDescription fromStackDescription(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  SessionDescription result{description->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer",
                            text ? text : ""};
  g_free(text);
  return result;
}

// ---- state names ----

PeerConnectionState fromStack(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::Closed;
  }
  return PeerConnectionState::New;
}

IceConnectionState fromStack(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::Closed;
  }
  return IceConnectionState::New;
}

IceGatheringState fromStack(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::Complete;
  }
  return IceGatheringState::New;
}

SignalingState fromStack(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Stable;
}

// A callback of the event task with the last value it reported, so each change is
// reported once.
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

}  // namespace

// ---- data channel ----

struct WebRtcDataChannel::State {
  State(GstWebRTCDataChannel* stackChannel, std::weak_ptr<PeerCore> owner)
      : channel(stackChannel), peer(std::move(owner)) {
    gchar* text = nullptr;
    g_object_get(channel, "label", &text, nullptr);
    label = text ? text : "";
    g_free(text);
  }
  ~State() {
    disconnect();
    gst_object_unref(channel);
  }
  void disconnect() {
    for (const gulong id : handlers) g_signal_handler_disconnect(channel, id);
    handlers.clear();
  }

  GstWebRTCDataChannel* channel;  // own reference, set once
  std::string label;              // set once
  std::weak_ptr<PeerCore> peer;   // set once
  std::vector<gulong> handlers;   // set while connecting, cleared on the peer's close
  std::atomic<bool> peerClosed{false};

  std::mutex mu;
  std::function<void()> onOpen;                              // guarded by mu
  std::function<void()> onClose;                             // guarded by mu
  std::function<void(const DataChannelMessage&)> onMessage;  // guarded by mu
  std::function<void()> onBufferedAmountLow;                 // guarded by mu

  // Event task only.
  bool openReported = false;
  bool closeReported = false;
};

namespace {

using ChannelState = WebRtcDataChannel::State;

struct PeerCore : std::enable_shared_from_this<PeerCore> {
  ~PeerCore() {
    if (webrtc) gst_object_unref(webrtc);
    if (pipeline) gst_object_unref(pipeline);
  }

  GstElement* pipeline = nullptr;  // own reference, set once
  GstElement* webrtc = nullptr;    // own reference, set once
  std::string relayTransport;      // set once: "udp"/"tcp" when all TURN servers agree
  SerialTaskQueue events;
  std::atomic<std::uint64_t> audioPacketsReceived{0};

  mutable std::mutex mu;
  bool closed = false;                                                    // guarded by mu
  std::vector<gulong> handlers;                                           // guarded by mu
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

  bool isClosed() const {
    std::lock_guard lock(mu);
    return closed;
  }

  // Event task: a state the stack announced (value read as it announced it).
  void reportState(const std::string& property, gint value) {
    if (finished) return;
    if (property == "signaling-state") {
      signalingReport.report(fromStack(GstWebRTCSignalingState(value)), copy(onSignalingState));
    } else if (property == "ice-gathering-state") {
      gatheringReport.report(fromStack(GstWebRTCICEGatheringState(value)),
                             copy(onIceGatheringState));
    } else if (property == "ice-connection-state") {
      iceReport.report(fromStack(GstWebRTCICEConnectionState(value)), copy(onIceConnectionState));
    } else if (property == "connection-state") {
      connectionReport.report(fromStack(GstWebRTCPeerConnectionState(value)),
                              copy(onConnectionState));
    }
  }

  // Event task: the end of the connection, reported once.
  void reportClosed(const std::vector<std::shared_ptr<ChannelState>>& closing) {
    if (finished) return;
    for (const auto& channel : closing) reportChannelClose(*channel);
    signalingReport.report(SignalingState::Closed, copy(onSignalingState));
    iceReport.report(IceConnectionState::Closed, copy(onIceConnectionState));
    connectionReport.report(PeerConnectionState::Closed, copy(onConnectionState));
    finished = true;
  }

  void reportCandidate(guint mline, const std::string& text) {
    if (finished || text.empty()) return;
    IceCandidateInit candidate;
    candidate.candidate = startsWith(text, "a=") ? text.substr(2) : text;
    candidate.sdpMLineIndex = static_cast<std::uint16_t>(mline);
    {
      std::lock_guard lock(mu);
      if (mline < local.mids.size() && !local.mids[mline].empty()) {
        candidate.sdpMid = local.mids[mline];
      }
      if (!local.usernameFragment.empty()) candidate.usernameFragment = local.usernameFragment;
    }
    if (const auto callback = copy(onIceCandidate)) callback(candidate);
  }

  void reportDataChannel(const std::shared_ptr<ChannelState>& state) {
    if (finished) return;
    if (const auto callback = copy(onDataChannel)) {
      callback(std::make_shared<WebRtcDataChannel>(state));
    }
    // A channel the viewer opened may be open before its handlers were set.
    GstWebRTCDataChannelState ready;
    g_object_get(state->channel, "ready-state", &ready, nullptr);
    if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) reportChannelOpen(*state);
  }

  void reportChannelOpen(ChannelState& state) {
    if (finished || state.openReported || state.closeReported) return;
    state.openReported = true;
    std::function<void()> callback;
    {
      std::lock_guard lock(state.mu);
      callback = state.onOpen;
    }
    if (callback) callback();
  }

  void reportChannelClose(ChannelState& state) {
    if (finished || state.closeReported) return;
    state.closeReported = true;
    std::function<void()> callback;
    {
      std::lock_guard lock(state.mu);
      callback = state.onClose;
    }
    if (callback) callback();
  }

  void reportChannelMessage(ChannelState& state, const DataChannelMessage& message) {
    if (finished || state.closeReported) return;
    std::function<void(const DataChannelMessage&)> callback;
    {
      std::lock_guard lock(state.mu);
      callback = state.onMessage;
    }
    if (callback) callback(message);
  }

  void reportBufferedAmountLow(ChannelState& state) {
    if (finished || state.closeReported) return;
    std::function<void()> callback;
    {
      std::lock_guard lock(state.mu);
      callback = state.onBufferedAmountLow;
    }
    if (callback) callback();
  }

  // Event task, after the closing reports: user callbacks often hold the channel or the
  // peer's owner, so they go to break such cycles.
  void releaseCallbacks(const std::vector<std::shared_ptr<ChannelState>>& closing) {
    {
      std::lock_guard lock(mu);
      onIceCandidate = nullptr;
      onDataChannel = nullptr;
      onConnectionState = nullptr;
      onIceConnectionState = nullptr;
      onIceGatheringState = nullptr;
      onSignalingState = nullptr;
    }
    for (const auto& channel : closing) {
      std::lock_guard lock(channel->mu);
      channel->onOpen = nullptr;
      channel->onClose = nullptr;
      channel->onMessage = nullptr;
      channel->onBufferedAmountLow = nullptr;
    }
  }

  // Posts work for the event task; the task keeps the core alive while it runs.
  void post(std::function<void(PeerCore&)> work) {
    events.post([self = shared_from_this(), work = std::move(work)] { work(*self); });
  }

  void addToStack(guint mline, const std::string& candidate) {
    g_signal_emit_by_name(webrtc, "add-ice-candidate", mline, candidate.c_str());
  }
};

// ---- signal handlers (the stack's threads: copy and hand over, nothing else) ----

// webrtcbin announces its state changes with its lock released, so the new value is read
// here: read later, on the event task, a state could overtake the reports queued before
// it (gathering "complete" ahead of the last candidates).
void onStackStateNotify(GObject* stack, GParamSpec* property, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core) return;
  gint value = 0;
  g_object_get(stack, property->name, &value, nullptr);
  core->post(
      [name = std::string(property->name), value](PeerCore& c) { c.reportState(name, value); });
}

void onStackIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer link) {
  if (auto core = follow<PeerCore>(link)) {
    core->post([mline, text = std::string(candidate ? candidate : "")](PeerCore& c) {
      c.reportCandidate(mline, text);
    });
  }
}

template <typename Report>
void postChannelReport(gpointer link, Report report) {
  auto state = follow<ChannelState>(link);
  if (!state) return;
  if (auto core = state->peer.lock()) {
    core->post([state, report = std::move(report)](PeerCore& c) { report(c, *state); });
  }
}

void onChannelOpen(GstWebRTCDataChannel*, gpointer link) {
  postChannelReport(link, [](PeerCore& c, ChannelState& s) { c.reportChannelOpen(s); });
}

void onChannelClose(GstWebRTCDataChannel*, gpointer link) {
  postChannelReport(link, [](PeerCore& c, ChannelState& s) { c.reportChannelClose(s); });
}

void onChannelError(GstWebRTCDataChannel*, GError* error, gpointer link) {
  if (auto state = follow<ChannelState>(link)) {
    logf("[WebRTC] data channel %s error: %s", state->label, error ? error->message : "");
  }
}

void onChannelText(GstWebRTCDataChannel*, gchar* text, gpointer link) {
  postChannelReport(
      link, [message = DataChannelMessage{false, text ? text : ""}](PeerCore& c, ChannelState& s) {
        c.reportChannelMessage(s, message);
      });
}

void onChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer link) {
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  postChannelReport(link,
                    [message = DataChannelMessage{true, std::string(data ? data : "", size)}](
                        PeerCore& c, ChannelState& s) { c.reportChannelMessage(s, message); });
}

void onChannelBufferedAmountLow(GstWebRTCDataChannel*, gpointer link) {
  postChannelReport(link, [](PeerCore& c, ChannelState& s) { c.reportBufferedAmountLow(s); });
}

// Wraps a stack channel (taking over the reference) and connects its reports.
std::shared_ptr<ChannelState> adoptChannel(const std::shared_ptr<PeerCore>& core,
                                           GstWebRTCDataChannel* channel) {
  auto state = std::make_shared<ChannelState>(channel, core);
  const std::pair<const char*, GCallback> signals[] = {
      {"on-open", G_CALLBACK(onChannelOpen)},
      {"on-close", G_CALLBACK(onChannelClose)},
      {"on-error", G_CALLBACK(onChannelError)},
      {"on-message-string", G_CALLBACK(onChannelText)},
      {"on-message-data", G_CALLBACK(onChannelData)},
      {"on-buffered-amount-low", G_CALLBACK(onChannelBufferedAmountLow)},
  };
  for (const auto& [signal, handler] : signals) {
    state->handlers.push_back(connectLinked(channel, signal, handler, state));
  }
  std::lock_guard lock(core->mu);
  core->channels.push_back(state);
  return state;
}

void onStackDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core || !channel) return;
  // Connected here, before the handler returns, so that no message of the channel is lost.
  auto state = adoptChannel(core, GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
  core->post([state](PeerCore& c) { c.reportDataChannel(state); });
}

GstPadProbeReturn countAudioPacket(GstPad*, GstPadProbeInfo* info, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core) return GST_PAD_PROBE_OK;
  const auto count = [&](GstBuffer* buffer) {
    guint8 header[2];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) == sizeof header &&
        (header[1] & 0x7f) == kPcmuPayloadType) {
      core->audioPacketsReceived.fetch_add(1, std::memory_order_relaxed);
    }
  };
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    count(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) count(gst_buffer_list_get(list, i));
  }
  return GST_PAD_PROBE_OK;
}

// Received media (the receive-only audio of the offering side) ends in a sink that
// counts it.
void onStackPadAdded(GstElement*, GstPad* pad, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(core->pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) logLine("[WebRTC] received media not linked");
  gst_object_unref(sinkPad);
  gst_pad_add_probe(pad,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    countAudioPacket, newLink(core), freeLink<PeerCore>);
}

}  // namespace

// ---- audio track ----

struct WebRtcAudioTrack::State {
  explicit State(GstElement* source) : appsrc(source) {}
  ~State() { gst_object_unref(appsrc); }
  GstElement* appsrc;  // own reference, set once
  std::atomic<bool> closed{false};
};

WebRtcAudioTrack::WebRtcAudioTrack(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebRtcAudioTrack::~WebRtcAudioTrack() = default;

Status WebRtcAudioTrack::writeSample(std::string_view muLaw, std::chrono::microseconds duration) {
  if (state_->closed) return Error("audio track is closed");
  if (muLaw.empty()) return Error("audio sample is empty");
  GstBuffer* buffer = gst_buffer_new_memdup(muLaw.data(), muLaw.size());
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count()) * GST_USECOND;
  const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(state_->appsrc), buffer);
  if (flow != GST_FLOW_OK) {
    return Error(goFormat("audio sample push failed: %s", gst_flow_get_name(flow)));
  }
  return Status::success();
}

// ---- data channel methods ----

WebRtcDataChannel::WebRtcDataChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebRtcDataChannel::~WebRtcDataChannel() = default;

std::string WebRtcDataChannel::label() const {
  return state_->label;
}

namespace {

Status checkSendable(WebRtcDataChannel& channel, std::size_t size) {
  if (size > kMaxDataChannelMessageBytes) {
    return Error(goFormat("data channel message of %d bytes exceeds the limit of %d bytes", size,
                          kMaxDataChannelMessageBytes));
  }
  if (!channel.isOpen()) return Error("data channel is not open");
  return Status::success();
}

}  // namespace

Status WebRtcDataChannel::sendText(const std::string& text) {
  if (auto status = checkSendable(*this, text.size()); !status) return status;
  GError* error = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(state_->channel, text.c_str(), &error)) {
    return Error(goFormat("data channel send failed: %s", takeErrorText(error)));
  }
  return Status::success();
}

Status WebRtcDataChannel::sendBinary(std::string_view bytes) {
  if (auto status = checkSendable(*this, bytes.size()); !status) return status;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* error = nullptr;
  const bool sent = gst_webrtc_data_channel_send_data_full(state_->channel, data, &error);
  g_bytes_unref(data);
  if (!sent) return Error(goFormat("data channel send failed: %s", takeErrorText(error)));
  return Status::success();
}

std::uint64_t WebRtcDataChannel::bufferedAmount() {
  guint64 amount = 0;
  g_object_get(state_->channel, "buffered-amount", &amount, nullptr);
  return amount;
}

bool WebRtcDataChannel::isOpen() {
  if (state_->peerClosed) return false;
  GstWebRTCDataChannelState ready;
  g_object_get(state_->channel, "ready-state", &ready, nullptr);
  return ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

void WebRtcDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
  g_object_set(state_->channel, "buffered-amount-low-threshold", guint64{bytes}, nullptr);
}

void WebRtcDataChannel::close() {
  if (!state_->peerClosed) gst_webrtc_data_channel_close(state_->channel);
}

void WebRtcDataChannel::onOpen(std::function<void()> callback) {
  std::lock_guard lock(state_->mu);
  state_->onOpen = std::move(callback);
}
void WebRtcDataChannel::onClose(std::function<void()> callback) {
  std::lock_guard lock(state_->mu);
  state_->onClose = std::move(callback);
}
void WebRtcDataChannel::onMessage(std::function<void(const DataChannelMessage&)> callback) {
  std::lock_guard lock(state_->mu);
  state_->onMessage = std::move(callback);
}
void WebRtcDataChannel::onBufferedAmountLow(std::function<void()> callback) {
  std::lock_guard lock(state_->mu);
  state_->onBufferedAmountLow = std::move(callback);
}

// ---- the peer ----

struct WebRtcPeer::Impl {
  std::shared_ptr<PeerCore> core;

  Status configure(const RtcConfiguration& configuration);
  // With report, the closing is reported through the callbacks; without, no callback
  // runs once this returns.
  void close(bool report);
};

namespace {

// libnice's UPnP is on by default and sends discovery multicast to the whole LAN; it is
// never wanted. Gathering may be narrowed to given local addresses.
Status configureIceAgent(GstElement* webrtc, const std::vector<std::string>& localAddresses) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return Error("the WebRTC stack has no ICE agent");
  Status status;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  if (!agent || !g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
    status = Error("cannot turn UPnP off on the ICE agent");
  } else {
    g_object_set(agent, "upnp", FALSE, nullptr);
  }
  for (const auto& address : localAddresses) {
    if (!status) break;
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    if (!added) status = Error(goFormat("invalid local address for ICE: %q", address));
  }
  if (agent) g_object_unref(agent);
  g_object_unref(ice);
  return status;
}

std::string withoutUserInfo(const std::string& url) {
  const auto at = url.find('@');
  const auto scheme = url.find("://");
  if (at == std::string::npos || scheme == std::string::npos) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

}  // namespace

Status WebRtcPeer::Impl::configure(const RtcConfiguration& configuration) {
  auto servers = toStackIceServers(configuration.iceServers);
  if (!servers) return Error(servers.error());
  core->relayTransport = servers->relayTransport;
  auto localAddresses = configuration.localAddresses.empty() ? localAddressesFromEnvironment()
                                                             : configuration.localAddresses;

  core->pipeline = gst_pipeline_new(nullptr);
  gst_object_ref_sink(core->pipeline);
  auto webrtc = makeElement("webrtcbin");
  if (!webrtc) return Error(webrtc.error());
  core->webrtc = GST_ELEMENT(gst_object_ref_sink(*webrtc));
  gst_bin_add(GST_BIN(core->pipeline), core->webrtc);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(core->pipeline));
  gst_bus_set_sync_handler(bus, logBusMessage, nullptr, nullptr);
  gst_object_unref(bus);

  GstElement* stack = core->webrtc;
  // The viewer's browser bundles every m-line onto one transport.
  gst_util_set_object_arg(G_OBJECT(stack), "bundle-policy", "max-bundle");
  if (configuration.iceTransportPolicy == IceTransportPolicy::Relay) {
    gst_util_set_object_arg(G_OBJECT(stack), "ice-transport-policy", "relay");
  }
  if (!servers->stunServer.empty()) {
    g_object_set(stack, "stun-server", servers->stunServer.c_str(), nullptr);
  }
  for (const auto& turn : servers->turnServers) {
    gboolean added = FALSE;
    g_signal_emit_by_name(stack, "add-turn-server", turn.c_str(), &added);
    if (!added) return Error(goFormat("TURN server %q was refused", withoutUserInfo(turn)));
  }
  if (auto status = configureIceAgent(stack, localAddresses); !status) return status;

  {
    std::lock_guard lock(core->mu);
    const std::pair<const char*, GCallback> signals[] = {
        {"notify::connection-state", G_CALLBACK(onStackStateNotify)},
        {"notify::ice-connection-state", G_CALLBACK(onStackStateNotify)},
        {"notify::ice-gathering-state", G_CALLBACK(onStackStateNotify)},
        {"notify::signaling-state", G_CALLBACK(onStackStateNotify)},
        {"on-ice-candidate", G_CALLBACK(onStackIceCandidate)},
        {"on-data-channel", G_CALLBACK(onStackDataChannel)},
        {"pad-added", G_CALLBACK(onStackPadAdded)},
    };
    for (const auto& [signal, handler] : signals) {
      core->handlers.push_back(connectLinked(stack, signal, handler, core));
    }
  }
  if (gst_element_set_state(core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Error("the WebRTC pipeline did not start");
  }
  return Status::success();
}

void WebRtcPeer::Impl::close(bool report) {
  std::vector<std::shared_ptr<ChannelState>> channels;
  std::vector<gulong> handlers;
  std::shared_ptr<WebRtcAudioTrack::State> audio;
  {
    std::lock_guard lock(core->mu);
    if (core->closed) return;
    core->closed = true;
    channels = core->channels;
    handlers = std::move(core->handlers);
    audio = core->audioTrack;
  }
  if (!report) core->releaseCallbacks(channels);  // reports already queued find no one
  if (core->webrtc) {
    for (const gulong id : handlers) g_signal_handler_disconnect(core->webrtc, id);
  }
  for (const auto& channel : channels) {
    channel->peerClosed = true;
    channel->disconnect();
  }
  if (audio) audio->closed = true;
  if (core->pipeline) gst_element_set_state(core->pipeline, GST_STATE_NULL);
  if (report) {
    core->post([channels](PeerCore& c) {
      c.reportClosed(channels);
      c.releaseCallbacks(channels);
    });
  }
  core->events.flush();
}

Result<std::unique_ptr<WebRtcPeer>> WebRtcPeer::create(const RtcConfiguration& configuration) {
  if (auto status = initGStreamer(); !status) return Error(status.error());
  auto impl = std::make_unique<Impl>();
  impl->core = std::make_shared<PeerCore>();
  if (auto status = impl->configure(configuration); !status) {
    impl->close(false);
    return Error(status.error());
  }
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(impl)));
}

WebRtcPeer::WebRtcPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebRtcPeer::~WebRtcPeer() {
  impl_->close(false);
}

void WebRtcPeer::onIceCandidate(std::function<void(const IceCandidateInit&)> callback) {
  std::lock_guard lock(impl_->core->mu);
  impl_->core->onIceCandidate = std::move(callback);
}
void WebRtcPeer::onDataChannel(std::function<void(std::shared_ptr<WebRtcDataChannel>)> callback) {
  std::lock_guard lock(impl_->core->mu);
  impl_->core->onDataChannel = std::move(callback);
}
void WebRtcPeer::onConnectionStateChange(std::function<void(PeerConnectionState)> callback) {
  std::lock_guard lock(impl_->core->mu);
  impl_->core->onConnectionState = std::move(callback);
}
void WebRtcPeer::onIceConnectionStateChange(std::function<void(IceConnectionState)> callback) {
  std::lock_guard lock(impl_->core->mu);
  impl_->core->onIceConnectionState = std::move(callback);
}
void WebRtcPeer::onIceGatheringStateChange(std::function<void(IceGatheringState)> callback) {
  std::lock_guard lock(impl_->core->mu);
  impl_->core->onIceGatheringState = std::move(callback);
}
void WebRtcPeer::onSignalingStateChange(std::function<void(SignalingState)> callback) {
  std::lock_guard lock(impl_->core->mu);
  impl_->core->onSignalingState = std::move(callback);
}

Result<std::shared_ptr<WebRtcAudioTrack>> WebRtcPeer::addAudioTrack() {
  PeerCore& core = *impl_->core;
  {
    std::lock_guard lock(core.mu);
    if (core.closed) return Error(kClosedText);
    if (core.audioTrack) return Error("an audio track was already added");
    if (core.remoteSet) return Error("the audio track must be added before the remote description");
  }
  auto source = makeElement("appsrc");
  if (!source) return Error(source.error());
  auto queue = makeElement("queue");
  auto payloader = makeElement("rtppcmupay");
  if (!queue || !payloader) {
    gst_object_unref(gst_object_ref_sink(*source));
    if (queue) gst_object_unref(gst_object_ref_sink(*queue));
    if (payloader) gst_object_unref(gst_object_ref_sink(*payloader));
    return Error(!queue ? queue.error() : payloader.error());
  }
  GstCaps* muLaw = gst_caps_from_string(kMuLawCaps);
  g_object_set(*source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps",
               muLaw, nullptr);
  gst_caps_unref(muLaw);
  // Leaky before the payloader: dropping RTP packets after it would leave sequence gaps.
  g_object_set(*queue, "leaky", 2 /* downstream: drop the oldest */, "max-size-buffers",
               kAudioQueuePackets, "max-size-bytes", 0u, "max-size-time", guint64{0}, nullptr);
  g_object_set(*payloader, "pt", guint{kPcmuPayloadType}, "max-ptime", kMaxPacketTimeNs, nullptr);
  gst_bin_add_many(GST_BIN(core.pipeline), *source, *queue, *payloader, nullptr);
  auto track = std::make_shared<WebRtcAudioTrack::State>(GST_ELEMENT(gst_object_ref(*source)));
  if (!gst_element_link_many(*source, *queue, *payloader, nullptr)) {
    return Error("audio track elements could not be linked");
  }
  // The pad first, then its transceiver: a transceiver added on its own and a pad
  // requested afterwards would be two transceivers, and the viewer would get nothing.
  GstPad* sinkPad = gst_element_request_pad_simple(core.webrtc, "sink_%u");
  if (!sinkPad) return Error("the WebRTC stack gave no audio input");
  GstPad* payloadPad = gst_element_get_static_pad(*payloader, "src");
  const GstPadLinkReturn linked = gst_pad_link(payloadPad, sinkPad);
  gst_object_unref(payloadPad);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
  gst_object_unref(sinkPad);
  if (linked != GST_PAD_LINK_OK || !transceiver) {
    if (transceiver) gst_object_unref(transceiver);
    return Error("audio track could not be linked to the WebRTC stack");
  }
  GstCaps* pcmu = gst_caps_from_string(kPcmuRtpCaps);
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
               "codec-preferences", pcmu, nullptr);
  gst_caps_unref(pcmu);
  gst_object_unref(transceiver);
  for (GstElement* element : {*source, *queue, *payloader}) {
    gst_element_sync_state_with_parent(element);
  }
  {
    std::lock_guard lock(core.mu);
    core.audioTrack = track;
  }
  return std::make_shared<WebRtcAudioTrack>(track);
}

Status WebRtcPeer::setRemoteDescription(const SessionDescription& description) {
  PeerCore& core = *impl_->core;
  if (core.isClosed()) return Error(kClosedText);
  auto stackDescription = toStackDescription(description);
  if (!stackDescription) return Error(stackDescription.error());
  const MediaIdentities identities = mediaIdentities((*stackDescription)->sdp);
  Status status = callWithPromise(
      "set remote description",
      [&](GstPromise* promise) {
        g_signal_emit_by_name(core.webrtc, "set-remote-description", *stackDescription, promise);
      },
      [](const GstStructure*) { return Status::success(); });
  gst_webrtc_session_description_free(*stackDescription);
  if (!status) return status;

  std::vector<IceCandidateInit> held;
  {
    std::lock_guard lock(core.mu);
    core.remote = identities;
    core.remoteSet = true;
    held.swap(core.heldCandidates);
  }
  for (const auto& candidate : held) {
    if (auto added = addIceCandidate(candidate); !added) {
      logLine("[WebRTC] held ICE candidate dropped:", added.error());
    }
  }
  return Status::success();
}

namespace {

Result<SessionDescription> createDescription(PeerCore& core, const char* signal, const char* field,
                                             std::string_view what) {
  if (core.isClosed()) return Error(kClosedText);
  SessionDescription created;
  Status status = callWithPromise(
      what,
      [&](GstPromise* promise) { g_signal_emit_by_name(core.webrtc, signal, nullptr, promise); },
      [&](const GstStructure* reply) -> Status {
        GstWebRTCSessionDescription* description = nullptr;
        if (reply) {
          gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                            nullptr);
        }
        if (!description) return Error(goFormat("%s gave no description", what));
        created = fromStackDescription(description);
        gst_webrtc_session_description_free(description);
        return Status::success();
      });
  if (!status) return Error(status.error());
  return created;
}

}  // namespace

Result<SessionDescription> WebRtcPeer::createAnswer() {
  return createDescription(*impl_->core, "create-answer", "answer", "create answer");
}

Result<SessionDescription> WebRtcPeer::createOffer() {
  return createDescription(*impl_->core, "create-offer", "offer", "create offer");
}

Status WebRtcPeer::setLocalDescription(const SessionDescription& description) {
  PeerCore& core = *impl_->core;
  if (core.isClosed()) return Error(kClosedText);
  auto stackDescription = toStackDescription(description);
  if (!stackDescription) return Error(stackDescription.error());
  {
    // Known before the stack can find the first candidate, which needs them.
    std::lock_guard lock(core.mu);
    core.local = mediaIdentities((*stackDescription)->sdp);
  }
  Status status = callWithPromise(
      "set local description",
      [&](GstPromise* promise) {
        g_signal_emit_by_name(core.webrtc, "set-local-description", *stackDescription, promise);
      },
      [](const GstStructure*) { return Status::success(); });
  gst_webrtc_session_description_free(*stackDescription);
  return status;
}

Status WebRtcPeer::addIceCandidate(const IceCandidateInit& candidate) {
  PeerCore& core = *impl_->core;
  if (candidate.candidate.empty()) return Status::success();  // end of candidates
  guint mline = 0;
  {
    std::lock_guard lock(core.mu);
    if (core.closed) return Error(kClosedText);
    if (candidate.sdpMLineIndex) {
      mline = *candidate.sdpMLineIndex;
      if (core.remoteSet && mline >= core.remote.mids.size()) {
        return Error(
            goFormat("ICE candidate for m-line %d, which the remote description lacks", mline));
      }
    } else if (candidate.sdpMid) {
      if (!core.remoteSet) {
        core.heldCandidates.push_back(candidate);  // its m-line is known with the offer
        return Status::success();
      }
      const auto& mids = core.remote.mids;
      const auto found = std::find(mids.begin(), mids.end(), *candidate.sdpMid);
      if (found == mids.end()) {
        return Error(goFormat("ICE candidate for media %q, which the remote description lacks",
                              *candidate.sdpMid));
      }
      mline = static_cast<guint>(found - mids.begin());
    } else {
      return Error("ICE candidate has neither sdpMid nor sdpMLineIndex");
    }
  }
  // The stack holds candidates that come before the remote description itself.
  core.addToStack(mline, candidate.candidate);
  return Status::success();
}

Status WebRtcPeer::addIceCandidate(std::string_view candidateInitJson) {
  auto candidate = parseIceCandidateInit(candidateInitJson);
  if (!candidate) return Error(candidate.error());
  return addIceCandidate(*candidate);
}

Result<std::shared_ptr<WebRtcDataChannel>> WebRtcPeer::createDataChannel(const std::string& label) {
  const auto& core = impl_->core;
  if (core->isClosed()) return Error(kClosedText);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(core->webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
  if (!channel) return Error(goFormat("data channel %q could not be created", label));
  return std::make_shared<WebRtcDataChannel>(adoptChannel(core, channel));
}

Status WebRtcPeer::addReceiveOnlyAudio() {
  PeerCore& core = *impl_->core;
  if (core.isClosed()) return Error(kClosedText);
  GstCaps* pcmu = gst_caps_from_string(kPcmuRtpCaps);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(core.webrtc, "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, pcmu, &transceiver);
  gst_caps_unref(pcmu);
  if (!transceiver) return Error("receive-only audio could not be added");
  gst_object_unref(transceiver);
  return Status::success();
}

std::uint64_t WebRtcPeer::receivedAudioPackets() const {
  return impl_->core->audioPacketsReceived.load(std::memory_order_relaxed);
}

PeerConnectionState WebRtcPeer::connectionState() const {
  const PeerCore& core = *impl_->core;
  if (core.isClosed()) return PeerConnectionState::Closed;
  GstWebRTCPeerConnectionState state;
  g_object_get(core.webrtc, "connection-state", &state, nullptr);
  return fromStack(state);
}

namespace {

// The ICE transport under the data channels (else under the first transceiver): with
// max-bundle every m-line shares it.
GObject* bundledIceTransport(GstElement* webrtc) {
  GObject* dtls = nullptr;
  GObject* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (sctp) {
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
  } else {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceiver", 0, &transceiver);
    if (transceiver) {
      GObject* sender = nullptr;
      g_object_get(transceiver, "sender", &sender, nullptr);
      if (sender) {
        g_object_get(sender, "transport", &dtls, nullptr);
        g_object_unref(sender);
      }
      gst_object_unref(transceiver);
    }
  }
  if (!dtls) return nullptr;
  GObject* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  g_object_unref(dtls);
  return ice;
}

// relayTransport: how every configured TURN server is reached, for a stack that does not
// say (GStreamer 1.22 reports "none").
SelectedCandidate fromStackCandidate(const GstWebRTCICECandidateStats* stats,
                                     const std::string& relayTransport) {
  SelectedCandidate candidate;
  candidate.type = stats->type ? stats->type : "";
  std::string transport = toLowerASCII(stats->proto ? stats->proto : "");
  if (candidate.type == "relay") {
    const std::string relay = toLowerASCII(stats->relay_proto ? stats->relay_proto : "");
    if (relay == "udp" || relay == "tcp") {
      transport = relay;
    } else if (relay == "tls") {
      transport = "tcp";
    } else if (!relayTransport.empty()) {
      transport = relayTransport;
    }
  }
  candidate.transport = transport;
  candidate.address = stats->ipaddr ? stats->ipaddr : "";
  candidate.port = static_cast<std::uint16_t>(stats->port);
  return candidate;
}

}  // namespace

Result<SelectedCandidatePair> WebRtcPeer::selectedCandidatePair() const {
  const PeerCore& core = *impl_->core;
  if (core.isClosed()) return Error(kClosedText);
  GObject* transport = bundledIceTransport(core.webrtc);
  if (!transport) return Error("no ICE transport yet");
  GObject* stream = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(transport), "stream")) {
    g_object_get(transport, "stream", &stream, nullptr);
  }
  g_object_unref(transport);
  if (!stream) return Error("the ICE transport names no stream");
  GstWebRTCICE* ice = nullptr;
  g_object_get(core.webrtc, "ice-agent", &ice, nullptr);
  GstWebRTCICECandidateStats* local = nullptr;
  GstWebRTCICECandidateStats* remote = nullptr;
  const bool found =
      ice && gst_webrtc_ice_get_selected_pair(ice, GST_WEBRTC_ICE_STREAM(stream), &local, &remote);
  Result<SelectedCandidatePair> pair = Error("no candidate pair is selected");
  if (found && local && remote) {
    pair = SelectedCandidatePair{fromStackCandidate(local, core.relayTransport),
                                 fromStackCandidate(remote, "")};
  }
  if (local) gst_webrtc_ice_candidate_stats_free(local);
  if (remote) gst_webrtc_ice_candidate_stats_free(remote);
  if (ice) gst_object_unref(ice);
  g_object_unref(stream);
  return pair;
}

void WebRtcPeer::close() {
  impl_->close(true);
}

}  // namespace parlune
