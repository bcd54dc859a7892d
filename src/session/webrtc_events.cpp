// The stack's reports on their way to the user's callbacks: signal handlers on the stack's
// threads copy each report onto the peer's event task, where PeerCore delivers it.

#include "core/logging.h"
#include "core/text.h"
#include "session/webrtc_stack.h"

namespace parlune::webrtc_stack {
// Carries the stack's signals over to one event task and calls the user's callbacks there. A
// signal handler follows its link to the PeerCore or channel state, copies what it was given and
// posts a piece of work; the report methods then run in the order of posting. The flags finished,
// openReported and closeReported decide there whether a report still goes out. Shared lists and
// callbacks are read under a lock that is released before a callback runs. At the end,
// reportClosed must come before releaseCallbacks, or the closing reports would find no callbacks.
void WatchedObject::release() {
  if (!object) return;
  g_signal_handler_disconnect(object, handler);
  g_object_unref(object);
  // Null marks the object as released, so a further call returns at the top.
  object = nullptr;
}

// The watched transports go first, so their handlers are disconnected before the elements are let
// go.
PeerCore::~PeerCore() {
  iceTransport.release();
  dtlsTransport.release();
  if (webrtc) gst_object_unref(webrtc);
  if (pipeline) gst_object_unref(pipeline);
}

bool PeerCore::isClosed() const {
  std::lock_guard lock(mu);
  return closed;
}

// The queued work holds a strong pointer, so the core can't be destroyed while work for it is
// waiting. It must therefore already be owned by a shared_ptr when this is called.
void PeerCore::post(std::function<void(PeerCore&)> work) {
  events.post([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

namespace {

// ---- signal handlers (the stack's threads: copy and hand over, nothing else) ----

// webrtcbin and its transports announce state changes with their locks released, so the
// new value is read here: read later, on the event task, a state could overtake the
// reports queued before it (gathering "complete" ahead of the last candidates).
void onStackStateNotify(GObject* stack, GParamSpec* property, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core) return;
  gint value = 0;
  g_object_get(stack, property->name, &value, nullptr);
  // The property name goes along because one handler serves three properties; reportState chooses
  // by it.
  core->post(
      [name = std::string(property->name), value](PeerCore& c) { c.reportState(name, value); });
}

void onIceTransportState(GObject* transport, GParamSpec*, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core) return;
  GstWebRTCICEConnectionState state;
  g_object_get(transport, "state", &state, nullptr);
  // The transport calls its property just "state", so the report gets the name that reportState
  // knows for ICE. This is the only source of ICE states, as connectStackSignals does not
  // subscribe to one on webrtcbin.
  core->post([state](PeerCore& c) { c.reportState("ice-connection-state", state); });
}

void onDtlsState(GObject* transport, GParamSpec*, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core) return;
  GstWebRTCDTLSTransportState state;
  g_object_get(transport, "state", &state, nullptr);
  // Without its DTLS transport a channel can carry nothing more, so all channels are ended here,
  // without waiting for their own close signals. Other states are ignored.
  if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED ||
      state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED) {
    core->post([](PeerCore& c) { c.endChannels(); });
  }
}

void onStackIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer link) {
  if (auto core = follow<PeerCore>(link)) {
    // The candidate text is copied because it belongs to the stack and the work runs later. A null
    // becomes empty text, which reportCandidate drops.
    core->post([mline, text = std::string(candidate ? candidate : "")](PeerCore& c) {
      c.reportCandidate(mline, text);
    });
  }
}

// The work owns the channel state, so the state lasts until its report has run. The state knows
// its peer only weakly; when that is gone, the report is dropped.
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
  // Logged directly on the stack's thread; an error alone does not mark the channel as closed.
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
  // Null or empty bytes give an empty message. The length is passed along, so zero bytes inside
  // the data are kept.
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  postChannelReport(link,
                    [message = DataChannelMessage{true, std::string(data ? data : "", size)}](
                        PeerCore& c, ChannelState& s) { c.reportChannelMessage(s, message); });
}

void onChannelBufferedAmountLow(GstWebRTCDataChannel*, gpointer link) {
  postChannelReport(link, [](PeerCore& c, ChannelState& s) { c.reportBufferedAmountLow(s); });
}

void onStackDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core || !channel) return;
  // Connected here, before the handler returns, so that no message of the channel is lost.
  auto state = core->adoptChannel(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
  core->post([state](PeerCore& c) { c.reportDataChannel(state); });
}

