/*
 * Tests the tray from its pure parts up to its clicks: the menu entries, the window's place on the
 * screen, and then initTray with a fake icon host. The host hands its callbacks to the fixture, so
 * a case plays the user by calling clicks.activate, clicks.command or clicks.menu. The effects are
 * read from the window recorder, the App and the stored preference. The icon and the "shown" flag
 * outlive a single App, so each case has to clear them when it ends.
 */
#include "service/tray.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "platform/fake/fake_display.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/window_recorder.h"
#include "update/check_updates_preference.h"

namespace parlune {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WindowRecorder;

TEST(TrayMenu, ItemsFollowWindowPauseAndUpdateState) {
  struct Case {
    bool hasWindow, paused, checkUpdates;
    std::vector<std::string> labels;
    bool checked;
  };
  // Without a window the panel entry is left out, so the second menu has four entries instead of
  // five.
  const std::vector<Case> cases = {
      {true, false, true,
       {"Servis Kontrol Panelini Aç", "Servisi Duraklat", "Güncellemeleri kontrol et", "",
        "Servisi Kapat"},
       true},
      {false, true, false,
       {"Servisi Başlat", "Güncellemeleri kontrol et", "", "Servisi Kapat"},
       false},
  };
  for (const Case& c : cases) {
    const std::vector<TrayMenuItem> items = trayMenuItems(c.hasWindow, c.paused, c.checkUpdates);
    std::vector<std::string> labels;
    for (const TrayMenuItem& item : items) labels.push_back(item.label);
    EXPECT_EQ(labels, c.labels);
    // Counted from the end, because the panel entry may be missing at the front: the update entry
    // has index 2 of five entries and index 1 of four.
    const TrayMenuItem& update = items[items.size() - 3];
    EXPECT_EQ(update.id, kTrayCheckUpdates);
    EXPECT_TRUE(update.checkable);
    EXPECT_EQ(update.checked, c.checked);
    EXPECT_TRUE(items[items.size() - 2].separator);
    EXPECT_EQ(items.back().id, kTrayStopService);
  }
}

// The area is given by its left, top, right and bottom edges, the result by position and size.
// With a margin of 12, x = 1920 - 280 - 12 = 1628 and y = 1040 - 265 - 12 = 763; on the second
// monitor x = 3200 - 280 - 12 = 2908 and y = 1024 - 265 - 12 = 747.
TEST(TrayPlacement, BottomRightOfTheWorkAreaWithMargins) {
  // A 1920x1080 screen with a 40-pixel panel at the bottom.
  EXPECT_EQ(controlWindowPlacement({0, 0, 1920, 1040}), (WindowRect{1628, 763, 280, 265}));
  // A second monitor to the right of the first.
  EXPECT_EQ(controlWindowPlacement({1920, 0, 3200, 1024}), (WindowRect{2908, 747, 280, 265}));
}

// An icon host that keeps the callbacks so a test can click.
class FakeTrayIconHost final : public TrayIconHost {
 public:
  // The host itself is moved into initTray, so the callbacks go out through a pointer to storage
  // that the test owns and that must outlive the host.
  explicit FakeTrayIconHost(TrayIconCallbacks* callbacks, Status result = Status::success())
      : callbacks_(callbacks), result_(std::move(result)) {}
  Status show(const TrayIconOptions& options, TrayIconCallbacks callbacks) override {
    EXPECT_EQ(options.title, "Parlune");
    EXPECT_FALSE(options.iconName.empty());
    // A failed show leaves the test's callbacks empty, which is how a case can tell that no icon
    // took them.
    if (result_.ok()) *callbacks_ = std::move(callbacks);
    return result_;
  }
  void remove() override {}

 private:
  TrayIconCallbacks* callbacks_;
  Status result_;
};

class TrayTest : public ::testing::Test {
 protected:
  TempDir folder;
  ScopedEnv appData{"APPDATA", folder.path() + "/appdata"};
  ScopedEnv programData{"ProgramData", folder.path() + "/programdata"};
  std::shared_ptr<WindowRecorder> window = std::make_shared<WindowRecorder>();
  TrayIconCallbacks clicks;

  static Platform platformWithScreen() {
    Platform platform;
    platform.display = std::make_shared<FakeDisplayLayer>(
        std::vector<DisplayBounds>{{0, 0, 1920, 1080}});
    return platform;
  }

