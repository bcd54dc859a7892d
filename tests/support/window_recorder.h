#pragma once
// A window context for tests that records the window functions called on it, in order.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/ui_context.h"

namespace parlune::testing {

class WindowRecorder final : public UIContext {
 public:
  void emit(const std::string&, const Json&) override {}
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void unminimise() override { record("unminimise"); }
  void setSize(int w, int h) override { record("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void setPosition(int x, int y) override {
    record("position " + std::to_string(x) + "," + std::to_string(y));
  }
  void quit() override { record("quit"); }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
};

}  // namespace parlune::testing
