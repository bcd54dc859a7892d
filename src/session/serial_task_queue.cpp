#include "session/serial_task_queue.h"

#include <future>

namespace parlune {

SerialTaskQueue::SerialTaskQueue() : state_(std::make_shared<State>()) {
  task_ = std::jthread([state = state_] { run(state); });
  taskId_ = task_.get_id();
}

SerialTaskQueue::~SerialTaskQueue() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->items.clear();
  }
  state_->wake.notify_all();
  if (onQueueTask()) {
    task_.detach();
  }
  // Otherwise the jthread joins here.
}

bool SerialTaskQueue::post(std::function<void()> item) {
  // The wake-up happens under the lock: once the lock is free, the item may already run
  // and destroy this queue, so nothing of it may be touched after that.
  std::lock_guard lock(state_->mu);
  if (state_->stopping) return false;
  state_->items.push_back(std::move(item));
  state_->wake.notify_one();
  return true;
}

void SerialTaskQueue::flush() {
  if (onQueueTask()) return;
  std::promise<void> done;
  auto reached = done.get_future();
  if (!post([&done] { done.set_value(); })) return;
  reached.wait();
}

bool SerialTaskQueue::onQueueTask() const {
  return std::this_thread::get_id() == taskId_;
}

void SerialTaskQueue::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->items.empty(); });
    if (state->items.empty()) return;  // stopping and nothing left
    auto item = std::move(state->items.front());
    state->items.pop_front();
    lock.unlock();
    item();
    item = nullptr;  // whatever the item held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace parlune
