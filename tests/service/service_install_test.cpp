/*
 * Runs installService and uninstallService through the real systemd manager against a fake
 * systemctl, which records the calls it gets and can be told what to answer. The cases check the
 * exact order of those calls, the unit file left behind and the stored password. An installation
 * first checks the password, then removes a unit written earlier, writes a new unit or uses the
 * packaged one, enables and starts it, and polls until its state settles or the deadline passes.
 * The last cases cover a machine without systemd and the quoting of the program path in the unit
 * text.
 */
#include "service/service_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_io.h"
#include "service/service_password.h"
#include "support/fake_systemctl.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::FakeSystemctl;
using testing::LogCapture;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using Calls = std::vector<std::string>;

constexpr const char* kExecutable = "/opt/parlune/bin/parlune";

// The real systemd layer, driven through a fake systemctl and a packages' unit folder of
// its own (empty unless a case puts the packaged unit there), with short waits.
class ServiceInstallTest : public ::testing::Test {
 protected:
  FakeSystemctl systemctl;
  TempDir data;
  TempDir packagedUnits;
  // The password file goes under ProgramData, so this keeps it in a folder of the test's own.
  ScopedEnv programData{"ProgramData", data.path()};
  // Members are initialised in the order they are declared, so systemctl and packagedUnits have to
  // stay above this one. The false turns off the check for a running systemd, which would refuse
  // the fake on a machine without it.
  std::unique_ptr<ServiceManager> manager =
      CreateServiceManager(SystemdSettings{systemctl.path(), systemctl.unitFolder(), false,
                                           std::chrono::seconds(10), packagedUnits.path()});
  ServiceInstallTiming timing{50ms, 20ms, 1000ms};
  const std::string unitFile = systemctl.unitFolder() + "/parlune.service";

  Status install(const std::string& password = "Parola42") {
    return installService(*manager, kExecutable, password, timing);
  }
  // Puts a first installation in place and forgets its calls, so that a case sees only the calls
  // of what follows.
  void installBefore() {
    ASSERT_TRUE(install("eski-parola").ok());
    systemctl.clearCalls();
  }
};

