#pragma once
// Remote input made real on the host's desktop: one RemoteInputMessage becomes a pointer
// move, a button, a wheel notch or a key on the display being shared.

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/display.h"
#include "platform/input.h"
#include "session/remote_input_message.h"

namespace parlune {

// One notch of the wheel in the units the viewer's delta is scaled by.
inline constexpr int kWheelNotch = 120;

class InputInjector {
 public:
  // Either layer may be missing (a process without a desktop); every event then fails.
  InputInjector(DisplayLayer* displays, InputLayer* input) : displays_(displays), input_(input) {}

  // Performs the event on the display with that index (an index outside the active
  // displays means display 0). Pointer events move the pointer first and press, release
  // or scroll only when the move succeeded.
  Status inject(int displayIndex, const RemoteInputMessage& message);

  // x and y run from 0 to 1 across and down the display and are clamped to that range.
  Status movePointer(int displayIndex, double x, double y);
  Status sendMouseButton(const std::string& button, bool down);
  // One notch at most per message, whatever the delta; 0 does nothing.
  Status sendMouseWheel(std::int64_t delta);
  Status sendKey(bool down, const std::string& key, const std::string& code);

 private:
  DisplayLayer* displays_;
  InputLayer* input_;
};

}  // namespace parlune
