/*
 * Checks the format of log lines, which launch modes get a log file, and what happens with a pipe,
 * an unusable folder or two writing processes. CapturedStderr points the process-wide logger at a
 * temporary file, so a test creates it before the lines it wants to read. The fixture moves
 * ProgramData to a temporary folder; configureLogging is then judged by the file at logPath() and
 * by the close function it returns, which tests false when no file was opened. Because the logger
 * is shared by the whole process, a redirect made in the test process is undone before the test
 * ends.
 */
#include "core/logging.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "core/launch_config.h"
#include "support/test_support.h"

namespace parlune {
namespace {

// Captures what the logger writes to standard error.
class CapturedStderr {
 public:
  CapturedStderr() {
    fd_ = ::open(file_.file("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    Logger::instance().setStderrFd(fd_);
  }
  ~CapturedStderr() {
    // The logger lets go of the descriptor before it is closed; otherwise it would keep a number
    // that the next open() could hand out for another file.
    Logger::instance().setStderrFd(-1);
    ::close(fd_);
  }
  // Reads by path, not through fd_, whose offset stands at the end of what was logged.
  std::string text() const { return testing::readFile(file_.file("stderr")); }

 private:
  testing::TempDir file_;
  int fd_ = -1;
};

TEST(LogLine, PlainPrefixAndPartsJoinedWithSpaces) {
  CapturedStderr err;
  logLine("service install failed:", "access denied");
  logf("[ServiceTray] Service is already running (PID %d) at %s. Exiting.", 42, "http://x");
  const std::string out = err.text();
  // regex_match has to cover the whole output, so this also proves there are exactly two lines and
  // that the time has no fraction, unlike in the file.
  const std::regex plain(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} service install failed: access denied\n)"
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[ServiceTray\] Service is already running \(PID 42\) at http://x\. Exiting\.\n)");
  EXPECT_TRUE(std::regex_match(out, plain)) << out;
}

class ConfigureLoggingTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Must stay below dir, whose path it needs when the members are initialised in order.
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  std::string logPath() const { return dir.path() + "/parlune/Service/service.log"; }
};

struct ModeCase {
  // Becomes the end of the test's name, so it may hold only letters and digits.
  const char* name;
  // Changes a default configuration; the MainWindow case leaves it as it is.
  std::function<void(LaunchConfig&)> set;
  bool opensFile;
};

class LoggingModeTest : public ConfigureLoggingTest,
                        public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LoggingModeTest, OnlyBackgroundModesKeepTheServiceLog) {
  LaunchConfig config;
  GetParam().set(config);
  CapturedStderr err;
  auto close = configureLogging(config);
  EXPECT_EQ(static_cast<bool>(close), GetParam().opensFile);
  // The test logs nothing itself: the start and stop lines alone make the file non-empty, and
  // closing first ensures that both are there.
  if (close) close();
  EXPECT_EQ(testing::readFile(logPath()).empty(), !GetParam().opensFile);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoggingModeTest,
    ::testing::Values(
        ModeCase{"MainWindow", [](LaunchConfig&) {}, false},
        ModeCase{"Tray", [](LaunchConfig& c) { c.tray = true; }, false},
        ModeCase{"ServiceTray", [](LaunchConfig& c) { c.serviceTray = true; }, false},
        ModeCase{"SetPassword", [](LaunchConfig& c) { c.setPassword = true; }, false},
        ModeCase{"Service", [](LaunchConfig& c) { c.service = true; }, true},
        ModeCase{"Install", [](LaunchConfig& c) { c.serviceInstall = true; }, true},
        ModeCase{"Uninstall", [](LaunchConfig& c) { c.serviceUninstall = true; }, true},
        ModeCase{"Widget", [](LaunchConfig& c) { c.widget = true; }, true},
        ModeCase{"UpdateWindow", [](LaunchConfig& c) { c.updateCheck = true; }, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfigureLoggingTest, FileLinesCarryMicrosecondsStartAndStopLines) {
  LaunchConfig config;
  config.widget = true;
  config.widgetOfferFrom = "ABCD2345";
  // The payload appears in the log by length alone, here 2 for the two braces, while the sender's
  // code is written out.
  config.widgetOfferPayload = "{}";
  CapturedStderr err;
  auto close = configureLogging(config);
  ASSERT_TRUE(close);
  logLine("[Widget] hello");
  close();
  const std::string file = testing::readFile(logPath());
  const std::string ts = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )";
  const std::regex expected(
      ts + "logging started: " + logPath() +
      R"( mode service=false install=false uninstall=false widget=true updateCheck=false )"
      R"(updateService=false controlSocket=false offerFrom="ABCD2345" offerPayloadLen=2\n)" +
      ts + R"(\[Widget\] hello\n)" + ts + "logging stopped\n");
  EXPECT_TRUE(std::regex_match(file, expected)) << file;
  // Standard error got the same entries.
  EXPECT_NE(err.text().find("[Widget] hello"), std::string::npos);
  // Only root reads it: it names peers, device codes and session times.
  EXPECT_EQ(std::filesystem::status(logPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
}

// A widget the service started as the session's user writes to a pipe the service reads,
// not to the service's file; and when the service stops (the update window outlives it on
// purpose) its next line must not end it with SIGPIPE.
TEST_F(ConfigureLoggingTest, AProgramTheServiceStartedLogsThroughItAndOutlivesIt) {
  testing::ScopedEnv relayed(kLogThroughServiceEnv, "1");
  // The disposition of SIGPIPE belongs to the whole process, so it is saved here and put back at
  // the end, whatever the code below does to it.
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  Logger::instance().setStderrFd(pipe[1]);
  LaunchConfig config;
  config.widget = true;
  EXPECT_FALSE(configureLogging(config)) << "no file of its own";
  EXPECT_FALSE(std::filesystem::exists(logPath()));
  // Zeroed, and read one byte short of its size, so the text stays terminated when it is turned
  // into a string.
  char buffer[512] = {};
  const ssize_t got = ::read(pipe[0], buffer, sizeof buffer - 1);
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(buffer).find("logging started: through the service's log"),
            std::string::npos)
      << buffer;
  ::close(pipe[0]);  // the service has gone
  // With no reader left, this write would raise SIGPIPE, whose default action ends the process;
  // getting past this line is the check.
  logLine("[Widget] after the service stopped");
  Logger::instance().setStderrFd(-1);
  ::close(pipe[1]);
  ::sigaction(SIGPIPE, &before, nullptr);
}

TEST_F(ConfigureLoggingTest, UnusableFolderLeavesLoggingOnStandardError) {
  // A plain file in the folder's place makes creating the directory fail even for root, which a
  // permission bit would not.
  testing::writeFile(dir.file("parlune"), "a file where the folder should be");
  LaunchConfig config;
  config.service = true;
  CapturedStderr err;
  EXPECT_FALSE(configureLogging(config));
  EXPECT_NE(err.text().find("log directory create failed: "), std::string::npos);
}

TEST_F(ConfigureLoggingTest, TwoProcessesAppendWholeLinesToOneFile) {
  constexpr int kLines = 400;
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Logger::instance().setStderrFd(::open("/dev/null", O_WRONLY));
      // openFile returns an error text, empty on success. The first try fails while the folder is
      // missing; create_directories accepts a folder that the other child has just made, so both
      // may come through here.
      if (!Logger::instance().openFile(logPath()).empty()) {
        std::filesystem::create_directories(dir.path() + "/parlune/Service");
        Logger::instance().openFile(logPath());
      }
      // The child leaves through _exit, so it does not return into the test runner or run the
      // fixture's destructors, which belong to the parent.
      for (int i = 0; i < kLines; ++i)
        logf("writer %d line %d %s", writer, i, std::string(200, 'x'));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  std::istringstream lines(testing::readFile(logPath()));
  std::string line;
  int count = 0;
  // A line torn or mixed with the other writer's would break the run of exactly 200 x characters
  // or the single prefix.
  const std::regex whole(R"(\S+ \S+ writer [01] line \d+ x{200})");
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  // Whole lines alone are not enough: 2 * 400 = 800 of them also shows that neither writer
  // overwrote the other.
  EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
}  // namespace parlune
