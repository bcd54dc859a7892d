#pragma once
// Collecting what a child process prints on its standard output and error pipes.

#include <chrono>
#include <string>

namespace parlune {

// Reads both pipes until the child has closed them or the deadline has passed, then
// closes them. False when the deadline came first (the child is still running).
bool readPipesUntilClosed(int outFd, int errFd, std::chrono::steady_clock::time_point deadline,
                          std::string& out, std::string& err);

}  // namespace parlune
