#pragma once
// Clipboard double: one text in memory; reads and writes can be made to fail, and the
// text can be changed behind the program's back as another program would.

#include <mutex>
#include <string>

#include "platform/clipboard.h"

namespace parlune {

class FakeClipboardLayer final : public ClipboardLayer {
 public:
  Result<std::string> getText() override {
    std::lock_guard lock(mu_);
    ++reads_;
    if (!readFailure_.empty()) return Error(readFailure_);
    return text_;
  }
  Status setText(const std::string& text) override {
    std::lock_guard lock(mu_);
    if (!writeFailure_.empty()) return Error(writeFailure_);
    text_ = text;
    ++writes_;
    return Status::success();
  }

  // Another program copies (or, with empty text, copies something that is not text).
  void copyFromOtherProgram(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void failReadsWith(std::string error) {
    std::lock_guard lock(mu_);
    readFailure_ = std::move(error);
  }
  void failWritesWith(std::string error) {
    std::lock_guard lock(mu_);
    writeFailure_ = std::move(error);
  }
  int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;          // guarded by mu_
  std::string readFailure_;   // guarded by mu_
  std::string writeFailure_;  // guarded by mu_
  int reads_ = 0;             // guarded by mu_
  int writes_ = 0;            // guarded by mu_
};

}  // namespace parlune