  // Runs after the test body, when the App that the icon was set up with is already destroyed.
  void TearDown() override {
    removeTrayIcon();
    hideControlWindowFlagOnly();
  }
  // Leaves no "shown" flag behind for the next test (it is process-wide, like the icon).
  void hideControlWindowFlagOnly() {
    // This App has no window set, so hiding resets the flag and records no call.
    App headless{LaunchConfig{}};
    hideControlWindow(headless);
  }

  std::vector<std::string> menuLabels() {
    std::vector<std::string> labels;
    for (const TrayMenuItem& item : clicks.menu()) labels.push_back(item.label);
    return labels;
  }
};

TEST_F(TrayTest, LeftClickTogglesTheControlWindowAndHideWindowResetsIt) {
  App app(LaunchConfig{}, platformWithScreen());
  app.setUIContext(window);
  initTray(app, std::make_unique<FakeTrayIconHost>(&clicks));
  ASSERT_TRUE(clicks.activate);

  clicks.activate();
  // The fake screen is 1920x1080 with no panel, so y is 1080 - 265 - 12 = 803. take() also empties
  // the recorder, so each later check sees only the calls made since.
  EXPECT_EQ(window->take(),
            (std::vector<std::string>{"size 280x265", "position 1628,803", "show", "unminimise"}));
  EXPECT_TRUE(controlWindowShownByTray());
  clicks.activate();
  EXPECT_EQ(window->take(), std::vector<std::string>{"hide"});
  EXPECT_FALSE(controlWindowShownByTray());

  // The page hides it itself: the next click shows it again at once.
  clicks.activate();
  window->take();
  // The flag must be reset here as well. If it stayed set, the next click would hide a window that
  // is already hidden.
  hideControlWindow(app);
  EXPECT_EQ(window->take(), std::vector<std::string>{"hide"});
  clicks.activate();
  EXPECT_EQ(window->take().back(), "unminimise");
}

TEST_F(TrayTest, MenuCommandsPauseResumeSwitchUpdatesAndStop) {
  App app(LaunchConfig{}, platformWithScreen());
  app.setUIContext(window);
  initTray(app, std::make_unique<FakeTrayIconHost>(&clicks));

  // Index 1 follows the panel entry, as this App has a window. The menu is asked for again after
  // each command, since its labels are made from the state at that time.
  EXPECT_EQ(menuLabels()[1], "Servisi Duraklat");
  clicks.command(kTrayPauseOrResume);
  EXPECT_TRUE(app.IsSignalingPaused());
  EXPECT_EQ(menuLabels()[1], "Servisi Başlat");
  clicks.command(kTrayPauseOrResume);
  EXPECT_FALSE(app.IsSignalingPaused());

  // Nothing has been stored in the temporary folders yet, so this also checks that the preference
  // is on by default.
  ASSERT_TRUE(isCheckUpdatesPreferenceEnabled());
  clicks.command(kTrayCheckUpdates);
  EXPECT_FALSE(isCheckUpdatesPreferenceEnabled());
  EXPECT_FALSE(clicks.menu()[2].checked);
  clicks.command(kTrayCheckUpdates);
  EXPECT_TRUE(clicks.menu()[2].checked);

  clicks.command(kTrayOpenControlPanel);
  EXPECT_EQ(window->take().back(), "unminimise");
  clicks.command(kTrayStopService);
  EXPECT_EQ(window->take(), std::vector<std::string>{"quit"});
}

TEST_F(TrayTest, HeadlessRunHasNoPanelItemAndIgnoresLeftClicks) {
  App app(LaunchConfig{}, platformWithScreen());
  initTray(app, std::make_unique<FakeTrayIconHost>(&clicks));
  // Without a window the click must neither crash nor set the flag; a flag set here would claim a
  // window that doesn't exist.
  clicks.activate();
  EXPECT_FALSE(controlWindowShownByTray());
  EXPECT_EQ(menuLabels().front(), "Servisi Duraklat");
  clicks.command(kTrayStopService);  // no window to quit; the service run ends on its own
}

TEST_F(TrayTest, WithoutATrayHostTheProgramRunsOnAndSaysSo) {
  LogCapture log;
  App app(LaunchConfig{}, platformWithScreen());
  initTray(app, std::make_unique<FakeTrayIconHost>(
                    &clicks, Error("no tray host on the session bus: name has no owner")));
  EXPECT_NE(log.text().find("[Tray] tray icon unavailable: no tray host on the session bus"),
            std::string::npos);
  EXPECT_FALSE(clicks.menu);
}

}  // namespace
}  // namespace parlune
