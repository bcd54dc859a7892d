#pragma once
// One task of its own that runs posted work items one at a time, in posting order. The
// WebRTC peer hands every report of the stack's internal thread to such a queue, so user
// callbacks never run on (and never hold up) the stack's thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace parlune {

class SerialTaskQueue {
 public:
  SerialTaskQueue();
  // Drops the work not yet started and waits for the running item; from the queue's own
  // task (an item destroying its owner) it lets the task end by itself instead.
  ~SerialTaskQueue();
  SerialTaskQueue(const SerialTaskQueue&) = delete;
  SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

  // Queues an item; false once the queue is stopped.
  bool post(std::function<void()> item);

  // Waits until every item posted before the call has run. From the queue's own task it
  // returns at once (waiting there could never end).
  void flush();

  bool onQueueTask() const;

 private:
  // Shared with the task, so the task can outlive the queue object when it is detached.
  struct State {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::function<void()>> items;  // guarded by mu
    bool stopping = false;                    // guarded by mu
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread::id taskId_;  // set once
  std::jthread task_;
};

}  // namespace parlune