GstPadProbeReturn countAudioPacket(GstPad*, GstPadProbeInfo* info, gpointer link) {
  auto core = follow<PeerCore>(link);
  if (!core) return GST_PAD_PROBE_OK;
  const auto count = [&](GstBuffer* buffer) {
    // In the second byte of an RTP header the top bit is the marker and the low seven bits are the
    // payload type. The mask removes the marker: 0x80 & 0x7f is 0, the same type as an unmarked
    // 0x00. A buffer shorter than two bytes is not counted.
    guint8 header[2];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) == sizeof header &&
        (header[1] & 0x7f) == kPcmuPayloadType) {
      // Relaxed order is enough, as the number guards no other data.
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
  // webrtcbin also adds sink pads, for media being sent; only source pads carry received media.
  if (!core || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return;
  // With sync off the sink does not wait for the clock, and with async off it does not hold up the
  // pipeline's state change until a first buffer arrives.
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(core->pipeline), sink);
  // An element added to a running pipeline does not take on its state by itself; without this the
  // sink would not accept data.
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) logLine("[WebRTC] received media not linked");
  gst_object_unref(sinkPad);
  // The probe owns its link, and freeLink releases it when the probe goes.
  gst_pad_add_probe(pad,
                    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    countAudioPacket, newLink(core), freeLink<PeerCore>);
}

}  // namespace

// ---- stack side ----

void PeerCore::connectStackSignals() {
  const std::pair<const char*, GCallback> signals[] = {
      {"notify::connection-state", G_CALLBACK(onStackStateNotify)},
      {"notify::ice-gathering-state", G_CALLBACK(onStackStateNotify)},
      {"notify::signaling-state", G_CALLBACK(onStackStateNotify)},
      {"on-ice-candidate", G_CALLBACK(onStackIceCandidate)},
      {"on-data-channel", G_CALLBACK(onStackDataChannel)},
      {"pad-added", G_CALLBACK(onStackPadAdded)},
  };
  std::lock_guard lock(mu);
  for (const auto& [signal, handler] : signals) {
    handlers.push_back(connectLinked(webrtc, signal, handler, shared_from_this()));
  }
}

// Takes over the caller's reference to the channel. The state gets only a weak pointer to the
// core, because the core's channel list holds the state strongly and a strong pointer back would
// keep both alive.
std::shared_ptr<ChannelState> PeerCore::adoptChannel(GstWebRTCDataChannel* channel) {
  auto state = std::make_shared<ChannelState>(channel, weak_from_this());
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
  std::lock_guard lock(mu);
  channels.push_back(state);
  return state;
}

