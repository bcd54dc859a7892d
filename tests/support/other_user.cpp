/*
 * Finds or creates a second account and runs work under it in two ways: a function in a forked
 * child, or a whole program through setpriv. Both need root, since they change user and group ids.
 */
#include "support/other_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace parlune::testing {
namespace {

constexpr const char* kProbeAccount = "parlune-probe";

OtherUser lookUp() {
  OtherUser user;
  if (const passwd* entry = ::getpwnam(kProbeAccount)) {
    user.name = entry->pw_name;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    user.home = entry->pw_dir;
  }
  return user;
}

}  // namespace

OtherUser otherUser(std::string* why) {
  // The lock keeps threads of one process from creating the account twice, and covers getpwnam,
  // whose result lives in static storage.
  static std::mutex mu;
  std::lock_guard lock(mu);
  OtherUser user = lookUp();
  if (!user.name.empty()) return user;
  if (::geteuid() != 0) {
    if (why) *why = "creating the second local account needs root";
    return {};
  }
  // A normal account with its own group and home: what another person on the machine has.
  const ProcessResult made =
      runProcess({"useradd", "--create-home", "--user-group", "--shell", "/bin/sh", kProbeAccount});
  // The new lookup decides, not useradd's exit code, so an account that another process created
  // meanwhile counts too.
  user = lookUp();
  if (user.name.empty() && why) *why = "useradd failed: " + made.err;
  return user;
}

int runAsOtherUser(const OtherUser& user, const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups go first, because after setuid the process no longer has the right to change them.
    // The getuid check refuses a user whose uid is 0, such as a default OtherUser.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0 ||
        ::getuid() == 0) {
      ::_exit(126);
    }
    ::setenv("HOME", user.home.c_str(), 1);
    ::setenv("USER", user.name.c_str(), 1);
    ::setenv("LOGNAME", user.name.c_str(), 1);
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // Only the low eight bits of fn's result survive: 256 arrives as 0 and -1 as 255.
  return WEXITSTATUS(status);
}

ProcessResult runProgramAsOtherUser(const OtherUser& user, const std::vector<std::string>& argv,
                                    const ProcessOptions& options) {
  std::vector<std::string> dropped = {"setpriv",
                                      "--reuid=" + std::to_string(user.uid),
                                      "--regid=" + std::to_string(user.gid),
                                      "--clear-groups",
                                      "--"};
  dropped.insert(dropped.end(), argv.begin(), argv.end());
  ProcessOptions asUser = options;
  // emplace leaves an existing key alone, so a HOME, USER or LOGNAME given by the caller wins.
  asUser.env.emplace("HOME", user.home);
  asUser.env.emplace("USER", user.name);
  asUser.env.emplace("LOGNAME", user.name);
  return runProcess(dropped, asUser);
}

}  // namespace parlune::testing
