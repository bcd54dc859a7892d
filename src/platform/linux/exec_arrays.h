#pragma once
// The argument and environment arrays that exec and posix_spawn take. They are built
// before a fork, because after it only async-signal-safe calls are allowed; the object
// owns the strings the arrays point into, so it stays where it was made.

#include <map>
#include <string>
#include <vector>

namespace parlune {

// This process's environment, with `overrides` replacing variables of the same name or
// added after it.
std::vector<std::string> currentEnvironmentWith(
    const std::map<std::string, std::string>& overrides);

class ExecArrays {
 public:
  // `environment` holds "NAME=value" entries.
  ExecArrays(std::vector<std::string> arguments, std::vector<std::string> environment);
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;  // into arguments_, ending with nullptr
  std::vector<char*> envp_;  // into environment_, ending with nullptr
};

}  // namespace parlune
