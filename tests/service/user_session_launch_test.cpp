/*
 * Covers starting a program for the desktop user, from the choice of how to start it down to the
 * process itself. launchUserSessionProcessWith takes a flag: false starts an ordinary detached
 * child, true looks up the session, its account and its environment first and starts the program
 * as that user. The service cases use a fake sessions layer that records each launch, while the
 * ordinary and StartDetachedProcess cases run real shells and read back what they write. Two
 * concerns run through the cases: a failed start must come back as an error, and the offer payload
 * must not reach the log.
 */
#include "service/user_session_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "core/file_io.h"
#include "core/text.h"
#include "platform/detached_process.h"
#include "platform/fake/fake_user_sessions.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;

// Waits for a file that a started program writes, and returns its content.
std::string waitForFile(const std::string& path) {
  // Polls for up to 500 x 10 ms = 5 s. A file that exists may still be half written, so only one
  // that ends in the script's last line, "done", counts. On a timeout the returned text names the
  // path, which then shows up in the caller's failed comparison.
  for (int i = 0; i < 500; ++i) {
    if (pathExists(path)) {
      const std::string content = readFile(path);
      if (endsWith(content, "done\n")) return content;
    }
    std::this_thread::sleep_for(10ms);
  }
  return "(not written: " + path + ")";
}

TEST(UserSessionArgumentsForLog, LeavesTheOfferPayloadOut) {
  struct Case {
    std::vector<std::string> args;
    const char* logged;
  };
  // The flag stays in the text and only the value after it is dropped, so "--widget-peer AB"
  // behind it is kept. A flag that comes last has no value to skip and must not read past the end.
  for (const Case& c : std::vector<Case>{
           {{"--tray"}, "[--tray]"},
           {{"--update-check", "--service-update"}, "[--update-check --service-update]"},
           {{"--widget", "--widget-offer-payload", R"({"password":"x"})", "--widget-peer", "AB"},
            "[--widget --widget-offer-payload --widget-peer AB]"},
           {{"--widget-offer-payload"}, "[--widget-offer-payload]"},
           {{}, "[]"}}) {
    EXPECT_EQ(userSessionArgumentsForLog(c.args), c.logged);
  }
}

// Not the service: the program starts as a detached child with this process's environment.
TEST(LaunchUserSessionProcess, OrdinaryChildIsDetachedAndInheritsTheEnvironment) {
  TempDir folder;
  ScopedEnv marker("PARLUNE_TEST_MARKER", "from-the-parent");
  const std::string out = folder.file("child.txt");
  auto sessions = CreateUserSessions();
  // The braces send the output of all the commands to one file. The empty titles in "sid=" and
  // "ppid=" keep ps from printing a header, so the second line holds just the two numbers.
  const std::string script =
      "{ echo \"$1 $PARLUNE_TEST_MARKER\"; ps -o sid= -o ppid= -p $$; "
      "echo done; } > " +
      out;
  ASSERT_TRUE(
      launchUserSessionProcessWith(*sessions, false, "/bin/sh", {"-c", script, "sh", "argument"})
          .ok());
  const std::string written = waitForFile(out);
  std::istringstream lines(written);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "argument from-the-parent");
  long sid = 0;
  long ppid = 0;
  lines >> sid >> ppid;
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << "the child must have a session of its own";
  EXPECT_NE(ppid, static_cast<long>(::getpid())) << "nothing here waits for the child";
}

TEST(LaunchUserSessionProcess, MissingProgramIsAnError) {
  auto sessions = CreateUserSessions();
  // exec fails in the new process, after it has been split off, yet the caller must get the reason
  // as a Status and not a success.
  Status started =
      launchUserSessionProcessWith(*sessions, false, "/nonexistent/parlune", {"--tray"});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "start process: exec /nonexistent/parlune: No such file or directory");
}

