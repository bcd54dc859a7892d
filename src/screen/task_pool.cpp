#include "screen/task_pool.h"

namespace parlune {

TaskPool::TaskPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

TaskPool::~TaskPool() {
  for (auto& t : threads_) t.request_stop();
  workAvailable_.notify_all();
  threads_.clear();  // joins
}

bool TaskPool::claim(Job*& job, std::size_t& index) {
  if (jobs_.empty()) return false;
  job = jobs_.front();
  index = job->next++;
  if (job->next == job->count) jobs_.pop_front();
  return true;
}

void TaskPool::finish(Job& job) {
  std::lock_guard lock(mu_);
  // The caller may return as soon as it sees the count complete, so the job is not touched
  // after this.
  if (++job.finished == job.count) jobFinished_.notify_all();
}

void TaskPool::work(std::stop_token stop) {
  while (true) {
    Job* job = nullptr;
    std::size_t index = 0;
    {
      std::unique_lock lock(mu_);
      if (!workAvailable_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
      claim(job, index);
    }
    (*job->piece)(index);
    finish(*job);
  }
}

void TaskPool::run(std::size_t count, const std::function<void(std::size_t)>& piece) {
  if (count == 0) return;
  if (count == 1 || threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) piece(i);
    return;
  }
  Job job;
  job.count = count;
  job.piece = &piece;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(&job);
  }
  workAvailable_.notify_all();
  // Work on this job's own pieces until none is left unclaimed, then wait for the rest.
  while (true) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mu_);
      if (job.next == job.count) break;
      index = job.next++;
      if (job.next == job.count) std::erase(jobs_, &job);
    }
    piece(index);
    finish(job);
  }
  std::unique_lock lock(mu_);
  jobFinished_.wait(lock, [&] { return job.finished == job.count; });
}

}  // namespace parlune
