#include "app/elevation_check.h"

#include <gtest/gtest.h>

#include <functional>

namespace parlune {
namespace {

// Nothing asks for administrator rights any more: the check only reports a window that was
// started as root anyway, since its browser then runs without its sandbox.
struct PrivilegeCase {
  const char* name;
  std::function<void(LaunchConfig&)> set;
  bool noticeAsRoot;  // a window mode: root is worth a log line
};

class DesktopPrivilegeNoticeTest : public ::testing::TestWithParam<PrivilegeCase> {};

TEST_P(DesktopPrivilegeNoticeTest, OnlyAWindowStartedAsRootIsReported) {
  LaunchConfig config;
  GetParam().set(config);
  EXPECT_FALSE(desktopPrivilegeNotice(config, false).has_value());
  const auto asRoot = desktopPrivilegeNotice(config, true);
  EXPECT_EQ(asRoot.has_value(), GetParam().noticeAsRoot);
  if (asRoot) {
    EXPECT_NE(asRoot->find("running as root"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopPrivilegeNoticeTest,
    ::testing::Values(
        PrivilegeCase{"MainWindow", [](LaunchConfig&) {}, true},
        // "--no-elevation" is still accepted; it no longer changes anything.
        PrivilegeCase{"NoElevation", [](LaunchConfig& c) { c.noElevation = true; }, true},
        PrivilegeCase{"ServiceUpdateWindow", [](LaunchConfig& c) { c.updateServiceTarget = true; },
                      true},
        PrivilegeCase{"Widget", [](LaunchConfig& c) { c.widget = true; }, true},
        PrivilegeCase{"Tray", [](LaunchConfig& c) { c.tray = true; }, true},
        PrivilegeCase{"UpdateWindow", [](LaunchConfig& c) { c.updateCheck = true; }, true},
        PrivilegeCase{"Service", [](LaunchConfig& c) { c.service = true; }, false},
        PrivilegeCase{"ServiceTray", [](LaunchConfig& c) { c.serviceTray = true; }, false},
        PrivilegeCase{"Install", [](LaunchConfig& c) { c.serviceInstall = true; }, false},
        PrivilegeCase{"Uninstall", [](LaunchConfig& c) { c.serviceUninstall = true; }, false},
        PrivilegeCase{"SetPassword", [](LaunchConfig& c) { c.setPassword = true; }, false},
        PrivilegeCase{"Overlay", [](LaunchConfig& c) { c.readOverlayPath = "x"; }, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace parlune
