#pragma once
// A server or helper program a test starts and stops: runs in the background with its
// output in a file, and is ended (SIGTERM, then SIGKILL) with the object.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace parlune::testing {

class BackgroundProcess {
 public:
  // Throws when the program cannot be started.
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& outputFile);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const { return pid_; }
  bool running();
  void stop();

 private:
  int pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeLoopbackPort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForLoopbackPort(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace parlune::testing
