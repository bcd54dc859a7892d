// The desktop application's main window comes back: the tray's or widget's panel request
// and an incoming connection request show, restore and raise it; windows of the other
// launch modes are never touched that way.

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/log_capture.h"
#include "support/window_recorder.h"

namespace parlune {
namespace {

using testing::WindowRecorder;

struct ModeCase {
  const char* name;
  LaunchConfig config;
  bool bringsMainWindowBack;
};

// This builder and the two after it set one flag and leave the rest at its default, so a row in
// the table tests that mode alone.
LaunchConfig withWidget() {
  LaunchConfig c;
  c.widget = true;
  return c;
}
LaunchConfig withTray() {
  LaunchConfig c;
  c.tray = true;
  return c;
}
LaunchConfig withUpdateCheck() {
  LaunchConfig c;
  c.updateCheck = true;
  return c;
}

class MainWindowTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    app = std::make_unique<App>(GetParam().config);
    app->setUIContext(window);
  }
  // An empty list is a strict demand: in the other modes the window must not receive any recorded
  // call. In the desktop mode the order counts too, "show" before "unminimise".
  std::vector<std::string> expected() const {
    return GetParam().bringsMainWindowBack ? std::vector<std::string>{"show", "unminimise"}
                                           : std::vector<std::string>{};
  }

  // GoogleTest builds a new fixture for every test, so calls recorded in one cannot appear in
  // another.
  std::shared_ptr<WindowRecorder> window = std::make_shared<WindowRecorder>();
  std::unique_ptr<App> app;
  testing::LogCapture log;
};

TEST_P(MainWindowTest, PanelRequestShowsTheMainWindow) {
  // The request has to succeed in all four modes; what differs between them is the effect on the
  // window.
  ASSERT_TRUE(app->handleWidgetAction("open-panel", "").ok());
  EXPECT_EQ(window->take(), expected());
}

TEST_P(MainWindowTest, IncomingRequestRaisesTheMainWindow) {
  if (GetParam().config.service) GTEST_SKIP() << "the service answers offers itself";
  // The offer enters where signaling messages are handled, and the same window calls are expected
  // as for a panel request.
  app->handleSignalingMessage("offer", "PEER1234", "SELF1234", R"({"sdp":"v=0"})");
  EXPECT_EQ(window->take(), expected());
}

INSTANTIATE_TEST_SUITE_P(Modes, MainWindowTest,
                         ::testing::Values(ModeCase{"desktop", LaunchConfig{}, true},
                                           ModeCase{"widget", withWidget(), false},
                                           ModeCase{"tray", withTray(), false},
                                           ModeCase{"update", withUpdateCheck(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune
