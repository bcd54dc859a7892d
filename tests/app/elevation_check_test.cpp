#include "app/elevation_check.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_elevation.h"

namespace parlune {
namespace {

struct ExemptCase {
  const char* name;
  std::function<void(LaunchConfig&)> set;
};

class ElevationExemptTest : public ::testing::TestWithParam<ExemptCase> {};

TEST_P(ElevationExemptTest, NeverAsks) {
  LaunchConfig config;
  GetParam().set(config);
  FakeElevationLauncher launcher;
  int exitCode = -1;
  EXPECT_FALSE(checkAndElevateDesktopProcess(config, launcher, {}, [&](int c) { exitCode = c; }));
  EXPECT_EQ(launcher.launches, 0);
  EXPECT_EQ(exitCode, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElevationExemptTest,
    ::testing::Values(ExemptCase{"Service", [](LaunchConfig& c) { c.service = true; }},
                      ExemptCase{"Widget", [](LaunchConfig& c) { c.widget = true; }},
                      ExemptCase{"Tray", [](LaunchConfig& c) { c.tray = true; }},
                      ExemptCase{"ServiceTray", [](LaunchConfig& c) { c.serviceTray = true; }},
                      ExemptCase{"Install", [](LaunchConfig& c) { c.serviceInstall = true; }},
                      ExemptCase{"Uninstall", [](LaunchConfig& c) { c.serviceUninstall = true; }},
                      ExemptCase{"SetPassword", [](LaunchConfig& c) { c.setPassword = true; }},
                      ExemptCase{"UpdateWindow", [](LaunchConfig& c) { c.updateCheck = true; }},
                      ExemptCase{"Overlay", [](LaunchConfig& c) { c.readOverlayPath = "x"; }},
                      ExemptCase{"NoElevation",
                                 [](LaunchConfig& c) {
                                   c.noElevation = true;
                                   c.updateServiceTarget = true;
                                 }}),
    [](const auto& info) { return info.param.name; });

TEST(Elevation, AlreadyElevatedContinues) {
  FakeElevationLauncher launcher;
  launcher.elevated = true;
  EXPECT_FALSE(checkAndElevateDesktopProcess({}, launcher, {}, [](int) { FAIL(); }));
  EXPECT_EQ(launcher.launches, 0);
}

TEST(Elevation, ServiceUpdateAloneStillAsksAndHandsOverTheArguments) {
  LaunchConfig config;
  config.updateServiceTarget = true;
  FakeElevationLauncher launcher;
  launcher.outcome = {true, 0};
  int exitCode = -1;
  EXPECT_TRUE(checkAndElevateDesktopProcess(config, launcher, {"--service-update", "a b"},
                                            [&](int c) { exitCode = c; }));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(launcher.args, (std::vector<std::string>{"--service-update", "a b"}));
  EXPECT_FALSE(launcher.executable.empty());
  EXPECT_EQ(launcher.executable.substr(0, launcher.workingFolder.size()), launcher.workingFolder);
}

TEST(Elevation, RefusedRequestContinuesUnelevated) {
  FakeElevationLauncher launcher;
  launcher.outcome = {false, 126};
  EXPECT_FALSE(checkAndElevateDesktopProcess({}, launcher, {}, [](int) { FAIL(); }));
  EXPECT_EQ(launcher.launches, 1);
}

}  // namespace
}  // namespace parlune
