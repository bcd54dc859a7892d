// Sound devices and capture on PulseAudio (PipeWire systems serve the same protocol
// through pipewire-pulse). Every listing and every capture has a connection of its own,
// driven by the calling thread through a plain pa_mainloop: no extra thread per capture,
// and a stop request wakes the loop at once.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/audio.h"

namespace parlune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kServerTimeout = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kMaxPollStep{500};
// Packets are 10 ms of frames; more than a second of them waiting means the reader has
// fallen behind, and the oldest are dropped rather than kept without bound.
constexpr int kPacketsPerSecond = 100;
constexpr std::size_t kMaxPendingPackets = kPacketsPerSecond;

std::string text(const char* value) {
  return value ? std::string(value) : std::string();
}

// One connection to the sound server with the main loop that drives it.
class PulseConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  Status connect() {
    loop_ = pa_mainloop_new();
    if (!loop_) return Error("audio server unavailable: no main loop");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Parlune");
    if (!context_) return Error("audio server unavailable: no context");
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return Error("audio server unavailable: " + lastError());
    }
    const bool settled = runUntil(
        [this] {
          const pa_context_state_t state = pa_context_get_state(context_);
          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        Clock::now() + kServerTimeout, {});
    if (!settled) return Error("audio server unavailable: no answer");
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return Error("audio server unavailable: " + lastError());
    }
    return Status::success();
  }

  pa_context* context() const { return context_; }
  bool alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  std::string lastError() const { return pa_strerror(pa_context_errno(context_)); }

  // Runs the loop until `done` holds (true), or the deadline passes, the connection
  // fails or `stop` is requested (false; `done` is asked once more first).
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline,
                std::stop_token stop) {
    std::stop_callback wake(stop, [loop = loop_] { pa_mainloop_wakeup(loop); });
    while (!done()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || stop.stop_requested() || !alive()) return done();
      if (!iterate(std::min(left, kMaxPollStep))) return done();
    }
    return true;
  }

  // One round of the loop: waits up to `wait` for server traffic and handles it.
  bool iterate(std::chrono::milliseconds wait) {
    const int micros = static_cast<int>(std::max<long long>(0, wait.count()) * 1000);
    return pa_mainloop_prepare(loop_, micros) >= 0 && pa_mainloop_poll(loop_) >= 0 &&
           pa_mainloop_dispatch(loop_) >= 0;
  }

  pa_mainloop* loop() const { return loop_; }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Waits for a server query to finish; false when the connection failed or timed out.
