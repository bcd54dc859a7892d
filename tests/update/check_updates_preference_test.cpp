/*
 * Checks how the update-check preference is found, read and saved, using real files in a temporary
 * folder. The fixture points both environment variables into that folder, so the code under test
 * resolves its user and machine paths there. Each test then writes files or blocks a path and
 * looks at the answer.
 */
#include "update/check_updates_preference.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace parlune {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

class CheckUpdatesPreferenceTest : public ::testing::Test {
 protected:
  // Declared first: the members below build their paths from it while they are constructed.
  TempDir folder;
  ScopedEnv appData{"APPDATA", folder.path() + "/appdata"};
  ScopedEnv programData{"ProgramData", folder.path() + "/programdata"};
  const std::string userFile = folder.path() + "/appdata/Parlune/check-updates.dat";
  const std::string machineFile = folder.path() + "/programdata/Parlune Desktop/check-updates.dat";

  void put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, content);
  }
};

TEST_F(CheckUpdatesPreferenceTest, PathsAreTheUserFileThenTheMachineFile) {
  EXPECT_EQ(checkUpdatesConfigPaths(), (std::vector<std::string>{userFile, machineFile}));
}

TEST_F(CheckUpdatesPreferenceTest, ContentDecides) {
  struct Case {
    const char* content;
    bool enabled;
  };
  // Only "0" and "false" turn the checks off, whatever the letter case and surrounding white
  // space; other text, such as "no", leaves them on.
  for (const Case& c : std::vector<Case>{{"0", false},
                                         {"0\n", false},
                                         {"false", false},
                                         {" FALSE \r\n", false},
                                         {"1", true},
                                         {"no", true},
                                         {"", true}}) {
    put(userFile, c.content);
    EXPECT_EQ(isCheckUpdatesPreferenceEnabled(), c.enabled) << '"' << c.content << '"';
  }
}

TEST_F(CheckUpdatesPreferenceTest, FirstReadableFileWinsAndNoneMeansOn) {
  // With neither file present the answer is on; the machine file then decides until a user file
  // exists.
  EXPECT_TRUE(isCheckUpdatesPreferenceEnabled());
  put(machineFile, "0");
  EXPECT_FALSE(isCheckUpdatesPreferenceEnabled());
  put(userFile, "1");
  EXPECT_TRUE(isCheckUpdatesPreferenceEnabled());
}

TEST_F(CheckUpdatesPreferenceTest, SaveWritesEveryFileAndSucceedsWhenOneWasWritten) {
  ASSERT_TRUE(saveCheckUpdatesPreference(false).ok());
  EXPECT_EQ(readFile(userFile), "0");
  EXPECT_EQ(readFile(machineFile), "0");

  writeFile(folder.path() + "/blocked", "a file where a folder should be");
  // A folder cannot be created below a regular file, so the machine file fails while the user file
  // is still written.
  ScopedEnv blocked("ProgramData", folder.path() + "/blocked");
  ASSERT_TRUE(saveCheckUpdatesPreference(true).ok());
  EXPECT_EQ(readFile(userFile), "1");

  // Now both paths are blocked, and saving has to report failure.
  ScopedEnv blockedToo("APPDATA", folder.path() + "/blocked");
  EXPECT_FALSE(saveCheckUpdatesPreference(true).ok());
}

}  // namespace
}  // namespace parlune