TEST_F(ServiceInstallTest, FreshInstallWritesEnablesStartsAndWaitsForRunning) {
  systemctl.answerStates({"activating", "activating", "active"});
  ASSERT_TRUE(install().ok());
  // Two answers of activating and one of active make three polls. No stop or disable comes first,
  // as there is no earlier unit to remove.
  EXPECT_EQ(systemctl.calls(), (Calls{"daemon-reload", "enable parlune.service",
                                      "start parlune.service", "is-active parlune.service",
                                      "is-active parlune.service", "is-active parlune.service"}));
  const std::string unit = readFile(unitFile);
  EXPECT_NE(unit.find("ExecStart=/opt/parlune/bin/parlune --service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("Description=Parlune Service\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_TRUE(checkServicePassword("Parola42"));
}

TEST_F(ServiceInstallTest, InstallOverAnOlderOneStopsAndRemovesItFirst) {
  installBefore();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(install("yeni-parola").ok());
  // The stop is sent with --no-block and can return before the service is down, so the installer
  // waits settleAfterRemoval before it goes on.
  EXPECT_GE(std::chrono::steady_clock::now() - started, timing.settleAfterRemoval);
  // The first daemon-reload follows the removal of the old unit file, the second the writing of
  // the new one.
  EXPECT_EQ(systemctl.calls(), (Calls{"stop --no-block parlune.service", "disable parlune.service",
                                      "daemon-reload", "daemon-reload", "enable parlune.service",
                                      "start parlune.service", "is-active parlune.service"}));
  EXPECT_TRUE(checkServicePassword("yeni-parola"));
  EXPECT_FALSE(checkServicePassword("eski-parola"));
}

TEST_F(ServiceInstallTest, AShortPasswordStopsTheInstallationBeforeItChangesAnything) {
  // saveServicePassword does not apply the length rule, so a short password can be in place
  // beforehand and be seen to survive.
  ASSERT_TRUE(saveServicePassword("eski").ok());
  const Status installed = install("kisa");
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "Şifre en az 8 karakter olmalıdır.");
  EXPECT_TRUE(systemctl.calls().empty());
  EXPECT_FALSE(pathExists(unitFile));
  EXPECT_TRUE(checkServicePassword("eski"));
}

TEST_F(ServiceInstallTest, EmptyPasswordRemovesTheStoredOne) {
  ASSERT_TRUE(saveServicePassword("eski").ok());
  ASSERT_TRUE(install("").ok());
  EXPECT_EQ(GetServicePassword(), "");
}

TEST_F(ServiceInstallTest, PasswordThatCannotBeStoredIsLoggedAndInstallationGoesOn) {
  // ProgramData now names a plain file, so the folder for the password cannot be created below it.
  testing::writeFile(data.file("blocked"), "a file, not a folder");
  ScopedEnv blocked("ProgramData", data.file("blocked"));
  LogCapture log;
  ASSERT_TRUE(install().ok());
  EXPECT_TRUE(log.contains("[Service] Sifre kaydedilemedi: ")) << log.text();
  EXPECT_TRUE(pathExists(unitFile));
}

// active and reloading count as running. failed and inactive end the wait with an error,
// activating and deactivating keep it going to the deadline, and a word that is no known state is
// returned in the error.
TEST_F(ServiceInstallTest, PollingEndsWithTheStateOrTheDeadline) {
  struct Case {
    std::vector<std::string> states;
    const char* error;  // empty: installed
  };
  for (const Case& c :
       std::vector<Case>{{{"activating", "active"}, ""},
                         {{"reloading"}, ""},
                         {{"activating", "failed"}, "service started then stopped immediately"},
                         {{"inactive"}, "service started then stopped immediately"},
                         {{"activating"}, "service did not reach running state"},
                         {{"deactivating"}, "service did not reach running state"},
                         {{"bozuk"}, "systemctl is-active parlune.service: bozuk"}}) {
    // A new fake for each case, because a unit left by the case before would make the installer
    // remove it first.
    FakeSystemctl fresh;
    fresh.answerStates(c.states);
    auto own = CreateServiceManager(SystemdSettings{fresh.path(), fresh.unitFolder(), false,
                                                    std::chrono::seconds(10),
                                                    fresh.unitFolder() + "-packaged"});
    const auto started = std::chrono::steady_clock::now();
    Status installed = installService(*own, kExecutable, "", timing);
    const std::string label = c.states.front();
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(installed.ok()) << label << ": " << installed.error();
    } else {
      ASSERT_FALSE(installed.ok()) << label;
      EXPECT_EQ(installed.error(), c.error) << label;
    }
    if (std::string(c.error) == "service did not reach running state") {
      // The lower bound leaves out one poll interval, so giving up just before a poll that would
      // pass the deadline is accepted.
      EXPECT_GE(std::chrono::steady_clock::now() - started,
                timing.startDeadline - timing.pollInterval);
    }
  }
}

TEST_F(ServiceInstallTest, FailingStepEndsInstallationWithSystemctlsWords) {
  struct Case {
    const char* verb;
    const char* message;
    const char* error;
    std::size_t calls;  // systemctl calls made, the failing one included
  };
  for (const Case& c : std::vector<Case>{
           {"enable", "Failed to enable unit: Access denied",
            "systemctl enable parlune.service: Failed to enable unit: Access denied", 2},
           {"start",
            "Job for parlune.service failed because the control process exited with error code.",
            "systemctl start parlune.service: Job for parlune.service failed because the control "
            "process exited with error code.",
            3}}) {
    FakeSystemctl fresh;
    fresh.failVerb(c.verb, c.message);
    auto own = CreateServiceManager(SystemdSettings{fresh.path(), fresh.unitFolder(), false,
                                                    std::chrono::seconds(10),
                                                    fresh.unitFolder() + "-packaged"});
    Status installed = installService(*own, kExecutable, "", timing);
    ASSERT_FALSE(installed.ok()) << c.verb;
    EXPECT_EQ(installed.error(), c.error);
    // The count shows that nothing runs after the failing step: daemon-reload and enable make 2,
    // and a failing start makes 3 with no is-active after it.
    EXPECT_EQ(fresh.calls().size(), c.calls) << c.verb;
  }
}

TEST_F(ServiceInstallTest, UninstallStopsRemovesThePasswordAndTheUnit) {
  installBefore();
  ASSERT_TRUE(pathExists(data.path() + "/Parlune Desktop/service-password.dat"));
  ASSERT_TRUE(uninstallService(*manager).ok());
  EXPECT_EQ(systemctl.calls(),
            (Calls{"stop --no-block parlune.service", "disable parlune.service", "daemon-reload"}));
  EXPECT_FALSE(pathExists(unitFile));
  EXPECT_FALSE(pathExists(data.path() + "/Parlune Desktop/service-password.dat"));

  // With the unit gone a second removal is an error, not a silent success.
  Status again = uninstallService(*manager);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "service parlune.service is not installed");
}

