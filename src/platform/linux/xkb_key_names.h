#pragma once
// Where a key sits on the keyboard, in the X keyboard extension's terms: every keycode of
// an X server carries a four-letter name for its position ("AC01" is the key right of
// Caps Lock, "LSGT" the one between left Shift and Z on ISO keyboards), whatever symbol
// the layout puts on it and whatever keycode set the server uses. The viewer names keys
// by their UI Events `code`, which names positions too, so one table joins the two.

#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace parlune {

// Every position known here: UI Events `code` -> XKB key name.
const std::map<std::string_view, std::string_view, std::less<>>& xkbKeyNames();

// The XKB key name of the position a UI Events `code` names ("KeyA" -> "AC01",
// "IntlBackslash" -> "LSGT"); nothing for a code without a position on a standard
// keyboard (or one not known here).
std::optional<std::string_view> xkbKeyNameFor(std::string_view code);

}  // namespace parlune
