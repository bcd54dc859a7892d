#pragma once

#include <string>
#include <vector>

namespace parlune {

// The whole start sequence and dispatch of one process; returns the exit code.
int runProgram(const std::vector<std::string>& args);

}  // namespace parlune
