// The update helper script: it must parse, keep hostile paths as data, wait for the
// program to end and drive the package manager through the install and its fallback.

#include "update/update_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/test_support.h"

namespace parlune {
namespace {

using testing::readFile;
using testing::runProcess;
using testing::TempDir;
using testing::writeFile;

// A final newline adds no empty last entry, and empty text gives an empty vector, so the result
// can be compared directly with a list of expected lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The script's log lines without their time stamps ("2026-01-02 03:04:05 ").
std::vector<std::string> messagesOf(const std::string& log) {
  std::vector<std::string> messages;
  for (const std::string& line : linesOf(log)) {
    // The stamp takes 19 characters and a blank follows, so the message starts at index 20. The
    // checks on positions 4, 10 and 13 sample the date dash, the blank before the time and the
    // first colon.
    EXPECT_GE(line.size(), 20u) << line;
    EXPECT_EQ(line[4], '-') << line;
    EXPECT_EQ(line[10], ' ') << line;
    EXPECT_EQ(line[13], ':') << line;
    messages.push_back(line.size() > 20 ? line.substr(20) : "");
  }
  return messages;
}

void makeExecutable(const std::string& path, const std::string& content) {
  // The file has to exist before its mode can be set.
  writeFile(path, content);
  ::chmod(path.c_str(), 0755);
}

// A folder whose name has blanks, quotes and shell syntax in it, holding a fake package
// manager (logs its arguments; fails the first FAIL_INSTALLS installs), a fake package
// query (the package counts as installed while a marker file exists) and a fake pkexec.
class UpdateScriptTest : public ::testing::Test {
 protected:
  // The folder comes first because all three fakes are written into it.
  void SetUp() override {
    std::filesystem::create_directories(folder);
    // Arguments are logged before anything can fail, so failed calls show up too. The counter file
    // holds the number of earlier installs: with FAIL_INSTALLS=1 the first call reads 0 and exits
    // 3, the second reads 1 and succeeds. Install and remove fail with different codes, 3 and 4,
    // so the script's error line shows whose code it passed on. With WATCHED_PID set, the state of
    // that process at install time is logged as well.
    makeExecutable(packageManager,
                   "#!/bin/sh\n"
                   "echo \"$*\" >> \"$FAKE_LOG\"\n"
                   "if [ \"$1\" = install ]; then\n"
                   "  n=$(cat \"$FAKE_STATE/installs\" 2>/dev/null || echo 0)\n"
                   "  echo $((n + 1)) > \"$FAKE_STATE/installs\"\n"
                   "  if [ -n \"$WATCHED_PID\" ]; then\n"
                   "    grep '^State:' /proc/$WATCHED_PID/status >> \"$FAKE_LOG\" 2>/dev/null"
                   " || echo 'State: gone' >> \"$FAKE_LOG\"\n"
                   "  fi\n"
                   "  [ \"$n\" -ge \"${FAIL_INSTALLS:-0}\" ] || exit 3\n"
                   "fi\n"
                   "[ \"$1\" = remove ] && [ -n \"$FAIL_REMOVE\" ] && exit 4\n"
                   "exit 0\n");
    // The exit code is 0 either way, so only the printed word tells whether the package is
    // installed.
    makeExecutable(packageQuery,
                   "#!/bin/sh\n"
                   "[ -e \"$FAKE_STATE/installed\" ] && printf installed\n"
                   "exit 0\n");
    // The exec hands the command's own exit code back to the script, and the quoted "$@" keeps
    // arguments with blanks whole.
    makeExecutable(pkexec, "#!/bin/sh\necho \"elevated: $*\" >> \"$FAKE_LOG\"\nexec \"$@\"\n");
  }

