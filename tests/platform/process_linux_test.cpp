#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct ImageCase {
  const char* image;
  const char* own;
  bool expected;
};

TEST(IsProgramImageName, NameRules) {
  for (const ImageCase& c :
       std::vector<ImageCase>{{"parlune_unit_tests", "parlune_unit_tests", true},
                              {"Parlune.exe", "x", true},
                              {"parlune-service.exe", "x", true},
                              {"main.exe", "x", true},
                              {"wendal-old", "x", true},
                              {"parlune", "other", true},
                              {"notepad.exe", "parlune", false},
                              {"sleep", "parlune", false},
                              {"anything", "", true}}) {
    EXPECT_EQ(isProgramImageName(c.image, c.own), c.expected) << c.image << " / " << c.own;
  }
}

TEST(IsProcessElevated, MatchesEffectiveUser) {
  EXPECT_EQ(isProcessElevated(), ::geteuid() == 0);
}

}  // namespace
}  // namespace parlune
