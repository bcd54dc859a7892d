/*
 * Stands in for the elevation launcher without starting a process: a test sets the answers
 * beforehand and reads the recorded request afterwards, with no locking around the fields.
 */
#pragma once
// Elevation double: answers from fields and records the launch request.

#include <string>
#include <vector>

#include "platform/elevation.h"

namespace parlune {

class FakeElevationLauncher final : public ElevationLauncher {
 public:
  bool elevated = false;
  ElevationOutcome outcome;
  int launches = 0;
  std::string executable;
  std::vector<std::string> args;
  std::string workingFolder;

  bool isElevated() override { return elevated; }
  ElevationOutcome launchElevated(const std::string& exe, const std::vector<std::string>& a,
                                  const std::string& folder) override {
    // Counts every call, while the request fields keep only the latest one.
    ++launches;
    executable = exe;
    args = a;
    workingFolder = folder;
    return outcome;
  }
};

}  // namespace parlune
