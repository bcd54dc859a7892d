// Synthetic input through the XTest extension. A key position (UI Events `code`) becomes
// the keycode the server names that position by (its XKB key name), so the host's layout
// decides the character. A virtual key, for keys without a position, becomes the keysym
// that key carries on a US keyboard, then the keycode that produces that keysym in the
// server's current keymap. Either way the keycode is what a real keyboard would send, so
// applications see an ordinary key event.

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/go_format.h"
#include "platform/input.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/xkb_key_names.h"
#include "platform/linux/xkb_keycodes_x11.h"

// Xlib last: it defines Status as a macro, which would hide ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace parlune {
namespace {

// Virtual-key code -> keysym, for every key remote input can name.
const std::map<std::uint16_t, KeySym>& keysymTable() {
  static const auto table = [] {
    // clang-format off
    std::map<std::uint16_t, KeySym> t = {
        {0x08, XK_BackSpace}, {0x09, XK_Tab},       {0x0D, XK_Return},      {0x13, XK_Pause},
        {0x14, XK_Caps_Lock}, {0x1B, XK_Escape},    {0x20, XK_space},       {0x21, XK_Prior},
        {0x22, XK_Next},      {0x23, XK_End},       {0x24, XK_Home},        {0x25, XK_Left},
        {0x26, XK_Up},        {0x27, XK_Right},     {0x28, XK_Down},        {0x2C, XK_Print},
        {0x2D, XK_Insert},    {0x2E, XK_Delete},    {0x5B, XK_Super_L},     {0x5C, XK_Super_R},
        {0x5D, XK_Menu},      {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},    {0x6D, XK_KP_Subtract},
        {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide}, {0x90, XK_Num_Lock},   {0x91, XK_Scroll_Lock},
        {0xA0, XK_Shift_L},   {0xA1, XK_Shift_R},   {0xA2, XK_Control_L},   {0xA3, XK_Control_R},
        {0xA4, XK_Alt_L},     {0xA5, XK_Alt_R},     {0xBA, XK_semicolon},   {0xBB, XK_equal},
        {0xBC, XK_comma},     {0xBD, XK_minus},     {0xBE, XK_period},      {0xBF, XK_slash},
        {0xC0, XK_grave},     {0xDB, XK_bracketleft}, {0xDC, XK_backslash}, {0xDD, XK_bracketright},
        {0xDE, XK_apostrophe}};
    // clang-format on
    for (int i = 0; i < 10; ++i) {
      t[static_cast<std::uint16_t>(0x30 + i)] = XK_0 + i;
      t[static_cast<std::uint16_t>(0x60 + i)] = XK_KP_0 + i;
    }
    for (int i = 0; i < 26; ++i) t[static_cast<std::uint16_t>(0x41 + i)] = XK_a + i;
    for (int i = 0; i < 12; ++i) t[static_cast<std::uint16_t>(0x70 + i)] = XK_F1 + i;
    return t;
  }();
  return table;
}

// Symbols a key carries in some layouts instead of its US one.
const std::map<std::uint16_t, KeySym> kAlternativeKeysyms = {
    {0xA5, XK_ISO_Level3_Shift},  // right Alt as AltGr
    {0x5B, XK_Meta_L},            // the Windows keys on keymaps without Super
    {0x5C, XK_Meta_R}};

// Virtual keys are written as Windows documents them: 0x5D.
std::string hex(std::uint16_t virtualKey) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", virtualKey);
  return text;
}

bool isKeypadKeysym(KeySym keysym) {
  return keysym >= XK_KP_Space && keysym <= XK_KP_9;
}

class X11InputLayer final : public InputLayer {
 public:
  Status setCursorPos(int x, int y) override {
    std::lock_guard lock(mu_);
    auto display = connection();
    if (!display.ok()) return Error(display.error());
    if (!hasXTest_) return Error("XTest extension unavailable");
    x11::ErrorTrap trap(*display);
    XTestFakeMotionEvent(*display, DefaultScreen(*display), x, y, CurrentTime);
    return finish(trap, "pointer move");
  }

  Status moveAbsolute(int normalizedX, int normalizedY) override {
    std::lock_guard lock(mu_);
    auto display = connection();
    if (!display.ok()) return Error(display.error());
    const int width = DisplayWidth(*display, DefaultScreen(*display));
    const int height = DisplayHeight(*display, DefaultScreen(*display));
    const auto scale = [](int value, int size) {
      return static_cast<int>(static_cast<long long>(value) * (size - 1) / 65535);
    };
    x11::ErrorTrap trap(*display);
    XWarpPointer(*display, None, DefaultRootWindow(*display), 0, 0, 0, 0, scale(normalizedX, width),
                 scale(normalizedY, height));
    return finish(trap, "pointer warp");
  }

  Status sendButton(MouseButton button, bool down) override {
    const unsigned number = button == MouseButton::Left ? 1 : button == MouseButton::Middle ? 2 : 3;
    std::lock_guard lock(mu_);
    return pressButton(number, down);
  }

