/*
 * Checks how install IDs and device codes are reduced to their permitted characters and how an
 * eight-character code is derived from an install ID. stableDeviceID sanitises its input first, so
 * differently written forms of one ID lead to the same code.
 */
#include "identity/device_code.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

struct SanitizeCase {
  const char* name;
  std::string input;
  std::string expected;
};

class SanitizeInstallIDTest : public ::testing::TestWithParam<SanitizeCase> {};
TEST_P(SanitizeInstallIDTest, KeepsLowerCaseIDCharacters) {
  EXPECT_EQ(sanitizeInstallID(GetParam().input), GetParam().expected);
}
// The Kelvin sign survives as k because lowering comes before the filter. The limit of 64 counts
// kept characters: after 63 letters a, the two dropped marks take no room and b is still the 64th.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeInstallIDTest,
    ::testing::Values(
        SanitizeCase{"BracesAndUpperCase", " {6F9619FF-8B86-D011-B42D-00C04FC964FF}\n",
                     "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        SanitizeCase{"UnderscoreKeptSpacesDropped", "ab_c d", "ab_cd"},
        SanitizeCase{"NonASCIIDropped", "çaé1", "a1"},
        SanitizeCase{"KelvinSignLowersToK", "\xE2\x84\xAA", "k"},
        SanitizeCase{"CutAt64Kept", std::string(70, 'a') + "!" + "b", std::string(64, 'a')},
        SanitizeCase{"CutCountsOnlyKeptCharacters", std::string(63, 'a') + "!!b",
                     std::string(63, 'a') + "b"},
        SanitizeCase{"Empty", "  \t", ""}),
    [](const auto& info) { return info.param.name; });

class SanitizeDeviceIDTest : public ::testing::TestWithParam<SanitizeCase> {};
TEST_P(SanitizeDeviceIDTest, KeepsUpperCaseLettersAndDigits) {
  EXPECT_EQ(sanitizeDeviceID(GetParam().input), GetParam().expected);
}
// I, O, 0 and 1 stay in a typed code although generated codes avoid them.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeDeviceIDTest,
    ::testing::Values(SanitizeCase{"BlanksAndLowerCase", " ab-12 cd ", "AB12CD"},
                      SanitizeCase{"ConfusablesKept", "i0o1", "I0O1"},
                      SanitizeCase{"NoLengthLimit", std::string(20, 'z'), std::string(20, 'Z')},
                      SanitizeCase{"DotlessIUppersToI", "\xC4\xB1", "I"},
                      SanitizeCase{"PunctuationDropped", "A_B.C", "ABC"}),
    [](const auto& info) { return info.param.name; });

TEST(StableDeviceID, EightCharactersFromTheAlphabet) {
  for (const char* id : {"a", "6f9619ff-8b86-d011-b42d-00c04fc964ff", "install_1", "zz-top"}) {
    auto code = stableDeviceID(id);
    ASSERT_TRUE(code.ok());
    ASSERT_EQ(code.value().size(), 8u);
    for (char c : code.value()) {
      EXPECT_NE(kDeviceCodeAlphabet.find(c), std::string_view::npos) << c;
      // Tested apart from the alphabet, so adding a look-alike character there would still fail
      // here.
      EXPECT_TRUE(c != 'I' && c != 'O' && c != '0' && c != '1');
    }
  }
}

TEST(StableDeviceID, SameCodeForSanitisedForms) {
  EXPECT_EQ(stableDeviceID("{6F9619FF-8B86-D011-B42D-00C04FC964FF}").value(),
            stableDeviceID("6f9619ff-8b86-d011-b42d-00c04fc964ff").value());
  EXPECT_NE(stableDeviceID("a").value(), stableDeviceID("b").value());
}

TEST(StableDeviceID, KnownDigestUnderAGivenPrefix) {
  // SHA-256("abc") begins ba 78 16 bf 8f 01 cf ea: low five bits 26 24 22 31 15 1 15 10.
  EXPECT_EQ(stableDeviceID("abc", "").value(), "42Y9RBRL");
}

TEST(StableDeviceID, EmptyAfterSanitisingIsAnError) {
  // Nothing is left to hash but the prefix, which would give the same code for every such ID.
  EXPECT_EQ(stableDeviceID("  {} ").error(), "bos install id");
}

TEST(StableDeviceID, PrefixIsTwentyFiveCharacters) {
  EXPECT_EQ(deviceCodePrefix().size(), 25u);
}

}  // namespace
}  // namespace parlune
