#pragma once
// An ordinary second local account ("parlune-probe") for tests that attack the programs the
// way another user of the same machine could: no root, no membership in the owner's groups,
// a home folder of its own. Creating the account needs root; without it the tests skip.

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/test_support.h"

namespace parlune::testing {

struct OtherUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The probe account, created with useradd on first use. Empty name with `why` set when it
// cannot be had (not root, no useradd).
OtherUser otherUser(std::string* why = nullptr);

// Runs fn in a forked child that has dropped to the account (supplementary groups cleared,
// gid and uid set, HOME and USER changed); fn's return value is the child's exit code.
// Answers -1 when the child could not drop its rights or was killed.
int runAsOtherUser(const OtherUser& user, const std::function<int()>& fn);

// Runs a program as the account to its end (argv[0] looked up on PATH) and collects its output.
ProcessResult runProgramAsOtherUser(const OtherUser& user, const std::vector<std::string>& argv,
                                    const ProcessOptions& options = {});

}  // namespace parlune::testing
