#pragma once
// Clipboard double: a text or a PNG picture in memory, never both (putting one there
// drops the other, as on a real desktop); reads and writes can be made to fail, and the
// contents can be changed behind the program's back as another program would.

#include <mutex>
#include <optional>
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
    holdText(text);
    ++writes_;
    return Status::success();
  }
  Result<std::optional<std::string>> getPng() override {
    std::lock_guard lock(mu_);
    ++pngReads_;
    if (!readFailure_.empty()) return Error(readFailure_);
    return png_;
  }
  // Refuses what the X11 layer refuses, so callers meet the same error here.
  Status setPng(const std::string& png) override {
    if (auto valid = checkPngSignature(png); !valid.ok()) return valid;
    std::lock_guard lock(mu_);
    if (!writeFailure_.empty()) return Error(writeFailure_);
    holdPng(png);
    ++pngWrites_;
    return Status::success();
  }

  // Another program copies (or, with empty text, copies something that is not text).
  void copyFromOtherProgram(std::string text) {
    std::lock_guard lock(mu_);
    holdText(std::move(text));
  }
  // Another program copies a PNG picture (its bytes are taken as they are).
  void copyPngFromOtherProgram(std::string png) {
    std::lock_guard lock(mu_);
    holdPng(std::move(png));
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::optional<std::string> png() const {
    std::lock_guard lock(mu_);
    return png_;
  }
  // Failures apply to texts and pictures alike: both come from the same clipboard.
  void failReadsWith(std::string error) {
    std::lock_guard lock(mu_);
    readFailure_ = std::move(error);
  }
  void failWritesWith(std::string error) {
    std::lock_guard lock(mu_);
    writeFailure_ = std::move(error);
  }
  // Text calls and picture calls are counted apart.
  int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  int pngReads() const {
    std::lock_guard lock(mu_);
    return pngReads_;
  }
  int pngWrites() const {
    std::lock_guard lock(mu_);
    return pngWrites_;
  }

 private:
  // Both need mu_ held.
  void holdText(std::string text) {
    text_ = std::move(text);
    png_.reset();
  }
  void holdPng(std::string png) {
    png_ = std::move(png);
    text_.clear();
  }

  mutable std::mutex mu_;
  std::string text_;                // guarded by mu_
  std::optional<std::string> png_;  // guarded by mu_; when set, text_ is empty
  std::string readFailure_;         // guarded by mu_
  std::string writeFailure_;        // guarded by mu_
  int reads_ = 0;                   // guarded by mu_
  int writes_ = 0;                  // guarded by mu_
  int pngReads_ = 0;                // guarded by mu_
  int pngWrites_ = 0;               // guarded by mu_
};

}  // namespace parlune
