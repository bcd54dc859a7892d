// Double fork: the intermediate child starts the program's process and exits at once, so
// the program is adopted by init (or the nearest subreaper) and never becomes our zombie.
// A close-on-exec pipe tells the parent the program's pid and, when a step before exec
// fails, which step and why; end of file without a failure means exec succeeded.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/detached_process.h"
#include "platform/linux/exec_arrays.h"
#include "platform/linux/inherited_descriptors.h"

namespace parlune {
namespace {

enum Step : int {
  kStarted = 0,  // the record carries the program's pid
  kFork,
  kSession,
  kGroups,
  kGroupID,
  kUserID,
  kWorkingFolder,
  kStandardStreams,
  kExec,
};

struct Report {
  int step = kStarted;
  int error = 0;
  pid_t pid = 0;
};

const char* stepName(int step) {
  switch (step) {
    case kFork:
      return "fork";
    case kSession:
      return "setsid";
    case kGroups:
      return "setgroups";
    case kGroupID:
      return "setgid";
    case kUserID:
      return "setuid";
    case kWorkingFolder:
      return "chdir";
    case kStandardStreams:
      return "open /dev/null";
    default:
      return "exec";
  }
}

void writeReport(int fd, const Report& report) {
  // One record is far below PIPE_BUF, so it arrives whole.
  [[maybe_unused]] auto written = ::write(fd, &report, sizeof report);
}

[[noreturn]] void failStep(int fd, int step) {
  writeReport(fd, Report{step, errno, 0});
  ::_exit(127);
}

// Runs in the program's process, after fork: only async-signal-safe calls.
[[noreturn]] void becomeProgram(int reportFd, const ProcessCredentials* runAs, char* const* argv,
                                char* const* envp, const char* workingFolder, int outputFd) {
  if (::setsid() < 0) failStep(reportFd, kSession);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // this program blocks SIGTERM in every thread
  ::signal(SIGPIPE, SIG_DFL);
  if (runAs) {
    const ProcessCredentials& who = *runAs;
    if (::setgroups(who.groups.size(), who.groups.data()) != 0) failStep(reportFd, kGroups);
    if (::setgid(who.gid) != 0) failStep(reportFd, kGroupID);
    if (::setuid(who.uid) != 0) failStep(reportFd, kUserID);
  }
  if (workingFolder && ::chdir(workingFolder) != 0) failStep(reportFd, kWorkingFolder);
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull < 0) failStep(reportFd, kStandardStreams);
  const int output = outputFd >= 0 ? outputFd : devNull;
  ::dup2(devNull, 0);
  ::dup2(output, 1);
  ::dup2(output, 2);
  if (devNull > 2) ::close(devNull);
  keepOnlyStandardStreamsAcrossExec();
  ::execve(argv[0], argv, envp);
  failStep(reportFd, kExec);
}

}  // namespace

Result<pid_t> startDetachedProcess(const DetachedLaunch& launch) {
  if (launch.argv.empty()) return Error("start process: no program");
  // Everything the children use is built before fork.
  const ExecArrays exec(launch.argv,
                        launch.environment ? *launch.environment : currentEnvironmentWith({}));
  const char* workingFolder = launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str();
  // Only root changes accounts; any other process may only start programs as itself,
  // which it does without touching its credentials.
  const ProcessCredentials* runAs =
      launch.runAs && (::geteuid() == 0 || launch.runAs->uid != ::geteuid()) ? &*launch.runAs
                                                                             : nullptr;

  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
    return Error(std::string("start process: pipe: ") + std::strerror(errno));
  }
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    ::close(reportPipe[0]);
    ::close(reportPipe[1]);
    return Error(std::string("start process: fork: ") + std::strerror(error));
  }
  if (intermediate == 0) {
    ::close(reportPipe[0]);
    const pid_t program = ::fork();
    if (program < 0) failStep(reportPipe[1], kFork);
    if (program == 0) becomeProgram(reportPipe[1], runAs, exec.argv(), exec.envp(), workingFolder,
                    launch.outputFd);
    writeReport(reportPipe[1], Report{kStarted, 0, program});
    ::_exit(0);
  }
  ::close(reportPipe[1]);
  pid_t programPid = 0;
  Report failure;
  bool failed = false;
  for (;;) {
    Report report;
    const ssize_t got = ::read(reportPipe[0], &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) break;  // end of file: exec succeeded
    if (report.step == kStarted) {
      programPid = report.pid;
    } else {
      failure = report;
      failed = true;
    }
  }
  ::close(reportPipe[0]);
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (failed) {
    std::string what = stepName(failure.step);
    if (failure.step == kExec) what += " " + launch.argv[0];
    if (failure.step == kWorkingFolder) what += " " + launch.workingFolder;
    return Error("start process: " + what + ": " + std::strerror(failure.error));
  }
  if (programPid <= 0) return Error("start process: the launcher ended before starting it");
  return programPid;
}

}  // namespace parlune
