#pragma once
// The records of the host's sound that the application object and the user interface
// share: the device lists and the track the sound goes to.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace parlune {

// The devices the settings dialog offers; both lists start with "Default".
struct AudioDevicesList {
  std::vector<std::string> Input;   // JSON "input"
  std::vector<std::string> Output;  // JSON "output"
  bool operator==(const AudioDevicesList&) const = default;
};

void to_json(Json& j, const AudioDevicesList& list);

// Where the host's sound goes: the current service peer's PCMU track (8 kHz, mono).
class AudioTrackSink {
 public:
  virtual ~AudioTrackSink() = default;
  // One sample of PCMU bytes lasting `duration`. Called from the capture task only.
  virtual Status writeSample(std::span<const std::uint8_t> pcmu,
                             std::chrono::microseconds duration) = 0;
};

}  // namespace parlune
