#pragma once
// A process this program started and may end by force: the desktop widget. Unlike the
// window host's browser it is not tied to the starting thread; it lives until it quits
// itself or its owner kills it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

class ChildProcess {
 public:
  // Starts `program` with `args` in `workingFolder`, with this process's environment plus
  // `extraEnv`; standard input and output are /dev/null.
  static Result<std::shared_ptr<ChildProcess>> start(
      const std::string& program, const std::vector<std::string>& args,
      const std::string& workingFolder, const std::map<std::string, std::string>& extraEnv);
  ~ChildProcess();  // reaps the process if it has ended; never kills it

  long pid() const { return pid_; }
  // Forced termination (SIGKILL), then the process is reaped.
  Status kill();

 private:
  explicit ChildProcess(long pid) : pid_(pid) {}
  long pid_;
  bool reaped_ = false;  // used by the one thread that holds the record
};

}  // namespace parlune
