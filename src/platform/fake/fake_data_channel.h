#pragma once
// Data channel double: records every message in order; the buffered amount and the open
// state are set by the test, and sends can be made to fail.

#include <mutex>
#include <string>
#include <vector>

#include "session/data_channel.h"

namespace parlune {

class FakeDataChannel final : public DataChannel {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };

  Status sendText(const std::string& text) override { return record(false, text); }
  Status sendBinary(std::string_view bytes) override { return record(true, std::string(bytes)); }
  std::uint64_t bufferedAmount() override {
    std::lock_guard lock(mu_);
    return buffered_;
  }
  bool isOpen() override {
    std::lock_guard lock(mu_);
    return open_;
  }

  void setBufferedAmount(std::uint64_t amount) {
    std::lock_guard lock(mu_);
    buffered_ = amount;
  }
  void setOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
  }
  void failSendsWith(std::string error) {
    std::lock_guard lock(mu_);
    failure_ = std::move(error);
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  Status record(bool binary, std::string data) {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) return Error(failure_);
    messages_.push_back({binary, std::move(data)});
    return Status::success();
  }

  mutable std::mutex mu_;
  std::vector<Message> messages_;  // guarded by mu_
  std::uint64_t buffered_ = 0;     // guarded by mu_
  bool open_ = true;               // guarded by mu_
  std::string failure_;            // guarded by mu_
};

}  // namespace parlune
