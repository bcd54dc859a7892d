#include "platform/linux/xkb_key_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "session/key_table.h"

namespace parlune {
namespace {

// The positions whose names a layout's symbols are written against: a wrong row or
// column here types a neighbour's character on every host.
TEST(XkbKeyNames, LettersDigitsAndPunctuationSitInTheirRowAndColumn) {
  const char* const rowD = "QWERTYUIOP";
  const char* const rowC = "ASDFGHJKL";
  const char* const rowB = "ZXCVBNM";
  const auto column = [](int i) { return (i < 9 ? "0" : "") + std::to_string(i + 1); };
  for (int i = 0; rowD[i]; ++i) {
    EXPECT_EQ(xkbKeyNameFor(std::string("Key") + rowD[i]), "AD" + column(i)) << rowD[i];
  }
  for (int i = 0; rowC[i]; ++i) {
    EXPECT_EQ(xkbKeyNameFor(std::string("Key") + rowC[i]), "AC" + column(i)) << rowC[i];
  }
  for (int i = 0; rowB[i]; ++i) {
    EXPECT_EQ(xkbKeyNameFor(std::string("Key") + rowB[i]), "AB" + column(i)) << rowB[i];
  }
  // Digit0 is the tenth key of the row, after Digit9.
  for (int digit = 1; digit <= 10; ++digit) {
    EXPECT_EQ(xkbKeyNameFor("Digit" + std::to_string(digit % 10)), "AE" + column(digit - 1));
  }
  const std::map<std::string, std::string> rest = {
      {"Backquote", "TLDE"},    {"Minus", "AE11"},        {"Equal", "AE12"},
      {"BracketLeft", "AD11"},  {"BracketRight", "AD12"}, {"Semicolon", "AC10"},
      {"Quote", "AC11"},        {"Backslash", "BKSL"},    {"IntlBackslash", "LSGT"},
      {"Comma", "AB08"},        {"Period", "AB09"},       {"Slash", "AB10"},
      {"Space", "SPCE"},        {"Enter", "RTRN"},        {"ShiftLeft", "LFSH"},
      {"ShiftRight", "RTSH"},   {"AltRight", "RALT"},     {"ControlLeft", "LCTL"},
      {"MetaLeft", "LWIN"},     {"ContextMenu", "COMP"},  {"F12", "FK12"},
      {"ArrowRight", "RGHT"},   {"Numpad5", "KP5"},       {"NumpadEnter", "KPEN"},
      {"NumpadDecimal", "KPDL"}};
  for (const auto& [code, name] : rest) EXPECT_EQ(xkbKeyNameFor(code), name) << code;
}

TEST(XkbKeyNames, EachPositionHasOneCodeAndEveryNameFitsXkb) {
  std::set<std::string_view> names;
  for (const auto& [code, name] : xkbKeyNames()) {
    EXPECT_TRUE(names.insert(name).second) << name << " is named twice, again by " << code;
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 4u) << code;  // XKB key names have at most four characters
  }
}

// Every key an older viewer could name by its virtual key has a position too, so both
// kinds of viewer reach the same keys.
TEST(XkbKeyNames, EveryKeyOfTheVirtualKeyTableHasAPosition) {
  for (const auto& [code, virtualKey] : keyTable()) {
    EXPECT_TRUE(xkbKeyNameFor(code).has_value()) << code;
  }
}

TEST(XkbKeyNames, CodesWithoutAPositionHaveNoName) {
  for (const char* code : {"", "keya", "KEYA", "Key", "KeyAA", "Unidentified", "AC01", "Fn", "F25",
                           "Digit10", "Semicolon "}) {
    EXPECT_FALSE(xkbKeyNameFor(code).has_value()) << '"' << code << '"';
  }
}

}  // namespace
}  // namespace parlune
