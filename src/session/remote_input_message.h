#pragma once
// One input event from the viewer, the JSON payload of an input message on the data
// channel and the body of the service's inject-input route.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace parlune {

struct RemoteInputMessage {
  std::string Type;    // "move", "down", "up", "wheel", "keyDown", "keyUp", "clipboard", "nav_*"
  double X = 0;        // 0 = left edge of the shown picture, 1 = right edge
  double Y = 0;        // 0 = top, 1 = bottom
  std::string Button;  // "left", "middle" or "right"
  std::int64_t Delta = 0;  // wheel steps: 1 scrolls down, -1 up
  std::string Key;         // UI Events `key`
  std::string Code;        // UI Events `code` (the physical key)
  std::string Text;        // clipboard text
  bool operator==(const RemoteInputMessage&) const = default;
};

// Reads the JSON text. Keys other than the eight fields are ignored, null leaves a field
// at zero; a value of the wrong type (a fractional or out-of-range delta among them) makes
// the whole message invalid. The error is the parser's own text.
Result<RemoteInputMessage> parseRemoteInputMessage(std::string_view json);

// Keys in field order; zero and empty fields are left out.
void to_json(Json& j, const RemoteInputMessage& message);

}  // namespace parlune
