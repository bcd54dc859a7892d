// The host's sound: device listing and choice, the capture loop, and the App's audio
// settings and start/stop. The capture runs on a task of its own; the App lock guards
// the flags, and events are emitted after it is released.

#include "session/audio_api.h"

#include <atomic>
#include <future>
#include <thread>

#include "app/app.h"
#include "core/logging.h"
#include "core/text.h"
#include "session/pcmu.h"

namespace parlune {

void to_json(Json& j, const AudioDevicesList& list) {
  j = Json::object();
  j["input"] = list.Input;
  j["output"] = list.Output;
}

Result<AudioDevicesList> getAudioDevices(AudioLayer* layer) {
  if (!layer) return Error("audio is not available on this system");
  auto endpoints = layer->endpoints();
  if (!endpoints.ok()) return Error(endpoints.error());
  AudioDevicesList list;
  for (const AudioEndpoint& input : endpoints->inputs) list.Input.push_back(input.name);
  for (const AudioEndpoint& output : endpoints->outputs) list.Output.push_back(output.name);
  return list;
}

Result<AudioEndpoint> findDeviceByName(const AudioEndpoints& endpoints, const std::string& name,
                                       bool isInput) {
  const std::vector<AudioEndpoint>& flow = isInput ? endpoints.inputs : endpoints.outputs;
  if (!name.empty() && !equalsIgnoreCase(name, "Default")) {
    for (const AudioEndpoint& device : flow) {
      if (device.name == name) return device;
    }
  }
  const std::string& defaultId = isInput ? endpoints.defaultInputId : endpoints.defaultOutputId;
  if (defaultId.empty()) {
    return Error(isInput ? "no default audio input device" : "no default audio output device");
  }
  for (const AudioEndpoint& device : flow) {
    if (device.id == defaultId) return device;
  }
  return AudioEndpoint{defaultId, defaultId};
}

Status captureAudioLoop(std::stop_token stop, AudioLayer* layer, const std::string& deviceName,
                        bool isInput, const PcmuConsumer& consumer) {
  // How long one wait for a packet may last before the stop request is looked at again
  // (a stop request also ends the wait at once).
  constexpr std::chrono::milliseconds kTick{10};
  if (!layer) return Error("audio is not available on this system");
  auto endpoints = layer->endpoints();
  if (!endpoints.ok()) return Error(endpoints.error());
  auto device = findDeviceByName(endpoints.value(), deviceName, isInput);
  if (!device.ok()) return Error(device.error());
  auto opened = layer->openCapture(device->id);
  if (!opened.ok()) return Error(opened.error());
  AudioCapture& capture = *opened.value();
  const AudioFormat format = capture.format();
  logf("[Audio] Start loopback/input capture: Channels=%d, Rate=%d, Bits=%d", format.channels,
       format.sampleRate, format.bitsPerSample);

  std::vector<std::uint8_t> packet;
  while (!stop.stop_requested()) {
    if (Status got = capture.nextPacket(packet, kTick, stop); !got.ok()) return got;
    if (packet.empty()) continue;
    const std::vector<std::uint8_t> pcmu =
        processAudioSamples(packet, format.channels, format.sampleRate, format.bitsPerSample);
    if (!pcmu.empty()) consumer(pcmu);
  }
  return Status::success();
}

void PcmuPacketWriter::write(std::span<const std::uint8_t> pcmu) {
  pending_.insert(pending_.end(), pcmu.begin(), pcmu.end());
  std::size_t used = 0;
  while (pending_.size() - used >= kPacketBytes) {
    // A failed write (a track closing with its session) loses only that packet; the
    // session's end stops the capture.
    (void)track_->writeSample(std::span(pending_).subspan(used, kPacketBytes), kPacketDuration);
    used += kPacketBytes;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

// The capture tasks of one App. Finished tasks are joined when the next one starts; the
// rest are stopped and joined when the App goes.
class AudioCaptureTasks {
 public:
  AudioCaptureTasks() = default;
  AudioCaptureTasks(const AudioCaptureTasks&) = delete;
  AudioCaptureTasks& operator=(const AudioCaptureTasks&) = delete;
  ~AudioCaptureTasks() {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    for (Task& task : tasks) task.thread.request_stop();
    // The jthreads join as they are destroyed here.
  }

  // Starts `body` on a thread of its own; its stop source is the task's cancel handle.
  std::stop_source spawn(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mu_);
    std::erase_if(tasks_, [](const Task& task) { return task.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([body = std::move(body), done](std::stop_token stop) {
      body(stop);
      done->store(true);
    });
    std::stop_source source = thread.get_stop_source();
    tasks_.push_back({std::move(thread), std::move(done)});
    return source;
  }

 private:
  struct Task {
    std::jthread thread;
    // Set as the task's last step: joining it then waits for nothing.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Task> tasks_;  // guarded by mu_
};

namespace {

// The end of a capture task: the flags go off, unless the capture was stopped (or a new
// one started) meanwhile, which has already set them.
void finishAudioCapture(App& app, std::uint64_t serial) {
  ConnectionState copy;
  {
    std::lock_guard lock(app.mu);
    if (app.audioCaptureSerial != serial) return;
    ++app.audioCaptureSerial;
    app.audioCancel = nullptr;
    app.audioStreamingActive = false;
    app.state.AudioActive = false;
    copy = app.state;
  }
  app.emit("state:update", copy);
}

}  // namespace

Result<AudioDevicesList> App::GetAudioDevices() {
  auto found = getAudioDevices(platform().audio.get());
  if (!found.ok()) return found;
  AudioDevicesList list{{"Default"}, {"Default"}};
  list.Input.insert(list.Input.end(), found->Input.begin(), found->Input.end());
  list.Output.insert(list.Output.end(), found->Output.begin(), found->Output.end());
  return list;
}

Status App::SaveAudioSettings(bool disabled, const std::string& inputDevice,
                              const std::string& outputDevice, const std::string& source) {
  Status saved;
  {
    std::lock_guard lock(mu);
    devices.audioDisabled = disabled;
    devices.audioInputDevice = inputDevice;
    devices.audioOutputDevice = outputDevice;
    devices.audioSource = source;
    saved = persistDeviceDirectoryLocked();
  }
  if (disabled) stopAudioStream();
  return saved;
}

Json App::GetAudioSettings() {
  std::lock_guard lock(mu);
  return Json{{"disabled", devices.audioDisabled},
              {"inputDevice", devices.audioInputDevice},
              {"outputDevice", devices.audioOutputDevice},
              {"source", devices.audioSource}};
}

void App::ToggleAudioStream() {
  bool active = false;
  {
    std::lock_guard lock(mu);
    active = audioStreamingActive;
  }
  if (active) {
    stopAudioStream();
  } else {
    startAudioStream();
  }
}

bool App::isAudioCaptureEnabled() {
  std::lock_guard lock(mu);
  return !devices.audioDisabled;
}

void App::startAudioStream() {
  ConnectionState copy;
  // The capture task waits until the start has told the interface that sound is on, so
  // a capture that fails at once is always reported after it: the last word is "off".
  std::promise<void> announced;
  std::shared_future<void> startAnnounced = announced.get_future().share();
  {
    std::lock_guard lock(mu);
    if (audioStreamingActive || devices.audioDisabled) return;
    std::shared_ptr<AudioTrackSink> track = currentAudioTrack ? currentAudioTrack() : nullptr;
    if (!track) return;
    const bool isInput = devices.audioSource == "input";
    const std::string deviceName = isInput ? devices.audioInputDevice : devices.audioOutputDevice;
    const std::uint64_t serial = ++audioCaptureSerial;
    if (!audioTasks) audioTasks = std::make_shared<AudioCaptureTasks>();
    std::shared_ptr<AudioLayer> layer = platform().audio;
    std::stop_source cancel = audioTasks->spawn([this, serial, deviceName, isInput, track,
                                                 layer, startAnnounced](std::stop_token stop) {
      startAnnounced.wait();
      logLine("[Audio] Starting audio capture loop on device:", deviceName, "isInput:", isInput);
      PcmuPacketWriter writer(track);
      const Status result =
          captureAudioLoop(stop, layer.get(), deviceName, isInput,
                           [&writer](std::span<const std::uint8_t> pcmu) { writer.write(pcmu); });
      if (!result.ok()) logLine("[Audio] Capture loop error:", result.error());
      finishAudioCapture(*this, serial);
    });
    audioCancel = [cancel]() mutable { cancel.request_stop(); };
    audioStreamingActive = true;
    state.AudioActive = true;
    copy = state;
  }
  emit("state:update", copy);
  announced.set_value();
}

void App::stopAudioStream() {
  std::function<void()> cancel;
  ConnectionState copy;
  {
    std::lock_guard lock(mu);
    cancel = std::move(audioCancel);
    audioCancel = nullptr;
    audioStreamingActive = false;
    state.AudioActive = false;
    ++audioCaptureSerial;
    copy = state;
  }
  if (cancel) cancel();
  emit("state:update", copy);
}

}  // namespace parlune
