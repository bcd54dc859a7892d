#pragma once
// The window of a window process: the browser in app mode showing the embedded page,
// with the window functions acting on that browser window.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bridge/browser.h"
#include "bridge/ui_context.h"
#include "core/launch_config.h"
#include "platform/spawned_process.h"
#include "platform/window_control.h"

namespace parlune {

// What the page and the application ask of the window. Requests that need the browser
// to start (show while there is no browser) or the host to end (quit) are handed to the
// host's own thread, which alone starts and stops the browser.
class BrowserWindow : public WindowFunctions {
 public:
  BrowserWindow(const WindowOptions& options, std::unique_ptr<WindowControl> control);

  void show() override;
  void hide() override;
  void setSize(int width, int height) override;
  void setPosition(int x, int y) override;
  void setMinSize(int width, int height) override;
  void setMaxSize(int width, int height) override;
  void setAlwaysOnTop(bool onTop) override;
  void unfullscreen() override;
  void unmaximise() override;
  void unminimise() override;
  void centre() override;
  void startMove() override;
  void quit() override;

  // ---- the host's thread ----
  // Waits up to timeout for a request; true when one is waiting.
  void waitForRequest(std::chrono::milliseconds timeout);
  bool takeLaunchRequest();
  bool quitRequested() const;
  void pageCountChanged(int pages);
  // Pages connected now, and whether one ever was.
  int pages() const;
  bool pageSeen() const;
  // Called while the browser runs and no window is attached yet: looks for it and, once
  // found, applies the window options and what was asked before.
  void tryAttach(long pid);
  void browserStarted();
  void browserEnded();

 private:
  struct Wanted {
    bool alwaysOnTop = false;
    WindowSize minSize, maxSize;
    // Asked for before the window existed (the tray places its window before the first
    // show starts the browser).
    std::optional<WindowSize> size;
    std::optional<std::pair<int, int>> position;
  };
  void wake();

  const WindowOptions options_;
  std::unique_ptr<WindowControl> control_;  // thread-safe itself
  mutable std::mutex mu_;
  std::condition_variable changed_;  // with mu_
  Wanted wanted_;                    // guarded by mu_
  bool launchRequested_ = false;     // guarded by mu_
  bool quitRequested_ = false;       // guarded by mu_
  bool browserRunning_ = false;      // guarded by mu_
  int pages_ = 0;                    // guarded by mu_
  bool pageSeen_ = false;            // guarded by mu_
};

}  // namespace parlune
