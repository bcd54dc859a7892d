#pragma once
// The key identity of remote input: a UI Events `code` (or, failing that, a letter or
// digit `key`) is turned into a Windows virtual-key code, which stays the identity of the
// key on every platform; the platform's input layer maps it to what its system presses.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

// UI Events `code` -> virtual-key code: 67 named keys and 36 generated letters and digits.
const std::map<std::string, std::uint16_t, std::less<>>& keyTable();

// The code's table entry; else the one-character key, upper-cased, when it is A-Z or 0-9;
// else "unsupported key: code=%q key=%q".
Result<std::uint16_t> virtualKeyFor(std::string_view key, std::string_view code);

}  // namespace parlune
