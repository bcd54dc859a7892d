/*
 * Follows a start of the program from its command line to its window. The first table turns
 * arguments and the executable's path into a LaunchConfig, the second turns a LaunchConfig into
 * WindowOptions, and the last test renders one as a log line. The stages are tested apart: window
 * and log tests fill the config by hand, so they can hold values that no switch sets, such as the
 * offer payload. In both tables several rules can apply to one input, and the combined rows fix
 * which of them wins.
 */
#include "core/launch_config.h"

#include <gtest/gtest.h>

namespace parlune {
namespace {

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  // No value means that the path is unknown, which is different from a path whose name matches no
  // rule.
  std::optional<std::string> executable;
  // Each row brings its own checks, so it names only the fields it is about.
  std::function<void(const LaunchConfig&)> check;
};

class ParseLaunchConfigTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLaunchConfigTest, ParsesSwitches) {
  const ParseCase& c = GetParam();
  c.check(parseLaunchConfig(c.args, c.executable));
}

// The file name here triggers no name rule, so rows that use it test the switches alone.
const std::optional<std::string> kPlain = std::string("/opt/parlune/parlune");

// The executable's name can turn on serviceTray without any switch. Only the last part of the path
// counts, and "service-tray" may stand anywhere in it: /tmp/my-service-tray-copy.exe matches,
// /service-tray/parlune does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseLaunchConfigTest,
    ::testing::Values(
        ParseCase{"NoArguments",
                  {},
                  kPlain,
                  [](const LaunchConfig& c) {
                    EXPECT_FALSE(c.widget || c.service || c.tray || c.serviceTray ||
                                 c.setPassword || c.serviceInstall || c.noElevation);
                    EXPECT_TRUE(c.readOverlayPath.empty());
                  }},
        ParseCase{"SetPasswordLastKeepsFlag",
                  {"--set-password"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    // A value switch at the end of the line still sets its flag. The empty
                    // password then means that none was given, so a caller has to look at both
                    // fields.
                    EXPECT_TRUE(c.setPassword);
                    EXPECT_EQ(c.newPassword, "");
                  }},
        ParseCase{"ValueSwitchTakesNextSwitchAsValue",
                  {"--widget-peer", "--tray"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    // The argument after a value switch is taken as it is, even when it looks like
                    // a switch. "--tray" is used up as the peer's name and does not turn the tray
                    // on.
                    EXPECT_EQ(c.widgetPeerID, "--tray");
                    EXPECT_FALSE(c.tray);
                  }},
        ParseCase{"UnknownArgumentsAreCollected",
                  {"--verbose", "--widget", "stray"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    EXPECT_TRUE(c.widget);
                    // Unknown arguments do not stop the parse. They are kept in their order, with
                    // the recognised "--widget" between them left out.
                    EXPECT_EQ(c.unknownArguments, (std::vector<std::string>{"--verbose", "stray"}));
                  }},
        ParseCase{"HelpAndVersion",
                  {"-h", "--version"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    EXPECT_TRUE(c.help);
                    EXPECT_TRUE(c.version);
                    // Recognised switches, the short form -h included, must not be listed as
                    // unknown as well.
                    EXPECT_TRUE(c.unknownArguments.empty());
                  }},
        ParseCase{"ServiceInstallWithoutPassword",
                  {"--service-install"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    EXPECT_TRUE(c.serviceInstall);
                    // The password is optional here: with nothing after the switch the install is
                    // still requested, with an empty password.
                    EXPECT_EQ(c.installPassword, "");
                  }},
        ParseCase{"ServiceInstallWithPassword",
                  {"--service-install", "s3cret", "--no-elevation"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    EXPECT_TRUE(c.serviceInstall);
                    EXPECT_EQ(c.installPassword, "s3cret");
                    // The switch after the password is still seen, so exactly one argument was
                    // taken as the value.
                    EXPECT_TRUE(c.noElevation);
                  }},
        // The offer itself never comes on the command line (every local user reads it):
        // the widget collects it from its owner.
        ParseCase{"AllWidgetValues",
                  {"--widget", "--widget-control-socket", "/run/parlune/control-1-1.sock",
                   "--widget-peer", "ABCD2345", "--widget-role", "host", "--widget-offer-from",
                   "XYZ", "--widget-offer-payload", "{\"mode\":\"udp\"}"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    EXPECT_TRUE(c.widget);
                    EXPECT_EQ(c.widgetControlSocket, "/run/parlune/control-1-1.sock");
                    EXPECT_EQ(c.widgetPeerID, "ABCD2345");
                    EXPECT_EQ(c.widgetRole, "host");
                    EXPECT_EQ(c.widgetOfferFrom, "XYZ");
                    // The JSON given above does not reach the field, which stays empty.
                    EXPECT_EQ(c.widgetOfferPayload, "");
                  }},
        ParseCase{"SwitchesAreCaseSensitive",
                  {"--Widget", "--SERVICE"},
                  kPlain,
                  [](const LaunchConfig& c) { EXPECT_FALSE(c.widget || c.service); }},
        ParseCase{"OneShotAndModeFlags",
                  {"--update-check", "--service-update", "--service", "--service-uninstall",
                   "--tray", "--service-tray", "--read-overlay", "/tmp/setup.exe"},
                  kPlain,
                  [](const LaunchConfig& c) {
                    // The modes do not exclude each other in the parser: all of these flags can be
                    // set at once, and the choice between them is left to later code such as
                    // windowOptionsFor.
                    EXPECT_TRUE(c.updateCheck && c.updateServiceTarget && c.service &&
                                c.serviceUninstall && c.tray && c.serviceTray);
                    EXPECT_EQ(c.readOverlayPath, "/tmp/setup.exe");
                  }},
        ParseCase{"ServiceNameAnyCase",
                  {"--service"},
                  std::string("C:/x/Parlune-Service.EXE"),
                  [](const LaunchConfig& c) {
                    // This flag comes from the executable's name, compared without regard to case,
                    // while service below comes from the switch.
                    EXPECT_TRUE(c.serviceTray);
                    EXPECT_TRUE(c.service);
                  }},
        ParseCase{"LegacyServiceName",
                  {},
                  std::string("/opt/wendal-service.exe"),
                  [](const LaunchConfig& c) { EXPECT_TRUE(c.serviceTray); }},
        ParseCase{"NameContainingServiceTray",
                  {},
                  std::string("/tmp/my-service-tray-copy.exe"),
                  [](const LaunchConfig& c) { EXPECT_TRUE(c.serviceTray); }},
        ParseCase{"ServiceTrayOnlyInFileNameNotFolder",
                  {},
                  std::string("/service-tray/parlune"),
                  [](const LaunchConfig& c) { EXPECT_FALSE(c.serviceTray); }},
        ParseCase{"UnknownExecutablePathSkipsNameRule",
                  {},
                  std::nullopt,
                  [](const LaunchConfig& c) { EXPECT_FALSE(c.serviceTray); }}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct WindowCase {
  const char* name;
  LaunchConfig config;
  WindowOptions expected;
};

// The starting point for the expected values; fields not set here keep the defaults of
// WindowOptions.
WindowOptions mainWindow() {
  WindowOptions o;
  o.title = "Parlune";
  o.size = {1180, 760};
  return o;
}

class WindowOptionsTest : public ::testing::TestWithParam<WindowCase> {};

// The rules are applied one after another, and a later one overwrites only the fields it sets.
// That is why a config with two modes can end up with a mixture of both.
TEST_P(WindowOptionsTest, OverridesRowsInOrder) {
  const WindowCase& c = GetParam();
  const WindowOptions o = windowOptionsFor(c.config);
  EXPECT_EQ(o.title, c.expected.title);
  EXPECT_EQ(o.size, c.expected.size);
  EXPECT_EQ(o.minSize, c.expected.minSize);
  EXPECT_EQ(o.maxSize, c.expected.maxSize);
  EXPECT_EQ(o.frameless, c.expected.frameless);
  EXPECT_EQ(o.resizable, c.expected.resizable);
  EXPECT_EQ(o.alwaysOnTop, c.expected.alwaysOnTop);
  EXPECT_EQ(o.startHidden, c.expected.startHidden);
  EXPECT_EQ(o.hideOnClose, c.expected.hideOnClose);
  // The background is the same in each mode, so it is compared with fixed numbers and not with the
  // row.
  EXPECT_EQ(o.backgroundRed, 27);
  EXPECT_EQ(o.backgroundGreen, 38);
  EXPECT_EQ(o.backgroundBlue, 54);
  EXPECT_EQ(o.backgroundAlpha, 1);
}

LaunchConfig with(std::function<void(LaunchConfig&)> set) {
  LaunchConfig c;
  set(c);
  return c;
}

// Starts from the main window, so a row lists what its mode changes, and a field changed by
// mistake still fails the comparison.
WindowOptions expect(std::function<void(WindowOptions&)> set) {
  WindowOptions o = mainWindow();
  set(o);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowOptionsTest,
    ::testing::Values(WindowCase{"Main", LaunchConfig{}, mainWindow()},
                      WindowCase{"Widget", with([](LaunchConfig& c) { c.widget = true; }),
                                 expect([](WindowOptions& o) {
                                   o.title = "Parlune Widget";
                                   // The starting size lies within the limits below. The height is
                                   // already at its maximum of 78, so only the width has room to
                                   // grow, from 500 to 560.
                                   o.size = {500, 78};
                                   o.minSize = WindowSize{440, 72};
                                   o.maxSize = WindowSize{560, 78};
                                   o.frameless = true;
                                   o.resizable = false;
                                   o.alwaysOnTop = true;
                                 })},
                      WindowCase{"ServiceWidget", with([](LaunchConfig& c) {
                                   c.widget = true;
                                   // Any text that is not empty will do, and "{}" is enough. The
                                   // payload counts only together with widget, as the row after
                                   // this one shows.
                                   c.widgetOfferPayload = "{}";
                                 }),
                                 expect([](WindowOptions& o) {
                                   o.title = "Parlune Service Widget";
                                   o.size = {420, 176};
                                   o.minSize = WindowSize{420, 176};
                                   o.maxSize = WindowSize{420, 176};
                                   o.frameless = true;
                                   o.resizable = false;
                                   o.alwaysOnTop = true;
                                 })},
                      WindowCase{"PayloadWithoutWidgetIsMain",
                                 with([](LaunchConfig& c) { c.widgetOfferPayload = "{}"; }),
                                 mainWindow()},
                      WindowCase{"Tray", with([](LaunchConfig& c) { c.tray = true; }),
                                 expect([](WindowOptions& o) {
                                   o.title = "Parlune Servis Kontrol";
                                   o.size = {280, 265};
                                   // Equal minimum and maximum hold the window at exactly this
                                   // size, in addition to resizable being false.
                                   o.minSize = WindowSize{280, 265};
                                   o.maxSize = WindowSize{280, 265};
                                   o.resizable = false;
                                   o.alwaysOnTop = true;
                                   o.startHidden = true;
                                   o.hideOnClose = true;
                                 })},
                      WindowCase{"TrayAndUpdateKeepTrayHiding", with([](LaunchConfig& c) {
                                   c.tray = true;
                                   c.updateCheck = true;
                                 }),
                                 expect([](WindowOptions& o) {
                                   // The update check decides title and size because it is applied
                                   // after the tray. It leaves the two hiding flags alone, so the
                                   // tray's values remain at the end.
                                   o.title = "Parlune Service Update";
                                   o.size = {460, 240};
                                   o.minSize = WindowSize{460, 240};
                                   o.maxSize = WindowSize{460, 240};
                                   o.resizable = false;
                                   o.alwaysOnTop = true;
                                   o.startHidden = true;
                                   o.hideOnClose = true;
                                 })},
                      WindowCase{"WidgetWithTrayIsFramed", with([](LaunchConfig& c) {
                                   c.widget = true;
                                   c.tray = true;
                                 }),
                                 expect([](WindowOptions& o) {
                                   o.title = "Parlune Servis Kontrol";
                                   o.size = {280, 265};
                                   o.minSize = WindowSize{280, 265};
                                   o.maxSize = WindowSize{280, 265};
                                   // The widget rule turns the frame off and the tray rule has to
                                   // turn it on again. Without that step the tray's size and title
                                   // would come with a frameless window.
                                   o.frameless = false;
                                   o.resizable = false;
                                   o.alwaysOnTop = true;
                                   o.startHidden = true;
                                   o.hideOnClose = true;
                                 })}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(LaunchConfigLogLine, RendersFlagsQuotedSenderAndPayloadLength) {
  LaunchConfig c;
  c.service = true;
  // The log line tells only whether a socket was given, as controlSocket=true, and leaves out its
  // address.
  c.widgetControlSocket = "http://127.0.0.1:1";
  // The sender contains a quote, so the expected line shows it escaped and the field keeps clear
  // limits.
  c.widgetOfferFrom = "AB\"C";
  // Only the length is logged, counted in bytes: the text has nine characters, but é takes two
  // bytes in UTF-8, which gives 10.
  c.widgetOfferPayload = "{\"x\":\"é\"}";
  EXPECT_EQ(launchConfigLogLine(c),
            "launch config: service=true install=false uninstall=false widget=false "
            "updateCheck=false updateService=false controlSocket=true offerFrom=\"AB\\\"C\" "
            "offerPayloadLen=10");
}

}  // namespace
}  // namespace parlune
