/*
 * Runs the browser as the program's window, from the first checks to the final clean-up.
 * BrowserWindow is the meeting point: callers on other threads leave their wishes in it under mu_,
 * and the loop in runWindowHost picks them up, starts the browser, attaches to its window and
 * notices its end. Sizes, limits and position are remembered as well as forwarded, so that
 * tryAttach can apply them to a window that appears later.
 */
#include "bridge/window_host.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/lifecycle.h"
#include "bridge/bridge_server.h"
#include "bridge/embedded_assets.h"
#include "bridge/launch_page.h"
#include "core/logging.h"
#include "core/private_folder.h"
#include "platform/folders.h"
#include "platform/termination.h"

namespace parlune {

BrowserWindow::BrowserWindow(const WindowOptions& options, std::unique_ptr<WindowControl> control)
    : options_(options), control_(std::move(control)) {
  wanted_.alwaysOnTop = options.alwaysOnTop;
  if (options.minSize) wanted_.minSize = *options.minSize;
  if (options.maxSize) wanted_.maxSize = *options.maxSize;
  // Equal minimum and maximum pin a fixed window to its starting size, overriding the limits set
  // just above.
  if (!options.resizable) wanted_.minSize = wanted_.maxSize = options.size;
}

void BrowserWindow::wake() {
  changed_.notify_all();
}

void BrowserWindow::show() {
  {
    std::lock_guard lock(mu_);
    // Tested under mu_, the lock browserStarted and browserEnded take to change the flag. The
    // forwarding call below runs after the lock is released, so mu_ is not held during window
    // system work.
    if (!browserRunning_) {
      // A hidden tray window may have no browser at all: it starts on the host's thread.
      launchRequested_ = true;
      wake();
      return;
    }
  }
  control_->show();
}

void BrowserWindow::hide() {
  control_->hide();
}

// Like the other setters that remember a value, this one records it first and forwards it second.
// With no window attached the record is what counts: tryAttach replays it.
void BrowserWindow::setSize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    wanted_.size = WindowSize{width, height};
  }
  control_->setSize(width, height);
}

void BrowserWindow::setPosition(int x, int y) {
  {
    std::lock_guard lock(mu_);
    wanted_.position = std::pair{x, y};
  }
  control_->setPosition(x, y);
}

void BrowserWindow::setMinSize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    wanted_.minSize = {width, height};
  }
  control_->setMinSize(width, height);
}

void BrowserWindow::setMaxSize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    wanted_.maxSize = {width, height};
  }
  control_->setMaxSize(width, height);
}

void BrowserWindow::setAlwaysOnTop(bool onTop) {
  {
    std::lock_guard lock(mu_);
    wanted_.alwaysOnTop = onTop;
  }
  control_->setAlwaysOnTop(onTop);
}

void BrowserWindow::unfullscreen() {
  control_->unfullscreen();
}

void BrowserWindow::unmaximise() {
  control_->unmaximise();
}

void BrowserWindow::unminimise() {
  control_->unminimise();
}

void BrowserWindow::centre() {
  control_->centre();
}

void BrowserWindow::startMove() {
  control_->startMove();
}

void BrowserWindow::quit() {
  std::lock_guard lock(mu_);
  // Never reset, so a quit is final: the host's loop ends on its next test of the flag.
  quitRequested_ = true;
  wake();
}

void BrowserWindow::waitForRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The condition is tested before sleeping, so a request made between two waits is not lost.
  // Neither flag is cleared here; takeLaunchRequest does that for the launch.
  changed_.wait_for(lock, timeout, [this] { return launchRequested_ || quitRequested_; });
}

bool BrowserWindow::takeLaunchRequest() {
  std::lock_guard lock(mu_);
  // Reads and clears in one step under the lock, so several show() calls before the host looks
  // lead to one browser start.
  return std::exchange(launchRequested_, false);
}

bool BrowserWindow::quitRequested() const {
  std::lock_guard lock(mu_);
  return quitRequested_;
}

void BrowserWindow::pageCountChanged(int pages) {
  std::lock_guard lock(mu_);
  pages_ = pages;
  // Stays true after the page leaves. The host needs this to tell a page that has gone from one
  // that never came.
  if (pages > 0) pageSeen_ = true;
  wake();
}

int BrowserWindow::pages() const {
  std::lock_guard lock(mu_);
  return pages_;
}

