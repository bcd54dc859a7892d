#pragma once
// The machine's sound devices and their capture. Devices are shown to users by their
// descriptions ("Built-in Audio Analog Stereo"); captures are opened by the id the
// listing gives. An output device is captured through its monitor (what it plays).

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

struct AudioEndpoint {
  std::string id;    // what openCapture takes: a source, or for an output its monitor source
  std::string name;  // the description users see
  bool operator==(const AudioEndpoint&) const = default;
};

// One snapshot of the devices, in the order the system lists them.
struct AudioEndpoints {
  std::vector<AudioEndpoint> inputs;   // sources that are not monitors of an output
  std::vector<AudioEndpoint> outputs;  // sinks, with their monitor as id
  std::string defaultInputId;          // the default source; empty when there is none
  std::string defaultOutputId;         // the default sink's monitor; empty when there is none
};

// The sample layout of a capture's packets: interleaved frames of `channels` samples,
// float32 (bitsPerSample 32) or signed 16-bit (16), native byte order.
struct AudioFormat {
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  bool operator==(const AudioFormat&) const = default;
};

// A running capture. Used by one thread at a time; closed when destroyed.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  virtual AudioFormat format() const = 0;
  // Waits up to `wait` (less when `stop` is requested) for the next packet of 10 ms of
  // frames (sampleRate / 100 frames) and puts it into `packet`, which is left empty when
  // none came. An error means the capture is over: the device went away or the sound
  // server stopped.
  virtual Status nextPacket(std::vector<std::uint8_t>& packet, std::chrono::milliseconds wait,
                            std::stop_token stop) = 0;
};

class AudioLayer {
 public:
  virtual ~AudioLayer() = default;
  // An error when the sound server cannot be reached. Thread-safe.
  virtual Result<AudioEndpoints> endpoints() = 0;
  // Starts capturing the device with that id in its own rate and channel count: float32
  // samples, or 16-bit ones when that is what the device has. Thread-safe.
  virtual Result<std::unique_ptr<AudioCapture>> openCapture(const std::string& id) = 0;
};

// PulseAudio (and PipeWire through pipewire-pulse), the server the environment names.
std::unique_ptr<AudioLayer> CreateAudioLayer();

}  // namespace parlune
