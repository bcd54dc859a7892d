#pragma once
// A small pool of threads that runs the pieces of one job in parallel, the calling thread
// taking part, so a job costs about as long as its slowest piece and no thread is started
// per piece. Several callers may run jobs at once; their pieces share the pool's threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parlune {

class TaskPool {
 public:
  explicit TaskPool(int threads);
  ~TaskPool();  // lets running pieces finish, then ends the threads
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Calls piece(i) for every i in [0, count), on the pool's threads and the caller's, and
  // returns when all have returned. piece must not throw.
  void run(std::size_t count, const std::function<void(std::size_t)>& piece);

 private:
  struct Job {
    std::size_t count = 0;
    std::size_t next = 0;      // guarded by TaskPool::mu_
    std::size_t finished = 0;  // guarded by TaskPool::mu_
    const std::function<void(std::size_t)>* piece = nullptr;
  };

  // Caller holds mu_: takes the next piece of the oldest job that has one left.
  bool claim(Job*& job, std::size_t& index);
  void finish(Job& job);
  void work(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any workAvailable_;  // a job was queued
  std::condition_variable jobFinished_;        // a job's last piece returned
  std::deque<Job*> jobs_;                      // guarded by mu_: jobs with pieces left
  std::vector<std::jthread> threads_;
};

}  // namespace parlune
