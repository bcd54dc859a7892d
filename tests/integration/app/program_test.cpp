// Runs the built program, copied into a test folder so that everything it keeps beside
// its executable stays there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/user_id.h"
#include "platform/instance_lock.h"
#include "service/service_password.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::ProcessOptions;
using testing::runProcess;

class ProgramTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string program = testing::copyProgramInto(makeFolder("app"));

  std::string makeFolder(const std::string& name) {
    std::filesystem::create_directories(dir.path() + "/" + name);
    return dir.path() + "/" + name;
  }

  ProcessOptions options() {
    ProcessOptions o;
    o.workingFolder = makeFolder("cwd");
    o.env["ProgramData"] = makeFolder("programdata");
    o.env["APPDATA"] = makeFolder("appdata");
    o.env["DISPLAY"] = std::nullopt;
    return o;
  }

  testing::ProcessResult run(std::vector<std::string> args, const std::string& exe = "") {
    args.insert(args.begin(), exe.empty() ? program : exe);
    return runProcess(args, options());
  }
};

TEST_F(ProgramTest, ReadOverlayStoresTheIDForLaterRuns) {
  const std::string installer = dir.file("Parlune-setup.exe");
  testing::writeFile(installer, std::string(6000, '\0') + "PLN_USER_ID=  4815162342\n");
  auto result = run({"--read-overlay", installer, "--service"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(
      result.err.find("[Overlay] Extracted user_id = 4815162342. Persisting to configuration."),
      std::string::npos);
  EXPECT_NE(result.err.find("[Overlay] Successfully persisted user_id."), std::string::npos);
  // Only the overlay step ran: no launch line, no service log.
  EXPECT_EQ(result.err.find("launch config:"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/programdata/parlune"));

  // The stored ID is found by the next run (and wins over .env's USER_ID).
  testing::writeFile(dir.path() + "/app/.env", "USER_ID=111\n");
  auto next = run({"--set-password", "parola-uzun"});
  EXPECT_NE(next.err.find("[Env] Overriding USER_ID: 111"), std::string::npos);
  EXPECT_NE(next.err.find("[Env] Loaded persisted USER_ID: 4815162342"), std::string::npos);

  // And by loadUserID in this process, when it looks in the same folders.
  testing::ScopedExecutableFolder executable(dir.path() + "/app");
  testing::ScopedEnv programData("ProgramData", dir.path() + "/programdata");
  testing::ScopedEnv appData("APPDATA", dir.path() + "/appdata");
  EXPECT_EQ(loadUserID(), "4815162342");
}

struct OverlayRunCase {
  const char* name;
  std::string content;  // empty: no file at all
  int exitCode;
  const char* logged;
};

class ReadOverlayRunTest : public ProgramTest,
                           public ::testing::WithParamInterface<OverlayRunCase> {};

TEST_P(ReadOverlayRunTest, ExitCodeAndLogLine) {
  const std::string path = dir.file("setup.exe");
  if (!GetParam().content.empty()) testing::writeFile(path, GetParam().content);
  auto result = run({"--read-overlay", path});
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
  EXPECT_NE(result.err.find(GetParam().logged), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOverlayRunTest,
    ::testing::Values(OverlayRunCase{"Missing", "", 1, "[Overlay] Extraction failed: open "},
                      OverlayRunCase{"NoMarker", "plain installer", 0,
                                     "[Overlay] No PLN_USER_ID marker found in overlay."},
                      OverlayRunCase{"NoDigits", "PLN_USER_ID=abc", 0,
                                     "[Overlay] Empty user_id extracted from overlay."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProgramTest, SelfOverlayGivesAPortableUserID) {
  std::ofstream(program, std::ios::app | std::ios::binary) << "PLN_USER_ID=777\n";
  auto result = run({"--set-password", "parola-uzun"});
  EXPECT_NE(result.err.find("[Overlay] Detected user_id in self-overlay (portable mode): 777"),
            std::string::npos)
      << result.err;
}

TEST_F(ProgramTest, LaunchLineThenOneShotFailureExitsOneWithTheErrorAlone) {
  // The password's folder cannot be made: ProgramData names a file.
  ProcessOptions o = options();
  testing::writeFile(dir.file("not-a-folder"), "");
  o.env["ProgramData"] = dir.file("not-a-folder");
  auto result = runProcess({program, "--set-password"}, o);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("launch config: service=false install=false uninstall=false "
                            "widget=false updateCheck=false updateService=false "
                            "controlSocket=false offerFrom=\"\" offerPayloadLen=0"),
            std::string::npos);
  const auto logged = result.err.find("password save failed: ");
  ASSERT_NE(logged, std::string::npos);
  // The error is written once more as a line of its own.
  const std::string error =
      result.err.substr(logged + 22, result.err.find('\n', logged) - logged - 22);
  EXPECT_NE(result.err.find("\n" + error + "\n"), std::string::npos);
}

TEST_F(ProgramTest, AShortNewPasswordIsRefusedAndTheStoredOneKept) {
  ASSERT_EQ(run({"--set-password", "eski-parola"}).exitCode, 0);
  auto result = run({"--set-password", "kisa"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("password save failed: Şifre en az 8 karakter olmalıdır."),
            std::string::npos)
      << result.err;
  testing::ScopedEnv programData("ProgramData", dir.path() + "/programdata");
  EXPECT_TRUE(checkServicePassword("eski-parola"));
}

TEST_F(ProgramTest, ServiceModesKeepTheServiceLog) {
  auto result = run({"--service-uninstall"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string log =
      testing::readFile(dir.path() + "/programdata/parlune/Service/service.log");
  EXPECT_NE(log.find("logging started: "), std::string::npos);
  EXPECT_NE(log.find("service uninstall failed: "), std::string::npos);
}

TEST_F(ProgramTest, ExecutableNamedForTheServiceTrayRunsThatMode) {
  const std::string renamed = testing::copyProgramInto(dir.path() + "/app", "parlune-service-tray");
  // Once the identity can be set up the headless run goes on until stopped: the line that
  // names the mode is all this test waits for.
  ProcessOptions o = options();
  o.timeout = std::chrono::seconds(5);
  auto result = runProcess({renamed, "--service"}, o);
  EXPECT_NE(result.err.find("[ServiceTray] Running headless service with tray icon..."),
            std::string::npos)
      << result.err;
}

// The desktop's autostart starts the tray at every login, also when the background service
// is not running (yet): with nothing to control it ends, instead of signing in to the
// signaling server as this installation, which would fight the service for its code.
TEST_F(ProgramTest, TrayWithoutTheServiceEndsWithoutSigningIn) {
  testing::writeFile(dir.path() + "/app/.env",
                     "RUNTIME_RECORD_DIR=" + makeFolder("records") + "\n");
  ProcessOptions o = options();
  o.env["XDG_RUNTIME_DIR"] = makeFolder("runtime");
  o.env["DISPLAY"] = ":97";
  o.timeout = std::chrono::seconds(20);
  auto result = runProcess({program, "--tray"}, o);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("[Tray] Warning: Background service not detected!"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[Tray] Exiting: the background service starts the tray"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("[Window]"), std::string::npos) << "no window: " << result.err;
}

// One tray per display: a second one (the service's start beside the autostart's) ends.
TEST_F(ProgramTest, SecondTrayOnTheSameDisplayEnds) {
  const std::string runtime = makeFolder("runtime");
  auto held = holdInstanceLock(runtime + "/parlune-tray-_97.lock");  // the first tray
  ASSERT_TRUE(held.ok() && held.value());
  ProcessOptions o = options();
  o.env["XDG_RUNTIME_DIR"] = runtime;
  o.env["DISPLAY"] = ":97.0";
  o.timeout = std::chrono::seconds(20);
  auto result = runProcess({program, "--tray"}, o);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("[Tray] A tray companion already runs in this session; exiting."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("Background service"), std::string::npos) << result.err;
}

TEST_F(ProgramTest, WindowModeWithoutABrowserSaysWhatToInstallAndFails) {
  ProcessOptions o = options();
  o.env["PATH"] = dir.path();  // no browser on it
  auto result = runProcess({program, "--no-elevation"}, o);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Error: no Chromium-family browser found"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("apt-get install chromium"), std::string::npos);

  o.env["PARLUNE_BROWSER"] = dir.path() + "/no-such-browser";
  o.env["PATH"] = std::nullopt;
  result = runProcess({program, "--no-elevation"}, o);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("PARLUNE_BROWSER"), std::string::npos) << result.err;
}

TEST_F(ProgramTest, WindowHostFailureIsReportedAndFails) {
  // A browser is there, but no display to show a window on.
  ProcessOptions o = options();
  o.env["PARLUNE_BROWSER"] = "/bin/true";
  o.env["PARLUNE_BROWSER_HEADLESS"] = std::nullopt;
  auto result = runProcess({program, "--no-elevation"}, o);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Error: no X display for the window ($DISPLAY is not set)"),
            std::string::npos)
      << result.err;
}

TEST_F(ProgramTest, BrowserThatEndsAtStartIsAWindowHostError) {
  ProcessOptions o = options();
  o.env["PARLUNE_BROWSER"] = "/bin/false";
  o.env["PARLUNE_BROWSER_HEADLESS"] = "1";
  auto result = runProcess({program, "--no-elevation"}, o);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Error: the browser ended at start (exit code 1)"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[Window] shutdown complete"), std::string::npos);
}

}  // namespace
}  // namespace parlune
