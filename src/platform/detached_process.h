#pragma once
// Starting a process that lives on its own: nothing waits for it, it leaves no zombie, it
// is in its own session (a signal to this process's group does not reach it) and it does
// not end when this process ends. The background service starts the tray companion, the
// update window and the service widgets this way.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

// The account a detached process runs as (only root may start one as another account).
struct ProcessCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

struct DetachedLaunch {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // The whole environment ("NAME=value" entries); this process's own when not given.
  std::optional<std::vector<std::string>> environment;
  std::optional<ProcessCredentials> runAs;  // this process's account when not given
  std::string workingFolder;                // this process's own when empty
  // Where the program's standard output and error go (a pipe this process reads, say);
  // /dev/null when negative. Standard input is always /dev/null.
  int outputFd = -1;
};

// Starts the program and returns once it runs (its exec succeeded) or failed to start;
// the error names the failing step ("exec /path: No such file or directory").
Result<pid_t> startDetachedProcess(const DetachedLaunch& launch);

}  // namespace parlune