bool BrowserWindow::pageSeen() const {
  std::lock_guard lock(mu_);
  return pageSeen_;
}

void BrowserWindow::browserStarted() {
  std::lock_guard lock(mu_);
  browserRunning_ = true;
}

// Lets go of the old window, after which show() asks for a new browser again. The wishes in
// wanted_ are kept, so the next browser's window gets them too.
void BrowserWindow::browserEnded() {
  control_->detach();
  std::lock_guard lock(mu_);
  browserRunning_ = false;
}

void BrowserWindow::tryAttach(long pid) {
  // Makes repeated calls cheap and harmless: the host calls this on every round, and the settings
  // below are applied once per attached window.
  if (control_->attached() || !control_->attach(pid)) return;
  Wanted wanted;
  {
    std::lock_guard lock(mu_);
    // Copied so that the lock is not held during the control_ calls below.
    wanted = wanted_;
  }
  if (options_.frameless) control_->setFrameless(true);
  if (wanted.alwaysOnTop) control_->setAlwaysOnTop(true);
  // A width of 0 stands for no limit and is skipped. Size and position are optionals instead,
  // since 0, 0 is a valid position: setPosition(0, 0) before the first show is still applied here.
  if (wanted.minSize.width > 0) control_->setMinSize(wanted.minSize.width, wanted.minSize.height);
  if (wanted.maxSize.width > 0) control_->setMaxSize(wanted.maxSize.width, wanted.maxSize.height);
  if (wanted.size) control_->setSize(wanted.size->width, wanted.size->height);
  if (wanted.position) control_->setPosition(wanted.position->first, wanted.position->second);
}

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// A browser that ends this soon without ever showing the page did not start properly.
constexpr auto kStartFailureWindow = std::chrono::seconds(15);
// Without a visible window (headless), the window is gone when its page has been away
// this long (a reload reconnects well within it).
constexpr auto kHeadlessPageGrace = std::chrono::seconds(3);

