// What the window host asks of the browser window, against a recording double.

#include <gtest/gtest.h>

#include "bridge/window_host.h"
#include "platform/fake/fake_window_control.h"

namespace parlune {
namespace {

using Calls = std::vector<std::string>;

struct Window {
  explicit Window(const WindowOptions& options) {
    auto fake = std::make_unique<FakeWindowControl>();
    control = fake.get();
    window = std::make_unique<BrowserWindow>(options, std::move(fake));
  }
  FakeWindowControl* control;
  std::unique_ptr<BrowserWindow> window;
};

TEST(BrowserWindow, OnAttachTheLaunchModeOptionsAndEarlierRequestsApply) {
  LaunchConfig config;
  config.widget = true;
  Window w(windowOptionsFor(config));
  w.window->browserStarted();
  w.window->setMaxSize(600, 90);  // before the window exists: remembered
  w.window->tryAttach(123);
  EXPECT_EQ(w.control->calls(), (Calls{"setMaxSize 600x90", "frameless on", "alwaysOnTop on",
                                       "setMinSize 500x78", "setMaxSize 600x90"}));
  // Attached once: polling again does nothing more.
  w.window->tryAttach(123);
  EXPECT_EQ(w.control->calls().size(), 5u);
}

TEST(BrowserWindow, MainWindowGetsNoLimitsOrPinning) {
  Window w(windowOptionsFor(LaunchConfig{}));
  w.window->browserStarted();
  w.window->tryAttach(1);
  EXPECT_EQ(w.control->calls(), Calls{});
}

TEST(BrowserWindow, ShowWithoutABrowserAsksTheHostToStartOne) {
  LaunchConfig config;
  config.tray = true;
  Window w(windowOptionsFor(config));
  w.window->show();
  EXPECT_TRUE(w.window->takeLaunchRequest());
  EXPECT_FALSE(w.window->takeLaunchRequest());
  EXPECT_EQ(w.control->calls(), Calls{});

  // The tray places the window before showing it; the browser's window, once it appears,
  // goes there.
  w.window->setSize(280, 265);
  w.window->setPosition(1308, 723);
  w.window->browserStarted();
  w.window->tryAttach(7);
  EXPECT_EQ(w.control->calls(), (Calls{"setSize 280x265", "setPosition 1308,723", "alwaysOnTop on",
                                       "setMinSize 280x265", "setMaxSize 280x265",
                                       "setSize 280x265", "setPosition 1308,723"}));
  w.window->show();
  EXPECT_FALSE(w.window->takeLaunchRequest());
  EXPECT_EQ(w.control->calls().back(), "show");

  // The tray window's browser was closed: it is hidden, and the next show starts it again.
  w.window->browserEnded();
  EXPECT_FALSE(w.control->attached());
  w.window->show();
  EXPECT_TRUE(w.window->takeLaunchRequest());
}

TEST(BrowserWindow, QuitAndPagesReachTheHost) {
  Window w(windowOptionsFor(LaunchConfig{}));
  EXPECT_FALSE(w.window->pageSeen());
  w.window->pageCountChanged(1);
  w.window->pageCountChanged(0);
  EXPECT_TRUE(w.window->pageSeen());
  EXPECT_EQ(w.window->pages(), 0);
  EXPECT_FALSE(w.window->quitRequested());
  w.window->quit();
  w.window->waitForRequest(std::chrono::seconds(5));  // returns at once
  EXPECT_TRUE(w.window->quitRequested());
}

TEST(BrowserWindow, ADragFromThePageReachesTheBrowsersWindow) {
  LaunchConfig config;
  config.widget = true;
  Window w(windowOptionsFor(config));
  w.window->startMove();
  EXPECT_EQ(w.control->calls(), Calls{"startMove"});
}

}  // namespace
}  // namespace parlune