// Finds the DTLS transport that the bundled media share: through the SCTP transport when there is
// a data channel, otherwise through the sender of the first transceiver. The caller owns the
// returned reference; null means there is no transport yet.
GObject* PeerCore::bundledDtlsTransport() const {
  GObject* dtls = nullptr;
  GObject* sctp = nullptr;
  g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
  if (sctp) {
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
    return dtls;
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceiver", 0, &transceiver);
  if (!transceiver) return nullptr;
  GObject* sender = nullptr;
  g_object_get(transceiver, "sender", &sender, nullptr);
  if (sender) {
    g_object_get(sender, "transport", &dtls, nullptr);
    g_object_unref(sender);
  }
  gst_object_unref(transceiver);
  return dtls;
}

GObject* PeerCore::bundledIceTransport() const {
  GObject* dtls = bundledDtlsTransport();
  if (!dtls) return nullptr;
  GObject* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  // Only the reference to the DTLS transport is dropped; the one to the ICE transport passes to
  // the caller.
  g_object_unref(dtls);
  return ice;
}

// Can be called repeatedly: it does nothing once the transports are watched or the peer is closed,
// and leaves things open for a later call while there is no transport yet.
void PeerCore::watchTransports() {
  {
    std::lock_guard lock(mu);
    if (closed || dtlsTransport.object) return;
  }
  GObject* dtls = bundledDtlsTransport();
  if (!dtls) return;
  GObject* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  std::lock_guard lock(mu);
  // The lookup ran without the lock, so the peer may have closed or another call may have set the
  // transports meanwhile. The references just taken must then be given back.
  if (closed || dtlsTransport.object || !ice) {
    g_object_unref(dtls);
    if (ice) g_object_unref(ice);
    return;
  }
  const auto self = shared_from_this();
  // Each transport is kept with its handler id, so that release can disconnect the handler before
  // dropping the reference.
  dtlsTransport = {dtls, connectLinked(dtls, "notify::state", G_CALLBACK(onDtlsState), self)};
  iceTransport = {ice, connectLinked(ice, "notify::state", G_CALLBACK(onIceTransportState), self)};
  // A change before the handler was connected is reported too.
  GstWebRTCICEConnectionState state;
  g_object_get(ice, "state", &state, nullptr);
  post([state](PeerCore& c) { c.reportState("ice-connection-state", state); });
}

// ---- event task ----

void PeerCore::reportState(const std::string& property, gint value) {
  // Nothing may follow the final Closed reports, so work that was still queued behind them ends
  // here.
  if (finished) return;
  if (property == "signaling-state") {
    signalingReport.report(fromStack(GstWebRTCSignalingState(value)), copy(onSignalingState));
  } else if (property == "ice-gathering-state") {
    gatheringReport.report(fromStack(GstWebRTCICEGatheringState(value)), copy(onIceGatheringState));
  } else if (property == "ice-connection-state") {
    iceReport.report(fromStack(GstWebRTCICEConnectionState(value)), copy(onIceConnectionState));
  } else if (property == "connection-state") {
    const PeerConnectionState state = fromStack(GstWebRTCPeerConnectionState(value));
    // The channels end first, so the user sees their onClose before the connection's Failed.
    if (state == PeerConnectionState::Failed) endChannels();
    connectionReport.report(state, copy(onConnectionState));
  }
}

void PeerCore::reportCandidate(guint mline, const std::string& text) {
  if (finished || text.empty()) return;
  IceCandidateInit candidate;
  // Strips the SDP attribute prefix: "a=candidate:1 ..." becomes "candidate:1 ...".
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

void PeerCore::reportDataChannel(const std::shared_ptr<ChannelState>& state) {
  if (finished) return;
  // The callback runs first, so it can set the channel's handlers before an open report looks for
  // them.
  if (const auto callback = copy(onDataChannel)) {
    callback(std::make_shared<WebRtcDataChannel>(state));
  }
  // A channel the viewer opened may be open before its handlers were set.
  if (state->readyState() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) reportChannelOpen(*state);
}

namespace {

// Copies the callback under the lock and lets the caller run it after release, so that a callback
// may set handlers on its own channel without blocking.
template <typename Callback>
Callback channelCallback(ChannelState& state, const Callback& field) {
  std::lock_guard lock(state.mu);
  return field;
}

}  // namespace

// The open signal and the check in reportDataChannel can both lead here; the flag lets only the
// first through, and an open that comes after the close is dropped.
void PeerCore::reportChannelOpen(ChannelState& state) {
  if (finished || state.openReported || state.closeReported) return;
  state.openReported = true;
  if (const auto callback = channelCallback(state, state.onOpen)) callback();
}

// A close can come from the channel's own signal, from endChannels and from reportClosed;
// whichever is first calls onClose and the rest return.
void PeerCore::reportChannelClose(ChannelState& state) {
  if (finished || state.closeReported) return;
  state.closeReported = true;
  if (const auto callback = channelCallback(state, state.onClose)) callback();
}

void PeerCore::reportChannelMessage(ChannelState& state, const DataChannelMessage& message) {
  if (finished || state.closeReported) return;
  if (const auto callback = channelCallback(state, state.onMessage)) callback(message);
}

void PeerCore::reportBufferedAmountLow(ChannelState& state) {
  if (finished || state.closeReported) return;
  if (const auto callback = channelCallback(state, state.onBufferedAmountLow)) callback();
}

void PeerCore::endChannels() {
  std::vector<std::shared_ptr<ChannelState>> ending;
  {
    std::lock_guard lock(mu);
    // Works on a copy because onClose runs user code, which must not be called with mu held.
    ending = channels;
  }
  for (const auto& channel : ending) {
    // Set before the report, so that inside onClose the channel already says it is not open and
    // sends return an error.
    channel->ended = true;
    reportChannelClose(*channel);
  }
}

void PeerCore::reportClosed(const std::vector<std::shared_ptr<ChannelState>>& closing) {
  if (finished) return;
  for (const auto& channel : closing) reportChannelClose(*channel);
  signalingReport.report(SignalingState::Closed, copy(onSignalingState));
  iceReport.report(IceConnectionState::Closed, copy(onIceConnectionState));
  connectionReport.report(PeerConnectionState::Closed, copy(onConnectionState));
  // Set last: the channel reports above return early once it is true, so setting it sooner would
  // lose their onClose calls.
  finished = true;
}

// Callbacks may hold the very channel they are set on, as the service's onOpen and onMessage do.
// Emptying them breaks that circle, without which the channel state would never be freed.
void PeerCore::releaseCallbacks(const std::vector<std::shared_ptr<ChannelState>>& closing) {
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

}  // namespace parlune::webrtc_stack