std::string pathVariable() {
  const char* path = std::getenv("PATH");
  // The fallback serves only an unset PATH; one that is set but empty is passed on as it is.
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

// Everything that can fail comes before lifecycle.startup, so an early return has at most the
// bridge to stop. The calling thread stays in the loop until the window is done.
Status runWindowHost(App& app, const WindowOptions& options) {
  const BrowserSettings settings = browserSettingsFromEnvironment();
  auto executable = locateBrowser(settings, pathVariable());
  if (!executable.ok()) return Error(executable.error());
  // A headless browser draws no window, so it needs no display.
  if (!settings.headless && !std::getenv("DISPLAY")) {
    return Error("no X display for the window ($DISPLAY is not set)");
  }
  const std::string kind = windowKindName(app.trayMode, app.updateCheckMode, app.widgetMode,
                                          !app.widgetOfferPayload.empty());
  const std::string profileRoot =
      (std::filesystem::path(appDataFolder()) / kUserFolderName / "browser").string();
  auto profile = prepareProfileFolder(profileRoot, kind);
  if (!profile.ok()) return Error(profile.error());

  BridgeServerOptions bridgeOptions;
  bridgeOptions.windowTitle = options.title;
  auto bridge =
      std::make_shared<BridgeServer>(makeBoundMethodTable(app), findEmbeddedAsset, bridgeOptions);
  if (Status started = bridge->start(); !started.ok()) return started;
  auto window = std::make_shared<BrowserWindow>(options, CreateWindowControl());
  bridge->setWindowFunctions(window);
  // The observer holds a shared pointer, so the window stays alive for as long as the bridge keeps
  // the observer.
  bridge->setPageCountObserver([window](int pages) { window->pageCountChanged(pages); });

  auto runtimeFolder = ownRuntimeFolder();
  if (!runtimeFolder.ok()) {
    bridge->stop();
    return Error(runtimeFolder.error());
  }
  BrowserLaunch launch;
  launch.executable = executable.value();
  launch.profileFolder = profile.value();
  launch.size = options.size;
  launch.settings = settings;
  launch.runningAsRoot = ::geteuid() == 0;
  if (const char* extra = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")) {
    launch.extraArguments = extra;
  }
  // Beside the profile folder, not in it: a profile "main" logs to "main.log".
  const std::string browserLog = profile.value() + ".log";

  std::unique_ptr<SpawnedProcess> browser;
  auto startedAt = std::chrono::steady_clock::now();
  auto openBrowser = [&]() -> Status {
    // Every start spends a launch address of its own: a browser opened again (a hidden
    // window shown) has lost the session cookie of the one before.
    const std::string launchURL = bridge->issueLaunchURL();
    if (launchURL.empty()) return Error("bridge: no random source for the launch token");
    auto page = writeLaunchPage(runtimeFolder.value(), launchURL);
    if (!page.ok()) return Error(page.error());
    launch.url = page.value();
    auto spawned = spawnProcess(browserCommandLine(launch), {}, browserLog);
    if (!spawned.ok()) return Error(spawned.error());
    browser = std::move(spawned.value());
    // Reset at each start, so the early-failure test in the loop measures the age of the current
    // browser.
    startedAt = std::chrono::steady_clock::now();
    window->browserStarted();
    logLine("[Window] browser started, pid", browser->pid());
    return Status::success();
  };
  // A window that starts hidden has no browser yet; the first show() makes the loop open one.
  if (!options.startHidden) {
    if (Status opened = openBrowser(); !opened.ok()) {
      bridge->stop();
      return opened;
    }
  }

  auto steps = appLifecycleSteps(app);
  ProcessLifecycle lifecycle(app, *steps);
  lifecycle.startup(bridge);

  const std::stop_token terminate = stopOnTerminationSignals();
  Status outcome = Status::success();
  // Since when no page has been connected (headless), while pagesGone.
  bool pagesGone = false;
  auto pagesGoneSince = std::chrono::steady_clock::now();
  // A termination signal does not wake the wait, so it is noticed within one poll interval, about
  // 100 ms.
  while (!window->quitRequested() && !terminate.stop_requested()) {
    window->waitForRequest(kPollInterval);
    // The request is taken before browser is tested, so one that arrives while a browser runs is
    // dropped and cannot open another later. A failed start uses up its request too; the next
    // show() tries again.
    if (window->takeLaunchRequest() && !browser) {
      if (Status opened = openBrowser(); !opened.ok())
        logLine("[Window] browser start failed:", opened.error());
    }
    if (!browser) continue;
    // A zero wait only asks whether the process has ended, leaving the loop free for other
    // requests.
    if (auto exitCode = browser->waitFor(std::chrono::milliseconds(0))) {
      const bool early = std::chrono::steady_clock::now() - startedAt < kStartFailureWindow;
      browser.reset();
      window->browserEnded();
      // All three conditions must hold. Exit code 1 after 2 seconds with no page seen is a failed
      // start; code 0 at the same moment, or code 1 after 20 seconds, counts as a closed window.
      if (!window->pageSeen() && early && *exitCode != 0) {
        outcome = Error("the browser ended at start (exit code " + std::to_string(*exitCode) +
                        "); its output is in " + browserLog);
        break;
      }
      // The process lives on without a browser, and a later show() opens a new one.
      if (options.hideOnClose && !window->quitRequested()) continue;  // hidden, not closed
      break;
    }
    if (settings.headless) {
      if (window->pageSeen() && window->pages() == 0) {
        // The clock starts when the last page leaves and is not moved on later rounds. A reload
        // that reconnects after 1 second clears pagesGone, so the next absence gets the full 3
        // seconds.
        if (!pagesGone) pagesGoneSince = std::chrono::steady_clock::now();
        pagesGone = true;
        if (std::chrono::steady_clock::now() - pagesGoneSince >= kHeadlessPageGrace) break;
      } else {
        pagesGone = false;
      }
    } else {
      // Tried on each round because the browser's window appears some time after its process
      // starts.
      window->tryAttach(browser->pid());
    }
  }

  logLine("[Window] window closed, shutting down");
  // The application shuts down while the bridge is still up; only then is a browser that is still
  // running ended, and the bridge last.
  lifecycle.shutdown();
  if (browser) browser->terminate(std::chrono::seconds(3));
  bridge->stop();
  std::error_code ignored;
  // The error is ignored because the page file may not exist, as when a hidden window was never
  // shown.
  std::filesystem::remove(launchPagePath(runtimeFolder.value()), ignored);
  logLine("[Window] shutdown complete");
  return outcome;
}

}  // namespace parlune
