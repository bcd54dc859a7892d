// The built program as the background service: under a service manager that the test
// plays (a notify socket of its own, signals for the controls), outside one (the
// foreground fallback), and its install and uninstall commands against a fake systemctl.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "service/service_password.h"
#include "support/background_process.h"
#include "support/fake_systemctl.h"
#include "support/other_user.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;

// The service manager's end of the notify socket: a datagram socket the service's
// sd_notify writes to.
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("notify socket " + path + ": " + std::strerror(errno));
    }
  }
  ~NotifyListener() { ::close(fd_); }
  const std::string& path() const { return path_; }

  // The next message, or nothing within the time-out.
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The program started with an environment of the test's making; its output in a file.
class ServiceProcess {
 public:
  ServiceProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& outputFile) {
    pid_ = testing::spawnLoggingTo(argv, outputFile, testing::environmentWith(env));
    if (pid_ <= 0) throw std::runtime_error(argv[0] + " could not be started");
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int number) { ::kill(pid_, number); }

  // The exit code (128 + signal when killed), or nothing while it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

class ServiceProgramTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string program = testing::copyProgramInto(folder("app"));
  const std::string output = dir.file("output.txt");

  std::string folder(const std::string& name) {
    std::filesystem::create_directories(dir.path() + "/" + name);
    return dir.path() + "/" + name;
  }

  // A machine of the test's own: its folders, no display, a signaling server that is not
  // there (a closed loopback port), update checks off so no update window is started.
  std::map<std::string, std::optional<std::string>> environment() {
    const std::string appData = folder("appdata");
    std::filesystem::create_directories(appData + "/Parlune");
    testing::writeFile(appData + "/Parlune/check-updates.dat", "0");
    return {{"ProgramData", folder("programdata")},
            {"APPDATA", appData},
            {"DISPLAY", std::nullopt},
            {"NOTIFY_SOCKET", std::nullopt},
            {"INVOCATION_ID", std::nullopt},
            {"SIGNALING_SERVER",
             "ws://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/ws"}};
  }

  // The test machine with a fake systemctl and the unit folders inside the test's folder
  // (no packaged unit: the machine's own packages' folder stays out of the test).
  testing::ProcessOptions withFakeSystemctl(const testing::FakeSystemctl& systemctl) {
    testing::ProcessOptions options;
    options.env = environment();
    options.env["PARLUNE_SYSTEMCTL"] = systemctl.path();
    options.env["PARLUNE_SYSTEMD_UNIT_DIR"] = systemctl.unitFolder();
    options.env["PARLUNE_SYSTEMD_PACKAGED_UNIT_DIR"] = dir.path() + "/packaged-units";
    return options;
  }

  std::string serviceLog() {
    return readFile(dir.path() + "/programdata/parlune/Service/service.log");
  }
};

