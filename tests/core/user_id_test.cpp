/*
 * Checks how a user ID is taken from the end of an installer file, stored and read back.
 * parseOverlayTail is tried alone on short strings; extractAndSaveOverlay then works on a made-up
 * setup.exe, and loadUserID shows what was stored. The fixture puts the identity folders in a
 * temporary folder, so a test starts without a stored ID.
 */
#include "core/user_id.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "identity/identity_files.h"
#include "support/test_support.h"

namespace parlune {
namespace {

struct OverlayCase {
  const char* name;
  std::string tail;
  // No value means there was no marker; an empty string means a marker with no digits after it.
  std::optional<std::string> expected;
};

class OverlayParseTest : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OverlayParseTest, TakesLeadingDigitsAfterLastMarker) {
  EXPECT_EQ(parseOverlayTail(GetParam().tail), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlayParseTest,
    ::testing::Values(OverlayCase{"MarkerSpacesDigitsLineBreak", "MZ...PLN_USER_ID=  12345\n",
                                  "12345"},
                      OverlayCase{"DigitsStopAtLetter", "PLN_USER_ID=12a45", "12"},
                      OverlayCase{"LaterMarkerWins", "PLN_USER_ID=111 junk PLN_USER_ID=222", "222"},
                      OverlayCase{"NoMarker", "nothing here", std::nullopt},
                      OverlayCase{"MarkerWithoutDigits", "PLN_USER_ID=abc", ""},
                      OverlayCase{"MarkerAtEnd", "PLN_USER_ID=", ""},
                      OverlayCase{"MarkerCaseSensitive", "pln_user_id=5", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Every identity folder (beside the executable, ProgramData, APPDATA) lies in a
// temporary folder of the test.
class StoredUserIDTest : public ::testing::Test {
 protected:
  // Comes first because the members below build their paths from it.
  testing::TempDir dir;
  testing::ScopedExecutableFolder executable{dir.path() + "/app"};
  testing::ScopedEnv programData{"ProgramData", dir.path() + "/programdata"};
  testing::ScopedEnv appData{"APPDATA", dir.path() + "/appdata"};
};

TEST_F(StoredUserIDTest, ExtractStoresDigitsThatLoadUserIDReadsBack) {
  const std::string installer = dir.file("setup.exe");
  // The file is 10022 bytes long and its marker starts 22 bytes before the end, well inside the
  // part that is searched.
  testing::writeFile(installer, std::string(10000, 'x') + "PLN_USER_ID=  987654\r\n");
  ASSERT_TRUE(extractAndSaveOverlay(installer).ok());
  auto paths = identityPaths("user-id.dat");
  ASSERT_TRUE(paths.ok());
  std::string stored;
  // The test does not fix which folder is used: the first path with a readable value counts.
  for (const auto& path : paths.value()) {
    auto value = readEncryptedIdentityValue(path);
    if (value.ok()) {
      stored = value.value();
      // The stored file is encrypted, not the ID in the clear.
      EXPECT_EQ(testing::readFile(path).find("987654"), std::string::npos);
      break;
    }
  }
  EXPECT_EQ(stored, "987654");
  EXPECT_EQ(loadUserID(), "987654");
}

TEST_F(StoredUserIDTest, MarkerBeyondTheLast4096BytesIsNotFound) {
  const std::string installer = dir.file("setup.exe");
  // 14 bytes of marker and ID precede 4096 of filler, so the last 4096 bytes hold nothing but x.
  // That counts as success with nothing stored, not as an error.
  testing::writeFile(installer, "PLN_USER_ID=42" + std::string(4096, 'x'));
  ASSERT_TRUE(extractAndSaveOverlay(installer).ok());
  EXPECT_EQ(loadUserID(), "");
}

TEST_F(StoredUserIDTest, MissingInstallerIsAnError) {
  Status result = extractAndSaveOverlay(dir.file("absent.exe"));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("absent.exe"), std::string::npos);
}

TEST_F(StoredUserIDTest, EmptyIDIsSuccessWithoutWriting) {
  EXPECT_TRUE(persistUserID("   ").ok());
  EXPECT_EQ(loadUserID(), "");
}

}  // namespace
}  // namespace parlune
