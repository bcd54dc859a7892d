// The WebRTC peer: creation, negotiation, candidates, media and closing on webrtcbin.

#include "session/webrtc_peer.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/go_format.h"
#include "core/logging.h"
#include "core/text.h"
#include "session/webrtc_stack.h"

namespace parlune {

using namespace webrtc_stack;

namespace {

// Builds a GStreamer pipeline around one webrtcbin and turns its signals and promises into
// blocking calls that return a Status or Result. Impl owns the stack objects, while PeerCore holds
// the state shared with the event task, guarded by mu: callbacks, channels, held candidates and
// the closed flag. A host side adds its audio track, sets the remote description, creates an
// answer and sets it as the local one; candidates may arrive at any point. Operations check the
// closed flag first. Closing sets that flag once, then disconnects signals, lets channels finish
// and stops the pipeline before the last reports run.
constexpr const char* kMuLawCaps = "audio/x-mulaw,rate=8000,channels=1";
// Packets waiting for the payloader; beyond this the oldest are dropped (live audio).
constexpr guint kAudioQueuePackets = 10;
// In nanoseconds, so 20 ms: at 8000 samples a second and one byte each, at most 160 bytes of
// mu-law per RTP packet. The 64-bit type matters, because the value goes through the variadic
// g_object_set, which converts nothing.
constexpr gint64 kMaxPacketTimeNs = 20'000'000;
// How long close() lets open channels say goodbye, so the remote side sees them close.
constexpr auto kChannelCloseGrace = std::chrono::milliseconds(300);

}  // namespace

struct WebRtcPeer::Impl {
  // The stack is let go here, on the owner's thread: the core itself may die on a thread
  // of the stack (a handler holding the last reference), where tearing webrtcbin down
  // would wait for that very thread.
  ~Impl() {
    // Returns at once if close() already ran. After a configure() that failed half way, the
    // pointers may still be null, hence the checks here and in close().
    close(false);
    if (core->webrtc) gst_object_unref(std::exchange(core->webrtc, nullptr));
    if (core->pipeline) gst_object_unref(std::exchange(core->pipeline, nullptr));
  }

  std::shared_ptr<PeerCore> core;

  Status configure(const RtcConfiguration& configuration);
  // With report, the closing is reported through the callbacks; without, no callback
  // runs once this returns.
  void close(bool report);
};

namespace {

// libnice's UPnP is on by default and sends discovery multicast to the whole LAN: never
// wanted. Its keepalives are indications that need no answer, so a vanished remote side
// would go unnoticed for ever; as checks that need answers, their failure fails the
// connection (about 45 s after the remote side went). Gathering may be narrowed to given
// local addresses.
Status configureIceAgent(GstElement* webrtc, const std::vector<std::string>& localAddresses) {
  // g_object_get hands out new references, so both ice and agent are released at the end on the
  // success and the error path alike.
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return Error("the WebRTC stack has no ICE agent");
  Status status;
  GObject* agent = nullptr;
  // Properties are looked up before use because GObject merely logs a warning for an unknown one.
  // Without this check UPnP could stay on with nobody told; here it fails the configuration
  // instead.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  if (!agent || !g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
    status = Error("cannot turn UPnP off on the ICE agent");
  } else {
    g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
  }
  // Stops at the first error, so an earlier UPnP failure is reported rather than overwritten by an
  // address error.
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
  // Addresses given in the configuration win; the environment is consulted only when there are
  // none.
  auto localAddresses = configuration.localAddresses.empty() ? localAddressesFromEnvironment()
                                                             : configuration.localAddresses;

  core->pipeline = gst_pipeline_new(nullptr);
  // New elements carry a floating reference. Sinking it makes it a real one that belongs to core
  // and is released in ~Impl.
  gst_object_ref_sink(core->pipeline);
  auto webrtc = makeElement("webrtcbin");
  if (!webrtc) return Error(webrtc.error());
  // Sunk before gst_bin_add, so core and the pipeline each hold a reference of their own and
  // core->webrtc stays valid independently of the bin.
  core->webrtc = GST_ELEMENT(gst_object_ref_sink(*webrtc));
  gst_bin_add(GST_BIN(core->pipeline), core->webrtc);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(core->pipeline));
  // The handler belongs to the bus, which the pipeline keeps alive after the local reference is
  // dropped.
  gst_bus_set_sync_handler(bus, logBusMessage, nullptr, nullptr);
  gst_object_unref(bus);