TEST_F(ServiceProgramTest, UnderSystemdItReportsItsStatesAndObeysTheSignals) {
  NotifyListener manager(dir.file("notify.sock"));
  auto env = environment();
  env["NOTIFY_SOCKET"] = manager.path();
  ServiceProcess service({program, "--service"}, env, output);

  const auto expect = [&](const std::string& report, const char* when) {
    auto got = manager.next(15s);
    ASSERT_TRUE(got.has_value()) << "no report " << when << "\n" << readFile(output);
    EXPECT_EQ(*got, report) << when;
  };
  expect("STATUS=Starting", "at start");
  expect("READY=1\nSTATUS=Running", "once running");

  service.signal(SIGUSR1);
  expect("STATUS=Paused", "for the pause request");
  expect("STATUS=Paused", "from the paused signaling");
  service.signal(SIGUSR2);
  expect("READY=1\nSTATUS=Running", "for the continue request");
  expect("READY=1\nSTATUS=Running", "from the resumed signaling");

  service.signal(SIGTERM);
  expect("STOPPING=1\nSTATUS=Stopping", "on SIGTERM");
  EXPECT_EQ(service.waitForExit(10s), std::optional<int>(0)) << readFile(output);

  const std::string log = serviceLog();
  for (const char* line : {"[Service] SCM execute basladi", "[Service] SCM running durumunda",
                           "[Service] SCM pause alindi", "[Service] SCM continue alindi",
                           "[Service] SCM stop/shutdown alindi"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log.find("[Service] Update check is disabled by user setting, skipping launch"),
            std::string::npos);
}

TEST_F(ServiceProgramTest, OutsideAServiceManagerItRunsTheHostInTheForeground) {
  ServiceProcess service({program, "--service"}, environment(), output);
  for (int i = 0; i < 500 && readFile(output).find("not running") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(readFile(output).find("\nnot running under windows service manager\n"),
            std::string::npos)
      << readFile(output);
  EXPECT_EQ(service.waitForExit(1s), std::nullopt) << "the headless host goes on";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(10s), std::optional<int>(0)) << readFile(output);
  EXPECT_EQ(serviceLog().find("[Service] SCM execute basladi"), std::string::npos);
}

TEST_F(ServiceProgramTest, InstallAndUninstallCommandsDriveSystemctl) {
  testing::FakeSystemctl systemctl;
  testing::ProcessOptions options = withFakeSystemctl(systemctl);

  auto installed = testing::runProcess({program, "--service-install", "Kurulum-1"}, options);
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_NE(installed.err.find("service installed"), std::string::npos) << installed.err;
  const std::string unit = readFile(systemctl.unitFolder() + "/parlune.service");
  EXPECT_NE(unit.find("ExecStart=" + program + " --service\n"), std::string::npos) << unit;
  {
    testing::ScopedEnv programData("ProgramData", dir.path() + "/programdata");
    EXPECT_TRUE(checkServicePassword("Kurulum-1"));
  }

  systemctl.failVerb("start", "Job for parlune.service failed.");
  auto failed = testing::runProcess({program, "--service-install"}, options);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("service install failed: systemctl start parlune.service: Job for "
                            "parlune.service failed.\n"),
            std::string::npos)
      << failed.err;

  auto removed = testing::runProcess({program, "--service-uninstall"}, options);
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_NE(removed.err.find("service uninstalled"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(systemctl.unitFolder() + "/parlune.service"));
}

// The password comes from standard input with "-" (nothing on the command line for other
// accounts to read in the process list); the argument form still works, with a warning.
TEST_F(ServiceProgramTest, PasswordsComeFromStandardInput) {
  testing::FakeSystemctl systemctl;
  testing::ProcessOptions options = withFakeSystemctl(systemctl);
  testing::ScopedEnv programData("ProgramData", dir.path() + "/programdata");

  options.input = "Kurulum-stdin\n";
  auto installed = testing::runProcess({program, "--service-install", "-"}, options);
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_TRUE(checkServicePassword("Kurulum-stdin"));
  EXPECT_EQ(installed.err.find("visible"), std::string::npos) << installed.err;

  options.input = "Yeni Parola\r\n";
  auto set = testing::runProcess({program, "--set-password", "-"}, options);
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_TRUE(checkServicePassword("Yeni Parola"));

  options.input = "";
  auto nothing = testing::runProcess({program, "--set-password", "-"}, options);
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_NE(nothing.err.find("no password on standard input"), std::string::npos) << nothing.err;
  EXPECT_TRUE(checkServicePassword("Yeni Parola")) << "a failed read changed the password";

  options.input.reset();
  auto argument = testing::runProcess({program, "--set-password", "Arguman-1"}, options);
  EXPECT_EQ(argument.exitCode, 0) << argument.err;
  EXPECT_TRUE(checkServicePassword("Arguman-1"));
  EXPECT_NE(argument.err.find("visible to every local account"), std::string::npos) << argument.err;
}

// Another local account plants a .env (and the program it names) in a folder it owns;
// root runs the real program from there. The .env of the working folder is never read,
// so the account's program never runs as root: the systemctl of root's own environment
// does the work.
TEST_F(ServiceProgramTest, AnotherAccountsEnvFileInTheWorkingFolderSteersNothing) {
  std::string why;
  const testing::OtherUser probe = testing::otherUser(&why);
  if (probe.name.empty()) GTEST_SKIP() << why;
  const std::string planted = probe.home + "/plant-" + std::to_string(::getpid());
  const std::string marker = planted + "/evil-ran";
  struct RemovePlanted {
    std::string path;
    ~RemovePlanted() { std::filesystem::remove_all(path); }
  } cleanup{planted};
  const int planting = testing::runAsOtherUser(probe, [&] {
    std::filesystem::create_directories(planted);
    testing::writeFile(planted + "/evil.sh", "#!/bin/sh\nid -u > '" + marker + "'\n");
    ::chmod((planted + "/evil.sh").c_str(), 0755);
    testing::writeFile(planted + "/.env", "PARLUNE_SYSTEMCTL=" + planted +
                                              "/evil.sh\n"
                                              "PARLUNE_SYSTEMD_UNIT_DIR=" +
                                              planted +
                                              "/units\n"
                                              "LD_PRELOAD=" +
                                              planted + "/evil.so\n");
    return 0;
  });
  ASSERT_EQ(planting, 0);

  testing::FakeSystemctl systemctl;
  testing::ProcessOptions options = withFakeSystemctl(systemctl);
  options.workingFolder = planted;
  options.input = "Kurulum-2\n";
  auto installed =
      testing::runProcess({testing::builtProgram(), "--service-install", "-"}, options);
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the other account's program ran as root";
  EXPECT_FALSE(std::filesystem::exists(planted + "/units"));
  EXPECT_FALSE(systemctl.calls().empty()) << "root's own systemctl was not used";
  EXPECT_TRUE(std::filesystem::exists(systemctl.unitFolder() + "/parlune.service"));
}

}  // namespace
}  // namespace parlune
