/*
 * Checks how the environment and argument arrays for a new program are built. The first test sets
 * real variables through ScopedEnv, merges overrides into them and counts exact NAME=value
 * entries, so a stale duplicate fails as surely as a missing one. The second checks that
 * ExecArrays does not depend on the vectors it was built from.
 */
#include "platform/linux/exec_arrays.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ScopedEnv;

std::size_t countOf(const std::vector<std::string>& entries, const std::string& entry) {
  return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

TEST(CurrentEnvironmentWith, OverridesReplaceInheritedVariablesAndAddNewOnes) {
  ScopedEnv kept("PARLUNE_EXEC_KEPT", "inherited");
  ScopedEnv replaced("PARLUNE_EXEC_REPLACED", "old");
  ScopedEnv absent("PARLUNE_EXEC_ADDED", std::nullopt);

  const auto entries =
      currentEnvironmentWith({{"PARLUNE_EXEC_REPLACED", "new"}, {"PARLUNE_EXEC_ADDED", "a=b"}});

  EXPECT_EQ(countOf(entries, "PARLUNE_EXEC_KEPT=inherited"), 1u);
  EXPECT_EQ(countOf(entries, "PARLUNE_EXEC_REPLACED=old"), 0u);
  EXPECT_EQ(countOf(entries, "PARLUNE_EXEC_REPLACED=new"), 1u);
  // The value has an equals sign of its own and must come through unchanged.
  EXPECT_EQ(countOf(entries, "PARLUNE_EXEC_ADDED=a=b"), 1u);
  // A variable whose name only starts like an override's stays.
  ScopedEnv longer("PARLUNE_EXEC_REPLACED_TOO", "x");
  EXPECT_EQ(countOf(currentEnvironmentWith({{"PARLUNE_EXEC_REPLACED", "new"}}),
                    "PARLUNE_EXEC_REPLACED_TOO=x"),
            1u);
}

TEST(ExecArrays, ArraysHoldTheirOwnCopiesAndEndWithNull) {
  std::vector<std::string> arguments{"/bin/prog", "--flag", ""};
  std::vector<std::string> environment{"A=1"};
  const ExecArrays exec(arguments, environment);
  // If the arrays pointed into the caller's strings, the checks below would read the changed text.
  arguments.assign(3, "changed");
  environment.clear();

  EXPECT_STREQ(exec.argv()[0], "/bin/prog");
  EXPECT_STREQ(exec.argv()[1], "--flag");
  EXPECT_STREQ(exec.argv()[2], "");
  EXPECT_EQ(exec.argv()[3], nullptr);
  EXPECT_STREQ(exec.envp()[0], "A=1");
  EXPECT_EQ(exec.envp()[1], nullptr);
}

}  // namespace
}  // namespace parlune