  // Defaults for a direct desktop install; tests change single fields afterwards. No test creates
  // the installer file, as the fake package manager only logs its path.
  UpdateScriptOptions options(long pid = 0) const {
    UpdateScriptOptions o;
    o.pidToWait = pid;
    o.uninstaller = "parlune";
    o.installer = folder + "/Parlune_1.1.0_amd64.deb";
    o.logPath = folder + "/parlune-update.log";
    o.packageManager = packageManager;
    o.packageQuery = packageQuery;
    return o;
  }

  // Writes and runs the script; returns its exit code.
  int run(const UpdateScriptOptions& o,
          std::map<std::string, std::optional<std::string>> env = {}) {
    const std::string script = folder + "/parlune-update.sh";
    writeFile(script, buildUpdateScript(o));
    // Set last, so these two win over entries of the same name from the caller; the fakes cannot
    // work without them.
    env["FAKE_LOG"] = managerLog;
    env["FAKE_STATE"] = folder;
    testing::ProcessOptions options;
    options.env = env;
    return runProcess({"/bin/sh", script}, options).exitCode;
  }

  // One entry per logged line, not per call: an elevated install logs its pkexec line too, and a
  // watched process adds a state line.
  std::vector<std::string> managerCalls() const { return linesOf(readFile(managerLog)); }

  // Members are initialised in the order of declaration, so dir must stay above folder, and folder
  // above the paths built from it.
  TempDir dir;
  const std::string folder = dir.path() + "/it's a \"dir\" $(touch pwned) `x`";
  const std::string packageManager = folder + "/apt get";
  const std::string packageQuery = folder + "/dpkg query";
  const std::string pkexec = folder + "/pk exec";
  const std::string managerLog = folder + "/manager.log";
};

TEST_F(UpdateScriptTest, ParsesForEveryTargetAndKeepsQuotedPathsAsData) {
  for (bool service : {false, true}) {
    UpdateScriptOptions o = options();
    o.serviceTarget = service;
    o.uninstaller = "";
    o.elevation = pkexec;
    writeFile(folder + "/s.sh", buildUpdateScript(o));
    // With -n the shell only parses the script, so nothing is installed here.
    const auto checked = runProcess({"/bin/sh", "-n", folder + "/s.sh"});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    // Inside single quotes only the single quote itself needs care: it closes the string, adds an
    // escaped quote and opens the string again. The rest of the name must appear unchanged.
    EXPECT_NE(buildUpdateScript(o).find(
                  "installer='" + dir.path() +
                  "/it'\\''s a \"dir\" $(touch pwned) `x`/Parlune_1.1.0_amd64.deb'"),
              std::string::npos);
  }
  EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
  // An empty value still has to be a word of its own, or the argument would vanish from the
  // command.
  EXPECT_EQ(shellQuote(""), "''");
}

TEST_F(UpdateScriptTest, ADirectInstallIsLoggedAndAccepted) {
  ASSERT_EQ(run(options()), 0);
  EXPECT_EQ(messagesOf(readFile(options().logPath)),
            (std::vector<std::string>{"update helper started", "installer=" + options().installer,
                                      "uninstaller=parlune", "desktop target, launching installer",
                                      "direct installer launch accepted"}));
  EXPECT_EQ(managerCalls(), std::vector<std::string>{"install -y " + options().installer});
  // Had the shell evaluated the folder name, touch would have left this file in its working
  // directory, so both the temporary folder and the test's own directory are checked.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(UpdateScriptTest, AFailedInstallOfAnInstalledPackageRemovesItAndInstallsAgain) {
  // The fallback runs only when the package query reports the package as installed, so the marker
  // must exist before the script starts.
  writeFile(folder + "/installed", "");
  UpdateScriptOptions o = options();
  o.serviceTarget = true;
  o.uninstaller = "parlune-service";
  ASSERT_EQ(run(o, {{"FAIL_INSTALLS", "1"}}), 0);
  EXPECT_EQ(messagesOf(readFile(o.logPath)),
            (std::vector<std::string>{"update helper started", "installer=" + o.installer,
                                      "uninstaller=parlune-service",
                                      "service target, launching installer silently",
                                      "installer exited quickly, running uninstall fallback",
                                      "launching installer after uninstall fallback"}));
  EXPECT_EQ(managerCalls(),
            (std::vector<std::string>{"install -y " + o.installer, "remove -y parlune-service",
                                      "install -y " + o.installer}));
}

TEST_F(UpdateScriptTest, FailuresEndTheScriptWithAnErrorLine) {
  struct Case {
    const char* name;
    bool installed;
    std::string uninstaller;
    std::map<std::string, std::optional<std::string>> env;
    std::string lastLine;
  };
  // With FAIL_INSTALLS=2 the counter reads 0 and then 1, both below 2, so the reinstall fails as
  // well. The other rows fail only the first install and differ in what stops the fallback.
  for (const Case& c : std::vector<Case>{
           {"nothing installed to fall back on",
            false,
            "parlune",
            {{"FAIL_INSTALLS", "1"}},
            "ERROR: installer failed with exit code 3"},
           {"no uninstaller",
            true,
            "",
            {{"FAIL_INSTALLS", "1"}},
            "ERROR: installer failed with exit code 3"},
           {"reinstall fails too",
            true,
            "parlune",
            {{"FAIL_INSTALLS", "2"}},
            "ERROR: installer after uninstall fallback failed with exit code 3"},
           {"remove fails",
            true,
            "parlune",
            {{"FAIL_INSTALLS", "1"}, {"FAIL_REMOVE", "1"}},
            "ERROR: uninstall fallback failed with exit code 4"},
       }) {
    // All rows share one folder. A counter left at 1 would let the first install of a
    // FAIL_INSTALLS=1 row succeed, and a fresh log makes sure the last line comes from this run.
    std::filesystem::remove(folder + "/installs");
    std::filesystem::remove(options().logPath);
    if (c.installed) {
      writeFile(folder + "/installed", "");
    } else {
      std::filesystem::remove(folder + "/installed");
    }
    UpdateScriptOptions o = options();
    o.uninstaller = c.uninstaller;
    EXPECT_NE(run(o, c.env), 0) << c.name;
    const auto messages = messagesOf(readFile(o.logPath));
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty()) << c.name;
    EXPECT_EQ(messages.back(), c.lastLine) << c.name;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "direct installer launch accepted"), 0)
        << c.name;
  }
}

