// The data channel and the audio track of the WebRTC peer.

#include <gst/app/gstappsrc.h>

#include "core/go_format.h"
#include "session/webrtc_stack.h"

namespace parlune {

using webrtc_stack::takeErrorText;

// Puts the stack's data channel and audio source behind plain calls. The channel's State takes
// over the caller's reference to the stack channel and gives it back in its destructor, after the
// signal handlers are off. Sends pass one check of size and openness and then go straight to the
// stack, while callbacks are only stored here, under the state's lock, for the peer's event task
// to pick up. Audio samples are copied into buffers and pushed to the appsrc.
WebRtcDataChannel::State::State(GstWebRTCDataChannel* stackChannel,
                                std::weak_ptr<webrtc_stack::PeerCore> owner)
    : channel(stackChannel), peer(std::move(owner)) {
  gchar* text = nullptr;
  g_object_get(channel, "label", &text, nullptr);
  label = text ? text : "";
  g_free(text);
}

WebRtcDataChannel::State::~State() {
  disconnect();
  gst_object_unref(channel);
}

// Clearing the list makes a second call harmless, as when the destructor follows an earlier
// disconnect.
void WebRtcDataChannel::State::disconnect() {
  for (const gulong id : handlers) g_signal_handler_disconnect(channel, id);
  handlers.clear();
}

GstWebRTCDataChannelState WebRtcDataChannel::State::readyState() const {
  GstWebRTCDataChannelState ready;
  g_object_get(channel, "ready-state", &ready, nullptr);
  return ready;
}

WebRtcDataChannel::WebRtcDataChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebRtcDataChannel::~WebRtcDataChannel() = default;

std::string WebRtcDataChannel::label() const {
  return state_->label;
}

namespace {

// A message of exactly the limit still passes; the size is checked before the state, so an
// oversized message gets the size error even on a closed channel.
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
  // g_bytes_new copies the data, so the caller's view need only last for this call.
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
  // The ended flag is asked first: once the peer has ended its channels, the channel counts as
  // closed whatever the stack still reports.
  return !state_->ended && state_->readyState() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

void WebRtcDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
  // The value travels through a variable argument list, so it must have exactly the property's
  // 64-bit type.
  g_object_set(state_->channel, "buffered-amount-low-threshold", guint64{bytes}, nullptr);
}

void WebRtcDataChannel::close() {
  if (!state_->ended) gst_webrtc_data_channel_close(state_->channel);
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

WebRtcAudioTrack::WebRtcAudioTrack(std::shared_ptr<State> state) : state_(std::move(state)) {}
WebRtcAudioTrack::~WebRtcAudioTrack() = default;

Status WebRtcAudioTrack::writeSample(std::string_view muLaw, std::chrono::microseconds duration) {
  if (state_->closed) return Error("audio track is closed");
  if (muLaw.empty()) return Error("audio sample is empty");
  GstBuffer* buffer = gst_buffer_new_memdup(muLaw.data(), muLaw.size());
  // GStreamer counts in nanoseconds: 20 ms of sound comes in as 20000 microseconds and becomes
  // 20000 * 1000 = 20000000.
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count()) * GST_USECOND;
  // The push takes ownership of the buffer even when it fails, so it must not be released here.
  const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(state_->appsrc), buffer);
  if (flow != GST_FLOW_OK) {
    return Error(goFormat("audio sample push failed: %s", gst_flow_get_name(flow)));
  }
  return Status::success();
}

}  // namespace parlune
