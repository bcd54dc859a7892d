#pragma once
// A small first-in, first-out queue of fixed capacity between the stages of one stream.
// Every wait also ends when the stream's stop token is given.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace parlune {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Adds the item when there is room; false (item untouched) when the queue is full.
  bool tryPush(T& item) {
    {
      std::lock_guard lock(mu_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  // Waits while the queue is full; false (item dropped) once the stop token is given.
  bool push(T item, std::stop_token stop) {
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, stop, [&] { return items_.size() < capacity_; });
      if (stop.stop_requested()) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  std::optional<T> tryPop() {
    std::optional<T> item;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    changed_.notify_all();
    return item;
  }

  // Waits for an item; empty once the stop token is given, even with items queued.
  std::optional<T> pop(std::stop_token stop) {
    return popUntil(std::chrono::steady_clock::time_point::max(), stop);
  }

  // Like pop, and numbers the item (1, 2, ...) as it leaves the queue. The number is given
  // under the queue's lock, so when several takers race, the numbers still follow the
  // queue's order; items taken by tryPop use no number.
  std::optional<std::pair<std::uint64_t, T>> popNumbered(std::stop_token stop) {
    std::optional<std::pair<std::uint64_t, T>> taken;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, stop, [&] { return !items_.empty(); });
      if (stop.stop_requested()) return std::nullopt;
      taken.emplace(++numbered_, std::move(items_.front()));
      items_.pop_front();
    }
    changed_.notify_all();
    return taken;
  }

  // Waits for an item until the deadline; empty on time-out or once the stop token is given.
  std::optional<T> popUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::optional<T> item;
    {
      std::unique_lock lock(mu_);
      const auto ready = [&] { return !items_.empty(); };
      const bool got = deadline == std::chrono::steady_clock::time_point::max()
                           ? changed_.wait(lock, stop, ready)
                           : changed_.wait_until(lock, stop, deadline, ready);
      if (!got || stop.stop_requested()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    changed_.notify_all();
    return item;
  }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any changed_;  // an item was added or taken
  std::deque<T> items_;                  // guarded by mu_
  std::uint64_t numbered_ = 0;           // guarded by mu_; the last number popNumbered gave
};

}  // namespace parlune