TEST_F(UpdateScriptTest, WaitsForTheProgramToEndAndElevatesThePackageManager) {
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  // The child stands in for the running program and lives for 0.7 seconds. It leaves through _exit
  // so that it does not run the test process's exit handlers or flush its copied output buffers.
  if (program == 0) {
    ::usleep(700 * 1000);
    ::_exit(0);
  }
  UpdateScriptOptions o = options(program);
  o.elevation = pkexec;
  // The child is collected only after the script has run. Until then it stays a zombie that keeps
  // its pid, so the script must count a zombie as ended. The exit code is checked after waitpid,
  // so a failed assertion does not leave the child uncollected.
  const int code = run(o, {{"WATCHED_PID", std::to_string(program)}});
  ::waitpid(program, nullptr, 0);
  ASSERT_EQ(code, 0);
  const auto calls = managerCalls();
  // One line from the fake pkexec, one from the package manager it started and one with the
  // watched state.
  ASSERT_EQ(calls.size(), 3u);
  // The variable travels on the command line through env, since pkexec does not pass the caller's
  // full environment on.
  EXPECT_EQ(calls[0], "elevated: env DEBIAN_FRONTEND=noninteractive " + packageManager +
                          " install -y " + o.installer);
  EXPECT_EQ(calls[1], "install -y " + o.installer);
  // The program had ended (a zombie not yet collected) before the install began.
  EXPECT_NE(calls[2].find("Z (zombie)"), std::string::npos) << calls[2];
}

}  // namespace
}  // namespace parlune