// With the package's unit in place, "--service-install" enables and starts that unit: a
// second unit in the administrator's folder would shadow the package's (its hardening, its
// program path) and stay behind when the package goes.
TEST_F(ServiceInstallTest, PackagedUnitIsEnabledInsteadOfWritingAnother) {
  testing::writeFile(packagedUnits.file("parlune.service"), "[Service]\nExecStart=/x --service\n");
  ASSERT_TRUE(install().ok());
  // There is no daemon-reload, because the installer neither writes nor removes a unit file here.
  EXPECT_EQ(systemctl.calls(), (Calls{"enable parlune.service", "start parlune.service",
                                      "is-active parlune.service"}));
  EXPECT_FALSE(pathExists(unitFile));
  EXPECT_TRUE(checkServicePassword("Parola42"));

  // The password goes with the uninstallation even though the unit file belongs to the package and
  // is left alone.
  ASSERT_TRUE(uninstallService(*manager).ok());
  EXPECT_TRUE(pathExists(packagedUnits.file("parlune.service"))) << "the package's file stays";
  EXPECT_FALSE(pathExists(data.path() + "/Parlune Desktop/service-password.dat"));
}

TEST_F(ServiceInstallTest, PackagedUnitReplacesOneAnEarlierInstallWrote) {
  installBefore();
  ASSERT_TRUE(pathExists(unitFile));
  testing::writeFile(packagedUnits.file("parlune.service"), "[Service]\nExecStart=/x --service\n");
  ASSERT_TRUE(install("yeni-parola").ok());
  // One daemon-reload here, after the old unit file is removed, against two in an ordinary
  // reinstallation: the packaged unit needs no writing.
  EXPECT_EQ(systemctl.calls(), (Calls{"stop --no-block parlune.service", "disable parlune.service",
                                      "daemon-reload", "enable parlune.service",
                                      "start parlune.service", "is-active parlune.service"}));
  EXPECT_FALSE(pathExists(unitFile));
  EXPECT_TRUE(checkServicePassword("yeni-parola"));
}

TEST(ServiceManagerLinux, MissingSystemctlIsAClearError) {
  TempDir folder;
  auto manager = CreateServiceManager(
      SystemdSettings{folder.file("no-systemctl"), folder.path(), false, std::chrono::seconds(5)});
  Status installed = installService(*manager, kExecutable, "", {});
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "systemd is not available on this machine: " +
                                   folder.file("no-systemctl") + ": not found");
}

TEST(ServiceManagerLinux, MachineWithoutSystemdIsRefusedBeforeAnyChange) {
  // The case needs a machine where that folder is absent, since its absence is what the manager
  // refuses on.
  if (pathExists("/run/systemd/system")) GTEST_SKIP() << "this machine runs systemd";
  TempDir folder;
  auto manager = CreateServiceManager(SystemdSettings{"systemctl", folder.path(), true});
  for (Status result :
       {installService(*manager, kExecutable, "", {}), uninstallService(*manager)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "systemd is not running on this machine (no /run/systemd/system): the background "
              "service needs systemd");
  }
  EXPECT_FALSE(pathExists(folder.file("parlune.service")));
}

// systemd splits ExecStart at spaces and expands % and $, so a path with such characters is put in
// double quotes, with %% and $$ for the literal signs and a backslash before a quote or backslash.
// A line break is refused, because it would end the setting in the middle of the path.
TEST(SystemdUnitText, CommandArgumentsAreQuotedForSystemd) {
  struct Case {
    std::string executable;
    const char* execStart;  // empty: refused
  };
  for (const Case& c : std::vector<Case>{
           {"/opt/parlune/parlune", "ExecStart=/opt/parlune/parlune --service\n"},
           {"/opt/Parlune Desktop/parlune",
            "ExecStart=\"/opt/Parlune Desktop/parlune\" --service\n"},
           {"/opt/100%/$HOME/parlune", "ExecStart=\"/opt/100%%/$$HOME/parlune\" --service\n"},
           {"/opt/a\"b\\c/parlune", "ExecStart=\"/opt/a\\\"b\\\\c/parlune\" --service\n"},
           {"/opt/bad\nline/parlune", ""}}) {
    auto text = systemdUnitText(parluneServiceDefinition(c.executable));
    if (std::string(c.execStart).empty()) {
      EXPECT_FALSE(text.ok()) << c.executable;
      continue;
    }
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_NE(text.value().find(c.execStart), std::string::npos) << text.value();
  }
}

}  // namespace
}  // namespace parlune