bool await(PulseConnection& connection, pa_operation* operation) {
  if (!operation) return false;
  const bool done = connection.runUntil(
      [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
      Clock::now() + kServerTimeout, {});
  const bool finished = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return finished;
}

struct SourceEntry {
  std::string name;
  std::string description;
  bool monitor = false;
};

struct SinkEntry {
  std::string name;
  std::string description;
  std::string monitor;
};

struct Listing {
  std::string defaultSink;
  std::string defaultSource;
  std::vector<SinkEntry> sinks;
  std::vector<SourceEntry> sources;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* listing = static_cast<Listing*>(userdata);
  if (!info) return;
  listing->defaultSink = text(info->default_sink_name);
  listing->defaultSource = text(info->default_source_name);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  static_cast<Listing*>(userdata)->sinks.push_back(
      {text(info->name), text(info->description), text(info->monitor_source_name)});
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  static_cast<Listing*>(userdata)->sources.push_back(
      {text(info->name), text(info->description), info->monitor_of_sink != PA_INVALID_INDEX});
}

AudioEndpoints endpointsOf(const Listing& listing) {
  AudioEndpoints result;
  for (const SinkEntry& sink : listing.sinks) {
    // A sink without a description or a monitor cannot be shown or captured.
    if (!sink.description.empty() && !sink.monitor.empty()) {
      result.outputs.push_back({sink.monitor, sink.description});
    }
    if (sink.name == listing.defaultSink) result.defaultOutputId = sink.monitor;
  }
  for (const SourceEntry& source : listing.sources) {
    if (source.monitor) continue;
    if (!source.description.empty()) result.inputs.push_back({source.name, source.description});
    // Without a microphone the server names a monitor as its default source; that is
    // what the computer plays, not an input, so there is no default input then.
    if (source.name == listing.defaultSource) result.defaultInputId = source.name;
  }
  return result;
}

struct SourceFormat {
  bool found = false;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

void onSourceFormat(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  auto* format = static_cast<SourceFormat*>(userdata);
  format->found = true;
  format->spec = info->sample_spec;
  format->map = info->channel_map;
}

class PulseCapture final : public AudioCapture {
 public:
  PulseCapture() = default;
  ~PulseCapture() override {
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  Status open(const std::string& id) {
    if (Status connected = connection_.connect(); !connected) return connected;
    SourceFormat source;
    if (!await(connection_, pa_context_get_source_info_by_name(connection_.context(), id.c_str(),
                                                               onSourceFormat, &source)) ||
        !source.found) {
      return Error("audio device not found: " + id);
    }
    // Float32 carries every device format without loss; 16-bit devices stay 16-bit.
    const bool int16 =
        source.spec.format == PA_SAMPLE_S16LE || source.spec.format == PA_SAMPLE_S16BE;
    pa_sample_spec spec{int16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE, source.spec.rate,
                        source.spec.channels};
    format_ = {spec.channels, static_cast<int>(spec.rate), int16 ? 16 : 32};
    packetBytes_ = static_cast<std::size_t>(spec.rate / kPacketsPerSecond) * pa_frame_size(&spec);

    stream_ = pa_stream_new(connection_.context(), "Parlune capture", &spec, &source.map);
    if (!stream_) return Error("audio capture failed: " + connection_.lastError());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(packetBytes_);
    // DONT_MOVE: when the device goes away the capture ends with an error instead of
    // silently continuing on another device.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, id.c_str(), &attr, flags) < 0) {
      return Error("audio capture failed: " + connection_.lastError());
    }
    const bool settled = connection_.runUntil(
        [this] {
          const pa_stream_state_t state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        Clock::now() + kServerTimeout, {});
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return Error("audio capture failed: " + connection_.lastError());
    }
    return Status::success();
  }

  AudioFormat format() const override { return format_; }

  Status nextPacket(std::vector<std::uint8_t>& packet, std::chrono::milliseconds wait,
                    std::stop_token stop) override {
    packet.clear();
    const auto deadline = Clock::now() + wait;
    std::optional<std::string> failure;
    connection_.runUntil(
        [&] {
          failure = drain();
          return failure || pending_.size() >= packetBytes_;
        },
        deadline, stop);
    if (!failure) failure = brokenReason();
    if (failure) return Error(*failure);
    if (pending_.size() >= packetBytes_) {
      packet.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(packetBytes_));
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(packetBytes_));
    }
    return Status::success();
  }

 private:
  // Why the capture cannot go on, if it cannot.
  std::optional<std::string> brokenReason() const {
    if (!connection_.alive()) return "audio server connection lost: " + connection_.lastError();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      return "audio device lost: " + connection_.lastError();
    }
    return std::nullopt;
  }

  // Moves what the server delivered into pending_.
  std::optional<std::string> drain() {
    if (auto reason = brokenReason()) return reason;
    while (pa_stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream_, &data, &size) < 0) {
        return "audio capture failed: " + connection_.lastError();
      }
      if (size == 0) break;
      // A hole (data missing in the server's buffer) has a size but no data: skipped.
      if (data) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        pending_.insert(pending_.end(), bytes, bytes + size);
      }
      pa_stream_drop(stream_);
    }
    const std::size_t limit = kMaxPendingPackets * packetBytes_;
    if (pending_.size() > limit) {
      const std::size_t excess = (pending_.size() - limit + packetBytes_ - 1) / packetBytes_;
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(excess * packetBytes_));
    }
    return std::nullopt;
  }

  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  AudioFormat format_;
  std::size_t packetBytes_ = 0;
  std::vector<std::uint8_t> pending_;  // received bytes not yet handed out
};

class PulseAudioLayer final : public AudioLayer {
 public:
  Result<AudioEndpoints> endpoints() override {
    PulseConnection connection;
    if (Status connected = connection.connect(); !connected) return Error(connected.error());
    Listing listing;
    pa_context* context = connection.context();
    if (!await(connection, pa_context_get_server_info(context, onServerInfo, &listing)) ||
        !await(connection, pa_context_get_sink_info_list(context, onSinkInfo, &listing)) ||
        !await(connection, pa_context_get_source_info_list(context, onSourceInfo, &listing))) {
      return Error("audio device listing failed: " + connection.lastError());
    }
    return endpointsOf(listing);
  }

  Result<std::unique_ptr<AudioCapture>> openCapture(const std::string& id) override {
    auto capture = std::make_unique<PulseCapture>();
    if (Status opened = capture->open(id); !opened) return Error(opened.error());
    return std::unique_ptr<AudioCapture>(std::move(capture));
  }
};

}  // namespace

std::unique_ptr<AudioLayer> CreateAudioLayer() {
  return std::make_unique<PulseAudioLayer>();
}

}  // namespace parlune
