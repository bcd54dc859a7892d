// The service's update window launch, with this program replaced by a script that notes
// how it was started.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "core/file_io.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The executable folder points at the temporary one, so the launch finds the script under the
// program's name. The folder is the first member because the paths of the others are built from
// it, and it is destroyed last.
class ServiceUpdateCheckerTest : public ::testing::Test {
 protected:
  TempDir folder;
  ScopedEnv appData{"APPDATA", folder.path() + "/appdata"};
  ScopedEnv programData{"ProgramData", folder.path() + "/programdata"};
  ScopedEnv notService{"NOTIFY_SOCKET", std::nullopt};
  const std::string started = folder.file("started.txt");
  testing::ScopedExecutableFolder executable{folder.path()};
  App app{LaunchConfig{}};
  LogCapture log;

  void SetUp() override {
    testing::writeFile(folder.file("parlune"), "#!/bin/sh\necho \"$*\" > " + started + "\n");
    // The script is started by exec, which needs the execute permission that a newly written file
    // lacks.
    std::filesystem::permissions(folder.file("parlune"), std::filesystem::perms::owner_all);
  }
};

TEST_F(ServiceUpdateCheckerTest, StartsTheUpdateWindowForTheService) {
  app.launchServiceUpdateChecker();
  // The launch doesn't wait for the script, so its note is polled for up to 300 x 10 ms = 3 s.
  // Testing for empty content also covers the moment when the shell has created the file but echo
  // hasn't written to it.
  for (int i = 0; i < 300 && testing::readFile(started).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::readFile(started), "--update-check --service-update\n");
  EXPECT_FALSE(log.contains("[Service] update checker launch failed:"));
}

TEST_F(ServiceUpdateCheckerTest, TurnedOffByTheUserStartsNothing) {
  std::filesystem::create_directories(folder.path() + "/appdata/Parlune");
  testing::writeFile(folder.path() + "/appdata/Parlune/check-updates.dat", "0");
  app.launchServiceUpdateChecker();
  EXPECT_TRUE(log.contains("[Service] Update check is disabled by user setting, skipping launch"));
  // Gives a script started by mistake time to leave its note.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(pathExists(started));
}

TEST_F(ServiceUpdateCheckerTest, LaunchFailureIsLogged) {
  // With the script gone exec fails, and the failure is known by the time the launch returns: the
  // log is read with no wait.
  std::filesystem::remove(folder.file("parlune"));
  app.launchServiceUpdateChecker();
  EXPECT_TRUE(log.contains("[Service] update checker launch failed: start process: exec " +
                           folder.file("parlune") + ": No such file or directory"))
      << log.text();
}

}  // namespace
}  // namespace parlune
