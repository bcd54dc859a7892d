#pragma once
// Service-notifier double: records every report, in order, and can wait for one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace parlune {

class FakeServiceNotifier final : public ServiceNotifier {
 public:
  Status notify(std::string_view report) override {
    {
      std::lock_guard lock(mu_);
      reports_.emplace_back(report);
    }
    changed_.notify_all();
    return Status::success();
  }

  std::vector<std::string> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

  // Waits until `count` reports have arrived.
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;  // guarded by mu_
};

}  // namespace parlune
