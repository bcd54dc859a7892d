#pragma once
// Synthetic pointer and keyboard input on the host's desktop. Coordinates are pixels of
// the virtual desktop (the space of DisplayLayer's bounds). Keys are named by their
// position (a UI Events `code`), so the host's layout decides what they type, or, where
// no position is known, by Windows virtual-key codes, the key identity of older viewers.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace parlune {

enum class MouseButton { Left, Middle, Right };

class InputLayer {
 public:
  virtual ~InputLayer() = default;
  // Puts the pointer on the pixel.
  virtual Status setCursorPos(int x, int y) = 0;
  // The fallback move when setCursorPos fails: a position in 0..65535 across and down
  // the whole desktop, the way absolute pointer events address the screen.
  virtual Status moveAbsolute(int normalizedX, int normalizedY) = 0;
  virtual Status sendButton(MouseButton button, bool down) = 0;
  // One wheel notch per unit: positive turns the wheel away from the user (scrolls up),
  // negative toward the user (scrolls down).
  virtual Status sendWheel(int notches) = 0;
  // Presses or releases the key. A key the keyboard cannot produce is an error; no other
  // key is pressed in its place.
  virtual Status sendKey(std::uint16_t virtualKey, bool down) = 0;
  // Presses or releases the key at the position a UI Events `code` names ("KeyA",
  // "Semicolon", "IntlBackslash"), as a keyboard plugged into the host would: the host's
  // layout and the modifiers held decide the character. False, with nothing pressed, when
  // the code names no position or the keyboard has no key there that carries a symbol.
  // A release goes to the key the code's press went to: false when it was not pressed here.
  virtual Result<bool> sendKeyAt(std::string_view code, bool down) = 0;
};

// XTest on the X display named by $DISPLAY (opened at first use).
std::unique_ptr<InputLayer> CreateInputLayer();

}  // namespace parlune
