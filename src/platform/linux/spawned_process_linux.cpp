/*
 * Starts a program that keeps running and hands back an object that owns it. spawnProcess forks
 * and then reads from a close-on-exec pipe: a successful exec closes the pipe and the read sees
 * its end, while a failed one sends errno through it, so the caller learns of a bad program at
 * once. The object polls for the exit, remembers the code, and ends a child that still runs when
 * it is destroyed.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/exec_arrays.h"
#include "platform/linux/inherited_descriptors.h"
#include "platform/spawned_process.h"

namespace parlune {
namespace {

class LinuxSpawnedProcess : public SpawnedProcess {
 public:
  explicit LinuxSpawnedProcess(pid_t pid) : pid_(pid) {}
  ~LinuxSpawnedProcess() override { terminate(std::chrono::seconds(3)); }

  long pid() const override { return pid_; }

  std::optional<int> waitFor(std::chrono::milliseconds timeout) override {
    // Once the child is reaped its pid may be given to another process, so the stored code answers
    // and waitpid is not called again.
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      if (done < 0 && errno != EINTR) {
        exitCode_ = -1;  // not our child any more: nothing left to wait for
        return exitCode_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A child that has already ended gets no signal, as waitFor has reaped it. Otherwise it has the
  // grace time to act on SIGTERM, 3 s when called from the destructor, and the last wait is there
  // to collect it after SIGKILL.
  void terminate(std::chrono::milliseconds grace) override {
    if (waitFor(std::chrono::milliseconds(0))) return;
    ::kill(pid_, SIGTERM);
    if (waitFor(grace)) return;
    ::kill(pid_, SIGKILL);
    waitFor(std::chrono::seconds(5));
  }

 private:
  const pid_t pid_;
  std::optional<int> exitCode_;  // used by one thread at a time (the window host's)
};

}  // namespace

Result<std::unique_ptr<SpawnedProcess>> spawnProcess(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
    const std::string& outputPath) {
  if (argv.empty()) return Error("spawn: no program");
  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are allowed.
  const ExecArrays exec(argv, currentEnvironmentWith(extraEnv));

  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Appending keeps what earlier runs wrote to the same file.
  const int output = outputPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                        : ::open(outputPath.c_str(),
                                                 O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (input < 0 || output < 0) {
    const std::string reason = std::strerror(errno);
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    return Error("spawn " + argv[0] + ": " + reason);
  }
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    ::close(input);
    ::close(output);
    return Error(std::string("spawn: pipe: ") + std::strerror(errno));
  }
  // Taken before fork, because a parent that dies before the child's prctl call triggers no death
  // signal; the child compares this pid to notice.
  const pid_t parent = ::getpid();
  // Linux ties the parent-death signal to the thread that forks, so that thread has to live as
  // long as the child should.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the browser gets its own signals
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::setpgid(0, 0);
    keepOnlyStandardStreamsAcrossExec();
    ::execvpe(exec.argv()[0], exec.argv(), exec.envp());
    const int error = errno;
    [[maybe_unused]] auto written = ::write(errorPipe[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(input);
  ::close(output);
  ::close(errorPipe[1]);
  if (pid < 0) {
    ::close(errorPipe[0]);
    return Error(std::string("spawn: fork: ") + std::strerror(errno));
  }
  int childError = 0;
  ssize_t got = 0;
  do {
    got = ::read(errorPipe[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  // An int is far below the pipe's atomic write size, so it arrives whole or not at all. The
  // failed child is reaped here because no object will own it.
  if (got == sizeof childError) {
    ::waitpid(pid, nullptr, 0);
    return Error("spawn " + argv[0] + ": " + std::strerror(childError));
  }
  return std::unique_ptr<SpawnedProcess>(std::make_unique<LinuxSpawnedProcess>(pid));
}

}  // namespace parlune
