/*
 * Window commands become lines in one log, which calls() copies out, while attaching and detaching
 * only change a flag. One mutex covers both, so a test can read them while another thread issues
 * commands. Commands are logged whether or not attach() succeeded.
 */
#pragma once
// Records what was asked of the window, in order, as short texts ("setSize 500x78").

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_control.h"

namespace parlune {

class FakeWindowControl : public WindowControl {
 public:
  bool attach(long) override {
    std::lock_guard lock(mu);
    // With windowExists false this fails and also ends an earlier attachment; the log shows
    // neither.
    attachedFlag = windowExists;
    return attachedFlag;
  }
  bool attached() const override {
    std::lock_guard lock(mu);
    return attachedFlag;
  }
  void detach() override {
    std::lock_guard lock(mu);
    attachedFlag = false;
  }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void setSize(int w, int h) override { record("setSize " + size(w, h)); }
  void setPosition(int x, int y) override {
    record("setPosition " + std::to_string(x) + "," + std::to_string(y));
  }
  void setMinSize(int w, int h) override { record("setMinSize " + size(w, h)); }
  void setMaxSize(int w, int h) override { record("setMaxSize " + size(w, h)); }
  void setAlwaysOnTop(bool on) override { record(on ? "alwaysOnTop on" : "alwaysOnTop off"); }
  void setFrameless(bool on) override { record(on ? "frameless on" : "frameless off"); }
  void unfullscreen() override { record("unfullscreen"); }
  void unmaximise() override { record("unmaximise"); }
  void unminimise() override { record("unminimise"); }
  void centre() override { record("centre"); }
  void startMove() override { record("startMove"); }
  // Stays empty whatever setSize or setPosition logged before.
  std::optional<WindowRect> geometry() override { return std::nullopt; }
  bool visible() override { return true; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu);
    return log;
  }

  // Public like the fields below, so a test can hold it while changing windowExists; it is not
  // recursive, so release it before calling attach(), calls() or any logged command.
  mutable std::mutex mu;
  bool windowExists = true;      // guarded by mu
  bool attachedFlag = false;     // guarded by mu
  std::vector<std::string> log;  // guarded by mu

 private:
  static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
  void record(std::string call) {
    std::lock_guard lock(mu);
    log.push_back(std::move(call));
  }
};

}  // namespace parlune
