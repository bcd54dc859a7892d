/*
 * Translates the viewer's key codes into XKB key names through one fixed table. The pairs are
 * written in keyboard order in a constant array, and the first lookup copies them into a map
 * sorted by code, which later lookups share and nothing changes. Names shorter than four letters,
 * such as "UP", stand without padding, the same form readKeycodesByName gives the names it reads
 * from the server, so the two can be compared directly.
 */
#include "platform/linux/xkb_key_names.h"

#include <iterator>
#include <utility>

namespace parlune {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// UI Events `code` -> XKB key name, row by row as the keys sit on a PC keyboard. The
// letter keys are named by the letter a US layout prints on them, XKB by row and column:
// row E holds the digits, D starts with Q, C with A, B with Z.
// clang-format off
constexpr Entry kEntries[] = {
    {"Escape", "ESC"},
    {"F1", "FK01"}, {"F2", "FK02"}, {"F3", "FK03"}, {"F4", "FK04"}, {"F5", "FK05"},
    {"F6", "FK06"}, {"F7", "FK07"}, {"F8", "FK08"}, {"F9", "FK09"}, {"F10", "FK10"},
    {"F11", "FK11"}, {"F12", "FK12"}, {"F13", "FK13"}, {"F14", "FK14"}, {"F15", "FK15"},
    {"F16", "FK16"}, {"F17", "FK17"}, {"F18", "FK18"}, {"F19", "FK19"}, {"F20", "FK20"},
    {"F21", "FK21"}, {"F22", "FK22"}, {"F23", "FK23"}, {"F24", "FK24"},
    {"PrintScreen", "PRSC"}, {"ScrollLock", "SCLK"}, {"Pause", "PAUS"},

    {"Backquote", "TLDE"},
    {"Digit1", "AE01"}, {"Digit2", "AE02"}, {"Digit3", "AE03"}, {"Digit4", "AE04"},
    {"Digit5", "AE05"}, {"Digit6", "AE06"}, {"Digit7", "AE07"}, {"Digit8", "AE08"},
    {"Digit9", "AE09"}, {"Digit0", "AE10"}, {"Minus", "AE11"}, {"Equal", "AE12"},
    {"IntlYen", "AE13"}, {"Backspace", "BKSP"},

    {"Tab", "TAB"},
    {"KeyQ", "AD01"}, {"KeyW", "AD02"}, {"KeyE", "AD03"}, {"KeyR", "AD04"}, {"KeyT", "AD05"},
    {"KeyY", "AD06"}, {"KeyU", "AD07"}, {"KeyI", "AD08"}, {"KeyO", "AD09"}, {"KeyP", "AD10"},
    {"BracketLeft", "AD11"}, {"BracketRight", "AD12"}, {"Backslash", "BKSL"},

    {"CapsLock", "CAPS"},
    {"KeyA", "AC01"}, {"KeyS", "AC02"}, {"KeyD", "AC03"}, {"KeyF", "AC04"}, {"KeyG", "AC05"},
    {"KeyH", "AC06"}, {"KeyJ", "AC07"}, {"KeyK", "AC08"}, {"KeyL", "AC09"},
    {"Semicolon", "AC10"}, {"Quote", "AC11"}, {"Enter", "RTRN"},

    {"ShiftLeft", "LFSH"}, {"IntlBackslash", "LSGT"},
    {"KeyZ", "AB01"}, {"KeyX", "AB02"}, {"KeyC", "AB03"}, {"KeyV", "AB04"}, {"KeyB", "AB05"},
    {"KeyN", "AB06"}, {"KeyM", "AB07"}, {"Comma", "AB08"}, {"Period", "AB09"},
    {"Slash", "AB10"}, {"IntlRo", "AB11"}, {"ShiftRight", "RTSH"},

    {"ControlLeft", "LCTL"}, {"MetaLeft", "LWIN"}, {"AltLeft", "LALT"},
    {"NonConvert", "MUHE"}, {"Space", "SPCE"}, {"Convert", "HENK"}, {"KanaMode", "HKTG"},
    {"AltRight", "RALT"}, {"MetaRight", "RWIN"}, {"ContextMenu", "COMP"},
    {"ControlRight", "RCTL"}, {"Lang1", "HNGL"}, {"Lang2", "HJCV"},

    {"Insert", "INS"}, {"Home", "HOME"}, {"PageUp", "PGUP"},
    {"Delete", "DELE"}, {"End", "END"}, {"PageDown", "PGDN"},
    {"ArrowUp", "UP"}, {"ArrowLeft", "LEFT"}, {"ArrowDown", "DOWN"}, {"ArrowRight", "RGHT"},

    {"NumLock", "NMLK"}, {"NumpadDivide", "KPDV"}, {"NumpadMultiply", "KPMU"},
    {"NumpadSubtract", "KPSU"}, {"Numpad7", "KP7"}, {"Numpad8", "KP8"}, {"Numpad9", "KP9"},
    {"NumpadAdd", "KPAD"}, {"Numpad4", "KP4"}, {"Numpad5", "KP5"}, {"Numpad6", "KP6"},
    {"Numpad1", "KP1"}, {"Numpad2", "KP2"}, {"Numpad3", "KP3"}, {"NumpadEnter", "KPEN"},
    {"Numpad0", "KP0"}, {"NumpadDecimal", "KPDL"}, {"NumpadEqual", "KPEQ"},
    {"NumpadComma", "KPCO"},
};
// clang-format on

}  // namespace

// The reference stays valid until the program's static objects are destroyed. Iteration follows
// the codes' alphabetical order, not the rows of the array: "AltLeft" comes before "Escape".
const std::map<std::string_view, std::string_view, std::less<>>& xkbKeyNames() {
  // Built once, on the first call; the language makes threads that arrive meanwhile wait for it.
  // The map holds views of string literals, so no text is copied. It keeps one entry per code, so
  // a code listed twice in the array would lose one of its names without an error.
  static const std::map<std::string_view, std::string_view, std::less<>> table(std::begin(kEntries),
                                                                               std::end(kEntries));
  return table;
}

// The match is exact and case-sensitive: "Digit0" gives "AE10", while "digit0" or an empty code
// gives nothing.
std::optional<std::string_view> xkbKeyNameFor(std::string_view code) {
  // Bound by reference, since a plain auto would copy the whole map on every lookup.
  const auto& table = xkbKeyNames();
  // The returned view points at a literal, not into the caller's code, so it may outlive that
  // argument.
  if (const auto found = table.find(code); found != table.end()) return found->second;
  return std::nullopt;
}

}  // namespace parlune
