#pragma once
// A program of the test's making run as the second local account ("parlune-probe", see
// other_user.h) in a forked child, in the background, while the test (root) goes on: it
// tells the test when it is in place, may wait for the test's go, and leaves a report of
// lines ("name value") that the test reads once it has ended. The attack tests play the
// probe's side this way.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/other_user.h"

namespace parlune::testing {

class ProbeProgram {
 public:
  // What the probe's program holds: its report and the two signals.
  class Side {
   public:
    void say(const std::string& line);
    // Tells the test that the program is in place.
    void ready();
    // Waits for the test's go; false when it did not come in time.
    bool waitForGo(std::chrono::milliseconds timeout);

   private:
    friend class ProbeProgram;
    int reportFd_ = -1;
    int readyWrite_ = -1;
    int goRead_ = -1;
  };

  // Starts the program; its return value is the child's exit code.
  ProbeProgram(const OtherUser& probe, std::function<int(Side&)> program);
  // A program still waiting for its go (a test that failed early) is given it, and awaited.
  ~ProbeProgram();
  ProbeProgram(const ProbeProgram&) = delete;
  ProbeProgram& operator=(const ProbeProgram&) = delete;

  bool waitReady(std::chrono::milliseconds timeout);
  void go();
  // Waits for the program's end; its exit code (-1: it could not drop its rights or died).
  int finish();

  // The report's lines so far.
  std::vector<std::string> report() const;
  // The values of the report's lines "prefix value".
  std::vector<std::string> reported(const std::string& prefix) const;
  // The number of the last line "name N"; -1 when there is none.
  long number(const std::string& name) const;

 private:
  int readyRead_ = -1, readyWrite_ = -1, goRead_ = -1, goWrite_ = -1, reportFd_ = -1;
  int exitCode_ = -1;
  std::thread runner_;
};

}  // namespace parlune::testing
