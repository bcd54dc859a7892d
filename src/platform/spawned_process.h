#pragma once
// A child process (the browser of the window host) that does not outlive this process:
// it is told to end (SIGTERM) when the thread that started it ends.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

class SpawnedProcess {
 public:
  virtual ~SpawnedProcess() = default;
  virtual long pid() const = 0;
  // Waits up to timeout for the process to end; its exit code (128 + signal when killed),
  // or nothing while it still runs.
  virtual std::optional<int> waitFor(std::chrono::milliseconds timeout) = 0;
  // Asks it to end (SIGTERM), waits up to grace, then kills it. Idempotent.
  virtual void terminate(std::chrono::milliseconds grace) = 0;
};

// Starts argv[0] (looked up on PATH when it has no "/") with the environment of this
// process plus extraEnv; standard input is /dev/null, output goes to outputPath (or is
// dropped when it is empty).
Result<std::unique_ptr<SpawnedProcess>> spawnProcess(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
    const std::string& outputPath);

}  // namespace parlune
