#pragma once
// The host's sound: the devices the settings name, the capture of the chosen one and
// its conversion into the 20 ms PCMU packets of the session's audio track. The App's
// bound methods and start/stop (src/session/audio_api.cpp) are built on these.

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "session/audio_types.h"

namespace parlune {

// The device names (descriptions) of the inputs and outputs, without "Default". An error
// when there is no audio layer or its server cannot be reached.
Result<AudioDevicesList> getAudioDevices(AudioLayer* layer);

// The device a setting names. Empty or "Default" (any case) is the default device of the
// flow (the default source for input, the default output's monitor otherwise); else the
// first device of the flow whose name matches exactly; else, as for a device that was
// unplugged, the default. An error only when the default is needed and there is none.
Result<AudioEndpoint> findDeviceByName(const AudioEndpoints& endpoints, const std::string& name,
                                       bool isInput);

using PcmuConsumer = std::function<void(std::span<const std::uint8_t> pcmu)>;

// Captures the named device until `stop` is requested (success) or the device or server
// fails (the error): each packet is converted with processAudioSamples and a non-empty
// result handed to `consumer`, on the calling thread.
Status captureAudioLoop(std::stop_token stop, AudioLayer* layer, const std::string& deviceName,
                        bool isInput, const PcmuConsumer& consumer);

// Collects converted bytes and writes them to the track as 20 ms packets of 160 bytes
// (8 kHz, one byte a sample). Bytes short of a whole packet wait for the next write.
class PcmuPacketWriter {
 public:
  static constexpr std::size_t kPacketBytes = 160;
  static constexpr std::chrono::milliseconds kPacketDuration{20};

  explicit PcmuPacketWriter(std::shared_ptr<AudioTrackSink> track) : track_(std::move(track)) {}
  void write(std::span<const std::uint8_t> pcmu);

 private:
  std::shared_ptr<AudioTrackSink> track_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace parlune