  Status sendWheel(int notches) override {
    // X reports wheel notches as presses of buttons 4 (up) and 5 (down).
    const unsigned number = notches > 0 ? 4 : 5;
    std::lock_guard lock(mu_);
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
      if (Status s = pressButton(number, true); !s.ok()) return s;
      if (Status s = pressButton(number, false); !s.ok()) return s;
    }
    return Status::success();
  }

  Status sendKey(std::uint16_t virtualKey, bool down) override {
    const auto found = keysymTable().find(virtualKey);
    if (found == keysymTable().end()) {
      return Error(goFormat("virtual key %s has no X keysym", hex(virtualKey)));
    }
    std::lock_guard lock(mu_);
    auto display = connection();
    if (!display.ok()) return Error(display.error());
    if (!hasXTest_) return Error("XTest extension unavailable");
    KeyCode keycode = findKeycode(*display, found->second);
    if (keycode == 0) {
      // Where the right Alt key is AltGr (Turkish, German and most European layouts),
      // it carries the third-level shift instead, as the same key does on Windows.
      const auto alternative = kAlternativeKeysyms.find(virtualKey);
      if (alternative != kAlternativeKeysyms.end()) {
        keycode = findKeycode(*display, alternative->second);
      }
    }
    if (keycode == 0) {
      return Error(goFormat("virtual key %s (%s) has no key in the current X keymap",
                            hex(virtualKey), XKeysymToString(found->second)));
    }
    return pressKey(*display, keycode, down);
  }

  Result<bool> sendKeyAt(std::string_view code, bool down) override {
    const auto name = xkbKeyNameFor(code);
    if (!name) return false;
    std::lock_guard lock(mu_);
    auto display = connection();
    if (!display.ok()) return Error(display.error());
    if (!hasXTest_) return Error("XTest extension unavailable");
    if (!down) return releasePressedAt(*display, code);
    if (!hasXkb_) return false;  // no key names to find the position by
    if (!keycodesByName_) keycodesByName_ = x11::readKeycodesByName(*display);
    const auto found = keycodesByName_->find(*name);
    if (found == keycodesByName_->end()) return false;
    const KeyCode keycode = found->second;
    // A key the layout leaves empty types nothing: the virtual key may still find the
    // symbol elsewhere.
    if (XkbKeycodeToKeysym(*display, keycode, 0, 0) == NoSymbol) return false;
    Status pressed = pressKey(*display, keycode, true);
    if (!pressed.ok()) return Error(pressed.error());
    pressedAtPosition_.insert_or_assign(std::string(code), keycode);
    return true;
  }

 private:
  // Opens the connection at first use, and again after the server went away.
  Result<::Display*> connection() {
    if (connection_ && connection_->lost()) connection_.reset();
    if (!connection_) {
      keycodesByName_.reset();
      pressedAtPosition_.clear();  // a new server holds no key of ours
      connection_ = x11::Connection::open();
      if (!connection_) return Error("X display unavailable");
      int event = 0, error = 0, major = 0, minor = 0;
      hasXTest_ = XTestQueryExtension(connection_->get(), &event, &error, &major, &minor);
      int opcode = 0;
      major = XkbMajorVersion, minor = XkbMinorVersion;
      hasXkb_ = XkbQueryExtension(connection_->get(), &opcode, &event, &error, &major, &minor);
    }
    // Keymap changes arrive as events; reading them keeps Xlib's copy of the keymap current.
    ::Display* display = connection_->get();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        keycodesByName_.reset();  // a new keymap may bring other keycodes
      }
    }
    return display;
  }

  // A release goes to the keycode its press went to, even after a keymap change; a key
  // that was pressed by its virtual key (or not at all) is released that way instead.
  Result<bool> releasePressedAt(::Display* display, std::string_view code) {
    const auto held = pressedAtPosition_.find(code);
    if (held == pressedAtPosition_.end()) return false;
    const KeyCode keycode = held->second;
    pressedAtPosition_.erase(held);
    Status released = pressKey(display, keycode, false);
    if (!released.ok()) return Error(released.error());
    return true;
  }

  Status pressKey(::Display* display, KeyCode keycode, bool down) {
    x11::ErrorTrap trap(display);
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    return finish(trap, "key event");
  }

  Status pressButton(unsigned number, bool down) {
    auto display = connection();
    if (!display.ok()) return Error(display.error());
    if (!hasXTest_) return Error("XTest extension unavailable");
    x11::ErrorTrap trap(*display);
    XTestFakeButtonEvent(*display, number, down ? True : False, CurrentTime);
    return finish(trap, "button event");
  }

  // Waits until the server handled the event, so it is in order with other clients' view
  // of the desktop, and turns an error or a lost connection into the result.
  Status finish(x11::ErrorTrap& trap, const char* what) {
    const std::string error = trap.sync();
    if (connection_->lost()) return Error(goFormat("%s failed: X connection lost", what));
    if (!error.empty()) return Error(goFormat("%s failed: %s", what, error));
    return Status::success();
  }

  KeyCode findKeycode(::Display* display, KeySym keysym) const {
    return hasXkb_ ? keycodeFor(display, keysym) : XKeysymToKeycode(display, keysym);
  }

  // The keycode whose unshifted symbol is the keysym. Keypad digits and the decimal point
  // sit on the second level of their keys (NumLock selects it), so a keypad keysym may be
  // found there as well. A keysym only reachable with other modifiers has no keycode here:
  // pressing that key alone would give a different symbol.
  static KeyCode keycodeFor(::Display* display, KeySym keysym) {
    int minimum = 0, maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    const int levels = isKeypadKeysym(keysym) ? 2 : 1;
    for (int level = 0; level < levels; ++level) {
      for (int code = minimum; code <= maximum; ++code) {
        if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, level) == keysym) {
          return static_cast<KeyCode>(code);
        }
      }
    }
    return 0;
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> connection_;  // guarded by mu_
  bool hasXTest_ = false;                        // guarded by mu_
  bool hasXkb_ = false;                          // guarded by mu_
  // Read at the first key by position, again after a keymap change.
  std::optional<std::map<std::string, unsigned char, std::less<>>>
      keycodesByName_;  // guarded by mu_
  // Keys down by position: code -> the keycode pressed.
  std::map<std::string, KeyCode, std::less<>> pressedAtPosition_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<InputLayer> CreateInputLayer() {
  return std::make_unique<X11InputLayer>();
}

}  // namespace parlune
