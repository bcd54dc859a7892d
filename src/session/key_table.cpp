#include "session/key_table.h"

#include "core/go_format.h"
#include "core/text.h"

namespace parlune {
namespace {

// Two parallel tables keep names and values side by side in the order of the keyboard's
// groups: editing and navigation, modifiers, keypad, function keys, punctuation.
// clang-format off
constexpr const char* kNamedCodes[] = {
    "Backspace", "Tab", "Enter", "Pause", "CapsLock", "Escape", "Space", "PageUp", "PageDown",
    "End", "Home", "ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown", "PrintScreen", "Insert",
    "Delete",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft",
    "MetaRight", "ContextMenu",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadMultiply", "NumpadAdd", "NumpadSubtract", "NumpadDecimal",
    "NumpadDivide", "NumLock", "ScrollLock",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Semicolon", "Equal", "Comma", "Minus", "Period", "Slash", "Backquote", "BracketLeft",
    "Backslash", "BracketRight", "Quote"};

constexpr std::uint16_t kNamedValues[] = {
    0x08, 0x09, 0x0D, 0x13, 0x14, 0x1B, 0x20, 0x21, 0x22,
    0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2C, 0x2D,
    0x2E,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B,
    0x5C, 0x5D,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x6B, 0x6D, 0x6E,
    0x6F, 0x90, 0x91,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB,
    0xDC, 0xDD, 0xDE};

// clang-format on

static_assert(std::size(kNamedCodes) == 67 && std::size(kNamedValues) == 67);

std::map<std::string, std::uint16_t, std::less<>> buildKeyTable() {
  std::map<std::string, std::uint16_t, std::less<>> table;
  for (std::size_t i = 0; i < std::size(kNamedCodes); ++i) table[kNamedCodes[i]] = kNamedValues[i];
  // A letter's or digit's virtual key is its ASCII code.
  for (char c = 'A'; c <= 'Z'; ++c) table[std::string("Key") + c] = static_cast<std::uint16_t>(c);
  for (char c = '0'; c <= '9'; ++c) table[std::string("Digit") + c] = static_cast<std::uint16_t>(c);
  return table;
}

}  // namespace

const std::map<std::string, std::uint16_t, std::less<>>& keyTable() {
  static const auto table = buildKeyTable();
  return table;
}

Result<std::uint16_t> virtualKeyFor(std::string_view key, std::string_view code) {
  const auto& table = keyTable();
  if (const auto found = table.find(code); found != table.end()) return found->second;
  std::string upper = toUpperASCII(key);
  // Unicode upper-casing also turns two non-ASCII letters into ASCII ones: the dotless
  // i of Turkish keyboards and the long s.
  if (upper == "\u0131") upper = "I";
  if (upper == "\u017F") upper = "S";
  if (upper.size() == 1 &&
      ((upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9'))) {
    return static_cast<std::uint16_t>(upper[0]);
  }
  return Error(goFormat("unsupported key: code=%q key=%q", code, key));
}

}  // namespace parlune
