/*
 * Checks how a browser's key and code strings become Windows virtual-key codes. The lookup tries
 * the physical code in a table first and falls back on the key text when that names a letter or
 * digit; if neither works, the error quotes both strings. One test guards the table itself, and
 * two parameterized suites cover the accepted and the rejected pairs.
 */
#include "session/key_table.h"

#include <gtest/gtest.h>

#include <set>

namespace parlune {
namespace {

// The set drops repeats, so equal counts prove the values distinct. A new entry changes both
// numbers, and one that reuses a value, as the keypad's Enter would with 0x0D, breaks the second
// check.
TEST(KeyTable, Has103EntriesWithDistinctValues) {
  const auto& table = keyTable();
  EXPECT_EQ(table.size(), 103u);
  std::set<std::uint16_t> values;
  for (const auto& [code, value] : table) values.insert(value);
  EXPECT_EQ(values.size(), 103u);  // no two codes press the same key
}

// An empty code tests the fallback on key, and an empty key shows that the code is enough by
// itself.
struct KeyCase {
  const char* key;
  const char* code;
  std::uint16_t expected;
};

class VirtualKeyFor : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VirtualKeyFor, MapsCodeFirstThenLetterOrDigitKey) {
  auto vk = virtualKeyFor(GetParam().key, GetParam().code);
  // ASSERT, because value() is read next and there is none after a failure.
  ASSERT_TRUE(vk.ok()) << vk.error();
  EXPECT_EQ(vk.value(), GetParam().expected);
}

// Letters and digits have the value of their ASCII capital or digit: Q is 0x51 and 1 is 0x31. "@"
// with KeyQ still gives 0x51, whatever the layout prints on that key. IntlBackslash is not in the
// table, so there the key "a" decides and gives 0x41. Left and right Shift, Control, Alt and Meta
// have values of their own.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualKeyFor,
    ::testing::Values(
        KeyCase{"q", "KeyQ", 0x51}, KeyCase{"@", "KeyQ", 0x51},  // the physical key wins
        KeyCase{"", "KeyZ", 0x5A}, KeyCase{"!", "Digit1", 0x31}, KeyCase{"", "Digit0", 0x30},
        KeyCase{"x", "", 0x58}, KeyCase{"X", "", 0x58}, KeyCase{"7", "", 0x37},
        KeyCase{"\xC4\xB1", "", 0x49},  // Turkish dotless i upper-cases to I
        KeyCase{"a", "IntlBackslash", 0x41}, KeyCase{"Enter", "Enter", 0x0D},
        KeyCase{"", "Backspace", 0x08}, KeyCase{"", "Tab", 0x09}, KeyCase{"", "Pause", 0x13},
        KeyCase{"", "CapsLock", 0x14}, KeyCase{"", "Escape", 0x1B}, KeyCase{" ", "Space", 0x20},
        KeyCase{"", "PageUp", 0x21}, KeyCase{"", "PageDown", 0x22}, KeyCase{"", "End", 0x23},
        KeyCase{"", "Home", 0x24}, KeyCase{"", "ArrowLeft", 0x25}, KeyCase{"", "ArrowUp", 0x26},
        KeyCase{"", "ArrowRight", 0x27}, KeyCase{"", "ArrowDown", 0x28},
        KeyCase{"", "PrintScreen", 0x2C}, KeyCase{"", "Insert", 0x2D}, KeyCase{"", "Delete", 0x2E},
        KeyCase{"", "ShiftLeft", 0xA0}, KeyCase{"", "ShiftRight", 0xA1},
        KeyCase{"", "ControlLeft", 0xA2}, KeyCase{"", "ControlRight", 0xA3},
        KeyCase{"", "AltLeft", 0xA4}, KeyCase{"", "AltRight", 0xA5}, KeyCase{"", "MetaLeft", 0x5B},
        KeyCase{"", "MetaRight", 0x5C}, KeyCase{"", "ContextMenu", 0x5D},
        KeyCase{"", "Numpad0", 0x60}, KeyCase{"", "Numpad9", 0x69},
        KeyCase{"", "NumpadMultiply", 0x6A}, KeyCase{"", "NumpadAdd", 0x6B},
        KeyCase{"", "NumpadSubtract", 0x6D}, KeyCase{"", "NumpadDecimal", 0x6E},
        KeyCase{"", "NumpadDivide", 0x6F}, KeyCase{"", "NumLock", 0x90},
        KeyCase{"", "ScrollLock", 0x91}, KeyCase{"", "F1", 0x70}, KeyCase{"", "F5", 0x74},
        KeyCase{"", "F12", 0x7B}, KeyCase{"", "Semicolon", 0xBA}, KeyCase{"", "Equal", 0xBB},
        KeyCase{"", "Comma", 0xBC}, KeyCase{"", "Minus", 0xBD}, KeyCase{"", "Period", 0xBE},
        KeyCase{"", "Slash", 0xBF}, KeyCase{"", "Backquote", 0xC0},
        KeyCase{"", "BracketLeft", 0xDB}, KeyCase{"", "Backslash", 0xDC},
        KeyCase{"", "BracketRight", 0xDD}, KeyCase{"", "Quote", 0xDE}));

// The error is compared as a whole, so its wording is fixed by these cases.
struct UnsupportedCase {
  const char* key;
  const char* code;
  const char* error;
};

class VirtualKeyForRejects : public ::testing::TestWithParam<UnsupportedCase> {};

TEST_P(VirtualKeyForRejects, WithBothStringsQuoted) {
  auto vk = virtualKeyFor(GetParam().key, GetParam().code);
  ASSERT_FALSE(vk.ok());
  EXPECT_EQ(vk.error(), GetParam().error);
}

// "Enter" and "ab" are longer than one character, so they cannot serve as a fallback, and "é" has
// no capital among A to Z. Codes are matched with case, so "keya" is unknown. In the last case a
// real tab and quote go in and come out escaped as \t and \", while the bytes of "é" stay as they
// are.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualKeyForRejects,
    ::testing::Values(
        UnsupportedCase{"Enter", "NumpadEnter",
                        R"(unsupported key: code="NumpadEnter" key="Enter")"},
        UnsupportedCase{"", "", R"(unsupported key: code="" key="")"},
        UnsupportedCase{"\xC3\xA9", "", "unsupported key: code=\"\" key=\"\xC3\xA9\""},
        UnsupportedCase{"ab", "keya", R"(unsupported key: code="keya" key="ab")"},
        UnsupportedCase{"\"", "Quote\t", R"(unsupported key: code="Quote\t" key="\"")"}));

}  // namespace
}  // namespace parlune
