#pragma once
// Runs a command-line tool to its end and collects what it printed.

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlune {

struct CommandOutput {
  int exitCode = 0;  // 128 + the signal when it was killed
  std::string out;
  std::string err;
};

// argv[0] is a path or a name looked up on PATH. An error when the program cannot be
// found or started ("<name>: not found"), or does not end within the time-out (it is then
// killed); a non-zero exit code is not an error, the caller reads it.
Result<CommandOutput> runCommand(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout);

// The program's path: argv0 itself when it contains "/", else the first executable of
// that name on PATH; empty when there is none.
std::string findProgram(const std::string& argv0);

}  // namespace parlune