TEST(LaunchUserSessionProcess, ServiceStartsTheProgramAsTheSessionUser) {
  FakeUserSessions sessions;
  ScopedEnv ownSetting("PARLUNE_TEST_OWNER_SECRET", "children-need-it");
  ScopedEnv foreign("PARLUNE_TEST_MARKER", std::nullopt);
  ScopedEnv serviceOnly("INVOCATION_ID", "the-service-unit");
  LogCapture log;
  ASSERT_TRUE(launchUserSessionProcessWith(
                  sessions, true, "/opt/parlune/parlune",
                  {"--widget", "--widget-offer-payload", R"({"password":"gizli"})"})
                  .ok());
  const auto launches = sessions.started();
  ASSERT_EQ(launches.size(), 1u);
  const DetachedLaunch& launch = launches[0];
  // The program gets the payload unchanged; it is left out only where the arguments are logged.
  EXPECT_EQ(launch.argv,
            (std::vector<std::string>{"/opt/parlune/parlune", "--widget", "--widget-offer-payload",
                                      R"({"password":"gizli"})"}));
  ASSERT_TRUE(launch.environment.has_value());
  // The session's environment with its id, and of this process's own only the program's
  // settings.
  const std::vector<std::string>& env = *launch.environment;
  // Three entries of the session and at least the one setting made above; asserted first because
  // the entries are then read by index.
  ASSERT_GE(env.size(), 4u);
  EXPECT_EQ(env[0], "HOME=/home/ada");
  EXPECT_EQ(env[1], "DISPLAY=:0");
  EXPECT_EQ(env[2], "XDG_SESSION_ID=c2");
  // INVOCATION_ID was set above and would fail here if this process's environment were passed on
  // whole.
  for (std::size_t i = 3; i < env.size(); ++i)
    EXPECT_TRUE(startsWith(env[i], "PARLUNE_")) << env[i];
  EXPECT_NE(std::find(env.begin(), env.end(), "PARLUNE_TEST_OWNER_SECRET=children-need-it"),
            env.end());
  ASSERT_TRUE(launch.runAs.has_value());
  EXPECT_EQ(launch.runAs->uid, 1000u);
  // The program starts in the folder that holds it, taken from its path.
  EXPECT_EQ(launch.workingFolder, "/opt/parlune");
  EXPECT_TRUE(log.contains(
      "[Service] Kullanici oturumu islemi baslatildi: [--widget --widget-offer-payload]"));
  EXPECT_FALSE(log.contains("gizli"));
}

// The programs run as the session's user, who may not write to the service's log; what they
// print reaches it through the service.
TEST(LaunchUserSessionProcess, WhatTheProgramPrintsReachesTheServiceLog) {
  FakeUserSessions sessions;
  // The second line has no line end, so it can't be passed on when a newline arrives, only when
  // the output closes. The log must still show it as a full line, which is why the check below
  // expects a newline after it.
  sessions.programPrints = "2026/12/18 07:00:00 [Widget] oturum basladi\nson satir, satir sonu yok";
  LogCapture log;
  ASSERT_TRUE(
      launchUserSessionProcessWith(sessions, true, "/opt/parlune/parlune", {"--widget"}).ok());
  // The output is carried over after the launch has returned, so the log is waited for.
  EXPECT_TRUE(log.waitFor("2026/12/18 07:00:00 [Widget] oturum basladi\n", 5s)) << log.text();
  EXPECT_TRUE(log.waitFor("son satir, satir sonu yok\n", 5s)) << log.text();
  const auto launches = sessions.started();
  ASSERT_EQ(launches.size(), 1u);
  const auto& env = launches[0].environment.value();
  EXPECT_NE(std::find(env.begin(), env.end(), "PARLUNE_LOG_THROUGH_SERVICE=1"), env.end())
      << "the program would try to open the service's log itself";
}

TEST(LaunchUserSessionProcess, EachFailingStepHasItsOwnMessage) {
  struct Case {
    const char* step;
    void (*breakIt)(FakeUserSessions&);
    const char* error;
  };
  // Each case breaks one step and leaves the others working, so the prefix shows which one failed
  // and the text after it gives the cause: "no home" comes back as "kullanici environment
  // olusturulamadi: no home".
  const std::vector<Case> cases = {
      {"session",
       [](FakeUserSessions& s) { s.session = Error("no graphical user session is open"); },
       "aktif kullanici oturumu bulunamadi: no graphical user session is open"},
      {"account", [](FakeUserSessions& s) { s.credentials = Error("user 1000: no such user"); },
       "kullanici/servis token'i alinamadi veya cogaltilamadi: user 1000: no such user"},
      {"environment", [](FakeUserSessions& s) { s.environment = Error("no home"); },
       "kullanici environment olusturulamadi: no home"},
      {"start", [](FakeUserSessions& s) { s.startResult = Error("exec: denied"); },
       "widget kullanici oturumunda baslatilamadi: exec: denied"},
  };
  for (const Case& c : cases) {
    FakeUserSessions sessions;
    c.breakIt(sessions);
    LogCapture log;
    Status started =
        launchUserSessionProcessWith(sessions, true, "/opt/parlune/parlune", {"--tray"});
    ASSERT_FALSE(started.ok()) << c.step;
    EXPECT_EQ(started.error(), c.error) << c.step;
    EXPECT_FALSE(log.contains("islemi baslatildi")) << c.step;
  }
}

