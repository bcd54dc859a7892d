#pragma once
// A program that only looks like this one: a copy of sleep(1) under a name of the caller's
// choosing ("parlune-fake"), running until the object goes. Another account can start such
// a program; nothing may take it for this program.

#include <sys/types.h>

#include <string>

namespace parlune::testing {

class LookalikeProcess {
 public:
  // Copies sleep into `folder` as `name` and runs it; returns once it runs under that name.
  LookalikeProcess(const std::string& folder, const std::string& name);
  ~LookalikeProcess();  // kills and reaps it
  LookalikeProcess(const LookalikeProcess&) = delete;
  LookalikeProcess& operator=(const LookalikeProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace parlune::testing
