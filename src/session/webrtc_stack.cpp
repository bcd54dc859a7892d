// The GStreamer plumbing of the WebRTC peer: initialisation, elements, promises, session
// descriptions and state names.

#include "session/webrtc_stack.h"

#include <condition_variable>

#include "core/go_format.h"
#include "core/logging.h"

namespace parlune::webrtc_stack {
namespace {

// Turns GStreamer's C interfaces into Status, Result and plain value types for the peer. A
// negotiation step converts its description with toStackDescription, emits a webrtcbin action
// through callWithPromise, and reads the reply back with fromStackDescription if it carries one.
// PromiseWait is the meeting point of the blocked caller and the thread that answers: both hold it
// through a shared_ptr, so it outlives whichever finishes first. initGStreamer has to succeed
// before any of the other functions is used.
struct PromiseWait {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;  // guarded by mu
};

// Runs on whichever thread changes the promise, for a reply as well as for an interruption. It
// merely wakes the waiter, which reads the actual outcome from the promise.
void onPromiseChanged(GstPromise*, gpointer data) {
  auto& wait = *static_cast<std::shared_ptr<PromiseWait>*>(data);
  {
    std::lock_guard lock(wait->mu);
    // Set under mu so that the change cannot fall between the waiter's check of done and its going
    // to sleep, which would lose the wake-up.
    wait->done = true;
  }
  wait->changed.notify_all();
}

// Called when the promise is freed, which may be long after a caller timed out; only then is the
// promise's share in PromiseWait given up.
void freePromiseWait(gpointer data) {
  delete static_cast<std::shared_ptr<PromiseWait>*>(data);
}

}  // namespace

// The first call decides: later ones, from any thread, return the same outcome without trying
// again. The failure text has a fixed beginning, so an empty string reliably means success.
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

// The element comes with a floating reference: the caller must add it to a bin or sink it, and
// unref it on a path where neither happens.
Result<GstElement*> makeElement(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) return Error(goFormat("GStreamer element %q is not available", factory));
  return element;
}

// Consumes the error, so the caller's pointer must not be used afterwards. Null is accepted and
// gives a generic text.
std::string takeErrorText(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A sync handler runs on the thread that posts the message, often a streaming thread, so it should
// stay short.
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

// Emits an action and waits up to kNegotiationTimeout for its promise. Timeout, interruption, an
// error in the reply and success each end in a Status that names the step. onReply runs on the
// calling thread while the promise still owns the reply, so it must copy what it wants to keep.
Status callWithPromise(std::string_view what, const std::function<void(GstPromise*)>& emit,
                       const std::function<Status(const GstStructure*)>& onReply) {
  auto wait = std::make_shared<PromiseWait>();
  // The promise gets its own heap-allocated shared_ptr, because the change callback can still run
  // after this function has returned.
  GstPromise* promise = gst_promise_new_with_change_func(
      onPromiseChanged, new std::shared_ptr<PromiseWait>(wait), freePromiseWait);
  emit(promise);
  bool answered;
  {
    std::unique_lock lock(wait->mu);
    // The predicate covers both an answer that arrived during emit and a wake-up without cause.
    answered = wait->changed.wait_for(lock, kNegotiationTimeout, [&] { return wait->done; });
  }
  Status status;
  if (!answered) {
    // Settles the promise as interrupted, so an answer that comes later has no effect on this
    // call.
    gst_promise_interrupt(promise);
    status = Error(goFormat("%s timed out", what));
  } else if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    status = Error(goFormat("%s was interrupted", what));
  } else {
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A refused action still counts as replied; webrtcbin reports the refusal in this field. A
    // null reply is no error here and is passed to onReply.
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

MediaIdentities mediaIdentities(const GstSDPMessage* sdp) {
  MediaIdentities identities;
  // A fragment at session level takes precedence; failing that, the first media section that has
  // one supplies it.
  if (const char* ufrag = gst_sdp_message_get_attribute_val(sdp, "ice-ufrag")) {
    identities.usernameFragment = ufrag;
  }
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
    const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
    // A section without a mid still gets an empty entry, so that a position in mids equals the
    // m-line number that addIceCandidate derives from it.
    identities.mids.emplace_back(mid ? mid : "");
    const char* ufrag = gst_sdp_media_get_attribute_val(media, "ice-ufrag");
    if (ufrag && identities.usernameFragment.empty()) identities.usernameFragment = ufrag;
  }
  return identities;
}

// The caller owns the result and frees it with gst_webrtc_session_description_free. Types other
// than "offer" and "answer" are refused before anything is allocated.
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
    // Up to here sdp belongs to this function. On success the new session description takes it
    // over, so it must not be freed separately.
    gst_sdp_message_free(sdp);
    return Error("session description has no media section");
  }
  return gst_webrtc_session_description_new(type, sdp);
}

SessionDescription fromStackDescription(const GstWebRTCSessionDescription* description) {
  // The text is newly allocated and copied into the result before it is freed; the description
  // itself stays the caller's.
  gchar* text = gst_sdp_message_as_text(description->sdp);
  SessionDescription result{description->type == GST_WEBRTC_SDP_TYPE_OFFER ? "offer" : "answer",
                            text ? text : ""};
  g_free(text);
  return result;
}

// ---- state names ----

PeerConnectionState fromStack(GstWebRTCPeerConnectionState state) {
  // States are matched by name, not cast, so the two enums need not share their numbering. There
  // is no default case, which lets the compiler point out an enumerator that is not handled.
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
  // Reached only for a value outside the listed enumerators, which then counts as New.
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
  // As in the other conversions, an unlisted value falls back to the initial state, which for
  // signaling is Stable.
  return SignalingState::Stable;
}

}  // namespace parlune::webrtc_stack