TEST(LaunchUserSessionProcess, CopyNamedForTheServiceTrayStartsNothing) {
  // Such a copy would run the service-tray mode instead of the window it was asked for.
  for (const bool asService : {false, true}) {
    FakeUserSessions sessions;
    Status started = launchUserSessionProcessWith(sessions, asService,
                                                  "/opt/parlune/parlune-service-tray", {"--tray"});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              "parlune-service-tray starts every copy of itself in the service-tray mode; it "
              "cannot start [--tray]");
    EXPECT_TRUE(sessions.started().empty());
  }
}

// As root, the program really runs under the session user's account and sees only the
// environment it was given.
TEST(StartDetachedProcess, RunsAsTheGivenAccountWithItsOwnEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may start programs as another user";
  TempDir folder;
  // The folder belongs to root, and the script runs as account 65534, which must be able to create
  // its file there.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  ScopedEnv marker("PARLUNE_TEST_MARKER", "must-not-leak");
  const std::string out = folder.file("as-user.txt");
  DetachedLaunch launch;
  // The first command creates the file and the rest append, with "done" last for waitForFile. "id
  // -G" lists all groups, so root's own would show if they were kept.
  // "${PARLUNE_TEST_MARKER:-none}" prints "none" only if the marker is unset or empty.
  launch.argv = {"/bin/sh", "-c",
                 "id -u > " + out + "; id -G >> " + out + "; pwd >> " + out +
                     "; echo \"$HOME|$DISPLAY|${PARLUNE_TEST_MARKER:-none}\" >> " + out +
                     "; echo done >> " + out};
  // The list replaces the environment and isn't added to it, so PATH has to be named for the shell
  // to find id.
  launch.environment =
      std::vector<std::string>{"HOME=/nonexistent", "DISPLAY=:7", "PATH=/usr/bin:/bin"};
  launch.runAs = ProcessCredentials{65534, 65534, {65534}};
  launch.workingFolder = "/";
  auto started = startDetachedProcess(launch);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(waitForFile(out), "65534\n65534\n/\n/nonexistent|:7|none\ndone\n");
}

// Output and error go to the given descriptor, also for a program that runs as another
// account; standard input stays /dev/null.
TEST(StartDetachedProcess, OutputGoesWhereItIsSent) {
  int output[2];
  // O_CLOEXEC closes the pipe's own descriptors at exec, so the program keeps only the copies that
  // serve as its output and error.
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  DetachedLaunch launch;
  // cat reads standard input: from /dev/null it ends at once and prints nothing, while an
  // inherited terminal would hold the script up before "done".
  launch.argv = {"/bin/sh", "-c", "echo out; echo err >&2; cat; echo done"};
  if (::geteuid() == 0) launch.runAs = ProcessCredentials{65534, 65534, {65534}};
  launch.workingFolder = "/";
  launch.outputFd = output[1];
  auto started = startDetachedProcess(launch);
  ::close(output[1]);
  ASSERT_TRUE(started.ok()) << started.error();
  std::string printed;
  char buffer[256];
  // read gives 0 only once every writing end is closed. That is why this process closes its own
  // end right after the launch; otherwise the loop would wait forever on a program that has
  // already ended.
  for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
    printed.append(buffer, got);
  ::close(output[0]);
  EXPECT_EQ(printed, "out\nerr\ndone\n");
}

TEST(StartDetachedProcess, UnreachableWorkingFolderIsAnError) {
  DetachedLaunch launch;
  // The program itself exists, so the folder is the only thing that can fail, and the message must
  // name chdir and not exec.
  launch.argv = {"/bin/true"};
  launch.workingFolder = "/nonexistent-folder";
  auto started = startDetachedProcess(launch);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "start process: chdir /nonexistent-folder: No such file or directory");
}

}  // namespace
}  // namespace parlune
