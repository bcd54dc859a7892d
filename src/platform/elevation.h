#pragma once
// Starts a copy of this program with administrator rights (pkexec on Linux).

#include <memory>
#include <string>
#include <vector>

namespace parlune {

struct ElevationOutcome {
  bool started = false;  // the elevated copy is running
  int code = 0;          // when not started: the launcher's failure code
};

class ElevationLauncher {
 public:
  virtual ~ElevationLauncher() = default;
  virtual bool isElevated() = 0;
  // Blocks until the elevated copy runs or the request was refused or failed.
  virtual ElevationOutcome launchElevated(const std::string& executable,
                                          const std::vector<std::string>& args,
                                          const std::string& workingFolder) = 0;
};

std::unique_ptr<ElevationLauncher> CreateElevationLauncher();

}  // namespace parlune
