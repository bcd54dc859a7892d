#pragma once
// The output of the programs the service starts in a user's session (the tray, the service
// widgets, the update window). They run as the session's user, who may not write to the
// service's log, so their standard output and error are a pipe, and one task of the
// service appends every line that comes through it to the service's log.

#include <mutex>
#include <thread>
#include <vector>

namespace parlune {

class ChildOutputRelay {
 public:
  // The service's one relay, started on first use.
  static ChildOutputRelay& instance();
  ~ChildOutputRelay();  // stops the task; lines still in the pipes are lost
  ChildOutputRelay(const ChildOutputRelay&) = delete;
  ChildOutputRelay& operator=(const ChildOutputRelay&) = delete;

  // Takes over the read end of a started program's output pipe: each line is logged as it
  // is (the program's own lines carry their time), and the descriptor is closed when the
  // program and its children have closed the other end.
  void follow(int readFd);

 private:
  ChildOutputRelay();
  void run(std::stop_token stop);

  int wake_[2] = {-1, -1};  // written by follow, read by the task
  std::mutex mu_;
  std::vector<int> added_;  // guarded by mu_: handed over, not yet taken by the task
  std::jthread task_;
};

}  // namespace parlune
