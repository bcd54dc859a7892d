#pragma once
// Runs a test in a private copy of the test program, in a fresh folder. The program keeps
// files beside its executable (identity files, devices.json); in a private copy they land
// in that folder instead of the build tree, and one run can be followed by another that
// reads them back. APPDATA and ProgramData point into the folder as well.
//
//   TEST(Suite, Name) {
//     PARLUNE_RUN_IN_PRIVATE_COPY();
//     ... the test, run only in the copy ...
//   }

#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace parlune::testing {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// In the copy: true. In the test process: runs the current test in a copy, reports the
// copy's failures here, and returns false.
bool runningInPrivateCopy(const EnvChanges& env = {});

// The folder of the running copy (its executable's folder); empty outside a copy.
std::string privateCopyFolder();

// Runs the named test (Suite.Name) of this program from a copy in folder/bin (made on the
// first call, reused after), with APPDATA and ProgramData under folder. The child finds
// the copy folder through privateCopyFolder().
ProcessResult runTestInCopy(const std::string& folder, const std::string& testName,
                            const EnvChanges& env = {});

// Whether a child run passed its one test.
bool childPassed(const ProcessResult& run);

}  // namespace parlune::testing

#define PARLUNE_RUN_IN_PRIVATE_COPY(...) \
  if (!::parlune::testing::runningInPrivateCopy(__VA_ARGS__)) return