  GstElement* stack = core->webrtc;
  // The viewer's browser bundles every m-line onto one transport.
  gst_util_set_object_arg(G_OBJECT(stack), "bundle-policy", "max-bundle");
  if (configuration.iceTransportPolicy == IceTransportPolicy::Relay) {
    // The policy is changed only for Relay; otherwise webrtcbin keeps its default, which allows
    // direct candidates as well.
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

  // Signals are connected before the pipeline starts, so nothing the stack emits while starting is
  // missed.
  core->connectStackSignals();
  if (gst_element_set_state(core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Error("the WebRTC pipeline did not start");
  }
  return Status::success();
}

namespace {

// Closes the open channels and gives them a moment to tell the remote side, which then
// sees them close at once instead of waiting for the connection to time out.
void closeChannelsGracefully(const std::vector<std::shared_ptr<ChannelState>>& channels) {
  // If no channel is open the wait loop is skipped and closing costs no time.
  bool anyOpen = false;
  for (const auto& channel : channels) {
    if (channel->readyState() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
      gst_webrtc_data_channel_close(channel->channel);
      anyOpen = true;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kChannelCloseGrace;
  while (anyOpen && std::chrono::steady_clock::now() < deadline) {
    // Once one channel was open, the wait covers the whole list: a channel still connecting also
    // counts as not closed. It is polled every 5 ms, so roughly 60 times at most before the 300 ms
    // run out.
    anyOpen = std::any_of(channels.begin(), channels.end(), [](const auto& channel) {
      return channel->readyState() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    });
    if (anyOpen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// The first caller sets closed under mu and takes what must be torn down; later callers return
// immediately. Everything after the locked block runs without mu, since it can wait for channels,
// for stack threads and for the event task, which may need the lock themselves.
void WebRtcPeer::Impl::close(bool report) {
  std::vector<std::shared_ptr<ChannelState>> channels;
  std::vector<gulong> handlers;
  std::shared_ptr<WebRtcAudioTrack::State> audio;
  WatchedObject iceTransport;
  WatchedObject dtlsTransport;
  {
    std::lock_guard lock(core->mu);
    if (core->closed) return;
    core->closed = true;
    // Copied rather than moved: core keeps its list, and this copy keeps the channel states alive
    // through the teardown and the queued report.
    channels = core->channels;
    handlers = std::move(core->handlers);
    audio = core->audioTrack;
    iceTransport = std::exchange(core->iceTransport, {});
    dtlsTransport = std::exchange(core->dtlsTransport, {});
  }
  if (!report) core->releaseCallbacks(channels);  // reports already queued find no one
  // Done before the channels and the pipeline go down, so the state changes caused by the teardown
  // are not picked up by these handlers.
  for (const gulong id : handlers) g_signal_handler_disconnect(core->webrtc, id);
  // Our own goodbye below is no hang-up of the remote side.
  iceTransport.release();
  dtlsTransport.release();
  closeChannelsGracefully(channels);
  for (const auto& channel : channels) {
    channel->ended = true;
    channel->disconnect();
  }
  // The track object may outlive the peer in its owner's hands; the flag tells its state that the
  // peer is gone.
  if (audio) audio->closed = true;
  if (core->pipeline) gst_element_set_state(core->pipeline, GST_STATE_NULL);
  if (report) {
    // Captured by value, so the channel states live until the task has run. Reporting comes before
    // releasing, since released callbacks could no longer be called.
    core->post([channels](PeerCore& c) {
      c.reportClosed(channels);
      c.releaseCallbacks(channels);
    });
  }
  // Both modes end here: flushing the event queue is what lets close() promise that its reports
  // have run, and the destructor that none follow.
  core->events.flush();
}

// GStreamer must be initialised before any element is made. If configure() fails, impl goes out of
// scope and ~Impl releases whatever had been built so far.
Result<std::unique_ptr<WebRtcPeer>> WebRtcPeer::create(const RtcConfiguration& configuration) {
  if (auto status = initGStreamer(); !status) return Error(status.error());
  auto impl = std::make_unique<Impl>();
  impl->core = std::make_shared<PeerCore>();
  if (auto status = impl->configure(configuration); !status) return Error(status.error());
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(impl)));
}

WebRtcPeer::WebRtcPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl
// type.
WebRtcPeer::~WebRtcPeer() = default;

// This setter and the five after it work alike: the function is replaced under mu, so a second
// call supersedes the first callback instead of adding to it.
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

// Builds appsrc -> queue -> rtppcmupay and links it to a new sink pad of webrtcbin. The track is
// stored in core only at the very end, once every link and the transceiver are in place.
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
    // None of these elements is in the pipeline yet, so no one else would free them. Sinking the
    // floating reference and dropping it destroys each one that was made.
    gst_object_unref(gst_object_ref_sink(*source));
    if (queue) gst_object_unref(gst_object_ref_sink(*queue));
    if (payloader) gst_object_unref(gst_object_ref_sink(*payloader));
    return Error(!queue ? queue.error() : payloader.error());
  }
  GstCaps* muLaw = gst_caps_from_string(kMuLawCaps);
  // A live source with do-timestamp stamps each buffer with the running time at which it is
  // pushed, so the writer supplies no timestamps. The property takes its own reference to the
  // caps, which is why ours is dropped right after.
  g_object_set(*source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps",
               muLaw, nullptr);
  gst_caps_unref(muLaw);
  // Leaky before the payloader: dropping RTP packets after it would leave sequence gaps.
  g_object_set(*queue, "leaky", 2 /* downstream: drop the oldest */, "max-size-buffers",
               kAudioQueuePackets, "max-size-bytes", 0u, "max-size-time", guint64{0}, nullptr);
  g_object_set(*payloader, "pt", guint{kPcmuPayloadType}, "max-ptime", kMaxPacketTimeNs, nullptr);
  gst_bin_add_many(GST_BIN(core.pipeline), *source, *queue, *payloader, nullptr);
  // The pipeline owns the reference from gst_bin_add_many; this extra one is for the track state,
  // which keeps using the source to push samples.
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
  // The transceiver was created together with the pad. Reading it gives a new reference, released
  // on both paths below.
  g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
  gst_object_unref(sinkPad);
  if (linked != GST_PAD_LINK_OK || !transceiver) {
    if (transceiver) gst_object_unref(transceiver);
    return Error("audio track could not be linked to the WebRTC stack");
  }
  GstCaps* pcmu = gst_caps_from_string(kPcmuRtpCaps);
  // Send-only makes the answer offer no reception, and the codec preference restricts the
  // negotiation to PCMU, the one format this chain produces.
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
               "codec-preferences", pcmu, nullptr);
  gst_caps_unref(pcmu);
  gst_object_unref(transceiver);
  // The pipeline has been playing since configure(), but elements added later start in the NULL
  // state. Without this step they would never pass on a sample.
  for (GstElement* element : {*source, *queue, *payloader}) {
    gst_element_sync_state_with_parent(element);
  }
  {
    std::lock_guard lock(core.mu);
    core.audioTrack = track;
  }
  return std::make_shared<WebRtcAudioTrack>(track);
}

// Blocks until the stack has applied the description, then records its media ids and replays
// candidates that named only a mid. A failure leaves remoteSet as it was, so such candidates go on
// being held.
Status WebRtcPeer::setRemoteDescription(const SessionDescription& description) {
  PeerCore& core = *impl_->core;
  if (core.isClosed()) return Error(kClosedText);
  auto stackDescription = toStackDescription(description);
  if (!stackDescription) return Error(stackDescription.error());
  // Read now, because the parsed SDP is freed together with the description right after the call.
  const MediaIdentities identities = mediaIdentities((*stackDescription)->sdp);
  Status status = callWithPromise(
      "set remote description",
      [&](GstPromise* promise) {
        g_signal_emit_by_name(core.webrtc, "set-remote-description", *stackDescription, promise);
      },
      [](const GstStructure*) { return Status::success(); });
  gst_webrtc_session_description_free(*stackDescription);
  if (!status) return status;

  core.watchTransports();
  std::vector<IceCandidateInit> held;
  {
    std::lock_guard lock(core.mu);
    core.remote = identities;
    // Set in the same locked step that empties the held list. A candidate arriving on another
    // thread is therefore either in the list taken here or finds remoteSet true and goes straight
    // to the stack; none is left behind.
    core.remoteSet = true;
    held.swap(core.heldCandidates);
  }
  // Runs after mu is released, since addIceCandidate takes it. One bad candidate is logged and
  // skipped: the others may still connect, so the negotiation does not fail for it.
  for (const auto& candidate : held) {
    if (auto added = addIceCandidate(candidate); !added) {
      logLine("[WebRTC] held ICE candidate dropped:", added.error());
    }
  }
  return Status::success();
}

namespace {

// Shared by offer and answer: signal is the webrtcbin action to emit, field the name under which
// its reply carries the description. The null argument in the emission asks for default options.
// Nothing is applied here; the caller passes the result to setLocalDescription().
Result<SessionDescription> createDescription(PeerCore& core, const char* signal, const char* field,
                                             std::string_view what) {
  if (core.isClosed()) return Error(kClosedText);
  SessionDescription created;
  Status status = callWithPromise(
      what,
      [&](GstPromise* promise) { g_signal_emit_by_name(core.webrtc, signal, nullptr, promise); },
      [&](const GstStructure* reply) -> Status {
        // gst_structure_get returns a copy of the boxed description, so it must be freed here.
        // Capturing created by reference is sound because callWithPromise runs this on the calling
        // thread before it returns.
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
  // Watching starts only after success, as the transports belong to an applied description.
  if (status) core.watchTransports();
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
      // Can be checked only once the remote description is known: with two m-lines, indexes 0 and
      // 1 pass and 2 is refused. Before that, any index is handed on unchecked.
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
  g_signal_emit_by_name(core.webrtc, "add-ice-candidate", mline, candidate.candidate.c_str());
  return Status::success();
}

// Takes the JSON form a browser sends; text that does not parse is an error, unlike an empty
// candidate inside valid JSON.
Status WebRtcPeer::addIceCandidate(std::string_view candidateInitJson) {
  auto candidate = parseIceCandidateInit(candidateInitJson);
  if (!candidate) return Error(candidate.error());
  return addIceCandidate(*candidate);
}

// The null argument leaves the channel options at their defaults, ordered and reliable. The first
// channel has to exist before createOffer(), or the offer contains no data section.
Result<std::shared_ptr<WebRtcDataChannel>> WebRtcPeer::createDataChannel(const std::string& label) {
  const auto& core = impl_->core;
  if (core->isClosed()) return Error(kClosedText);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(core->webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
  if (!channel) return Error(goFormat("data channel %q could not be created", label));
  return std::make_shared<WebRtcDataChannel>(core->adoptChannel(channel));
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
  // Only the returned reference is dropped; webrtcbin keeps the transceiver itself.
  gst_object_unref(transceiver);
  return Status::success();
}

std::uint64_t WebRtcPeer::receivedAudioPackets() const {
  // Relaxed is enough for a plain counter that orders no other data. It needs no stack object and
  // so can also be read after close().
  return impl_->core->audioPacketsReceived.load(std::memory_order_relaxed);
}

PeerConnectionState WebRtcPeer::connectionState() const {
  const PeerCore& core = *impl_->core;
  // After closing, the answer comes from the flag and the stack is not asked. Before that the
  // stack is read directly, so the result can be ahead of the callbacks still waiting in the event
  // queue.
  if (core.isClosed()) return PeerConnectionState::Closed;
  GstWebRTCPeerConnectionState state;
  g_object_get(core.webrtc, "connection-state", &state, nullptr);
  return fromStack(state);
}

namespace {

// relayTransport: how every configured TURN server is reached, for a stack that does not
// say (GStreamer 1.22 reports "none").
SelectedCandidate fromStackCandidate(const GstWebRTCICECandidateStats* stats,
                                     const std::string& relayTransport) {
  SelectedCandidate candidate;
  candidate.type = stats->type ? stats->type : "";
  std::string transport = toLowerASCII(stats->proto ? stats->proto : "");
  // For a relay candidate, what counts is how the TURN server is reached, not the protocol of the
  // relayed address. With proto "udp", a relay_proto of "tls" gives "tcp"; "none" gives the
  // configured relayTransport, or stays "udp" if that is empty.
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

// Goes from the bundled ICE transport to its stream and asks the ICE agent for that stream's pair.
// It fails with a text, not a crash or a wait, as long as ICE has not got that far.
Result<SelectedCandidatePair> WebRtcPeer::selectedCandidatePair() const {
  const PeerCore& core = *impl_->core;
  if (core.isClosed()) return Error(kClosedText);
  GObject* transport = core.bundledIceTransport();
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
  // Stays the result unless the agent reports a pair with both ends present.
  Result<SelectedCandidatePair> pair = Error("no candidate pair is selected");
  if (found && local && remote) {
    pair = SelectedCandidatePair{fromStackCandidate(local, core.relayTransport),
                                 fromStackCandidate(remote, "")};
  }
  // The caller owns both stats objects, so each is freed even when only one was filled in; their
  // strings have been copied into pair by then.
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
