/*
 * Checks the two halves of keeping one tray per display: how the lock file's path is made from the
 * runtime folder and the display, and how a claim on such a file answers when it is free, held or
 * impossible to create.
 */
#include "service/tray_instance.h"

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::TempDir;

TEST(TrayInstanceLockPath, NamedForTheDisplayInTheRuntimeFolder) {
  struct Case {
    const char* runtimeDir;
    const char* display;
    std::optional<std::string> path;
  };
  // The screen number is dropped, so ":0" and ":0.0" share one lock, as they are one display.
  // Colons and slashes become underscores while dots stay: "../:1" gives "..__1", which can't lead
  // out of the folder. An empty or relative folder, or an empty display, gives no path.
  for (const Case& c :
       std::vector<Case>{{"/run/user/1000", ":0", "/run/user/1000/parlune-tray-_0.lock"},
                         {"/run/user/1000", ":0.0", "/run/user/1000/parlune-tray-_0.lock"},
                         {"/run/user/1000", "host.example:10.1",
                          "/run/user/1000/parlune-tray-host.example_10.lock"},
                         {"/run/user/1000", "../:1", "/run/user/1000/parlune-tray-..__1.lock"},
                         {"", ":0", std::nullopt},
                         {"relative", ":0", std::nullopt},
                         {"/run/user/1000", "", std::nullopt}}) {
    EXPECT_EQ(trayInstanceLockPath(c.runtimeDir, c.display), c.path)
        << c.runtimeDir << " " << c.display;
  }
}

// The lock is per open file: a second claim, even from this process, finds it held.
TEST(InstanceLock, SecondClaimFindsItHeld) {
  TempDir folder;
  const std::string path = folder.file("parlune-tray-_0.lock");
  auto first = holdInstanceLock(path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first.value());
  // A held lock is an answer, not a failure: the result is ok with the value false. An error is
  // kept for a file that can't be opened, as in the missing folder below.
  auto second = holdInstanceLock(path);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value());
  EXPECT_TRUE(holdInstanceLock(folder.file("parlune-tray-_1.lock")).value()) << "another display";

  auto missingFolder = holdInstanceLock(folder.file("gone/parlune-tray-_0.lock"));
  ASSERT_FALSE(missingFolder.ok());
  EXPECT_NE(missingFolder.error().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace parlune
