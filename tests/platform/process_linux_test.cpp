#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/lookalike_process.h"
#include "support/test_support.h"

namespace parlune {
namespace {

TEST(IsProcessRunning, OwnProcessIsRunning) {
  EXPECT_TRUE(isProcessRunning(::getpid()));
}

TEST(IsProcessRunning, NonPositiveIdsAreNot) {
  EXPECT_FALSE(isProcessRunning(0));
  EXPECT_FALSE(isProcessRunning(-4));
}

TEST(IsProcessRunning, ExitedProcessIsNot) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(isProcessRunning(child));
}

TEST(IsProcessRunning, LiveUnrelatedProgramIsNot) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  // Wait until the child runs sleep, not a copy of this test program.
  for (int i = 0;
       i < 200 && testing::readFile("/proc/" + std::to_string(child) + "/comm") != "sleep\n"; ++i) {
    ::usleep(10000);
  }
  EXPECT_FALSE(isProcessRunning(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Another user may name a program of theirs "parlune-anything": only the executable
// file itself counts.
TEST(IsProcessRunning, AProgramNamedLikeThisOneIsNot) {
  testing::TempDir dir;
  testing::LookalikeProcess fake(dir.path(), "parlune-fake");
  EXPECT_FALSE(isProcessRunning(fake.pid()));
}

TEST(IsProcessElevated, MatchesEffectiveUser) {
  EXPECT_EQ(isProcessElevated(), ::geteuid() == 0);
}

}  // namespace
}  // namespace parlune
