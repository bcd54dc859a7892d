/*
 * Runs a command without a shell and returns its output and exit code. runCommand finds the
 * program and prepares its arguments in the parent, forks, and lets readPipesUntilClosed gather
 * the output until the pipes close or time runs out. A late child is killed and reported as an
 * Error, while a non-zero exit is still an ordinary result.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/exec_arrays.h"
#include "platform/linux/inherited_descriptors.h"
#include "platform/linux/pipe_output.h"
#include "platform/run_command.h"

namespace parlune {

std::string findProgram(const std::string& argv0) {
  if (argv0.empty()) return {};
  if (argv0.find('/') != std::string::npos) {
    return ::access(argv0.c_str(), X_OK) == 0 ? argv0 : std::string();
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The comparison includes the size so that a trailing colon still yields its empty entry.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry means the current folder: in "/usr/bin::/bin" the middle one gives "./" plus
    // the name.
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + argv0;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

Result<CommandOutput> runCommand(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout) {
  if (argv.empty()) return Error("run: no command");
  const std::string program = findProgram(argv[0]);
  if (program.empty()) return Error(argv[0] + ": not found");
  // Built before fork: allocating in the child could hang on a lock that another thread held.
  const ExecArrays exec(argv, currentEnvironmentWith({}));

  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Error(argv[0] + ": pipe: " + std::strerror(errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    const std::string error = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return Error(argv[0] + ": pipe: " + error);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // A signal mask survives exec, so signals blocked in this process would stay blocked in the
    // command.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) ::dup2(input, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    keepOnlyStandardStreamsAcrossExec();
    ::execve(program.c_str(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (child < 0) {
    const std::string error = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return Error(argv[0] + ": fork: " + error);
  }

  CommandOutput output;
  const bool timedOut = !readPipesUntilClosed(
      outPipe[0], errPipe[0], std::chrono::steady_clock::now() + timeout, output.out, output.err);
  // The kill comes before waitpid, which would otherwise last as long as the child.
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    return Error(argv[0] + ": no answer within " + std::to_string(timeout.count()) + " ms");
  }
  // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
  output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

}  // namespace parlune
