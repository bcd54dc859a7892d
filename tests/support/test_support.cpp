/*
 * Implements the helpers tests use to isolate themselves and to run programs. The folder and
 * environment objects undo their change in the destructor, so their scope is the lifetime of the
 * change. Child processes are started with posix_spawnp in two ways: spawnLoggingTo leaves one
 * running with its output in a file, while runProcess waits for the end and returns both outputs.
 * runProcess builds its child's environment with environmentWith, which leaves this process's own
 * variables alone.
 */
#include "support/test_support.h"

#include "platform/folders.h"
#include "platform/linux/exec_arrays.h"
#include "platform/linux/pipe_output.h"
#include "built_programs.h"  // generated: where this build put its programs

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace parlune::testing {

// The check runs once more after the deadline, so a condition that came true during the last pause
// still counts, and a zero timeout still checks once. The call can outlast the timeout by one
// pause and the time of the checks.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(every);
  }
  return check();
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "parlune-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed step from throwing out of the destructor.
  std::error_code ec;
  // Restore write permission where a test removed it, so everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // previous_ stays empty when the variable did not exist, which the destructor needs to tell
  // "unset it again" from "set it back to an empty string".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Names to change are first left out of the inherited entries, so none appears twice: with A=1
// inherited and A changed to 2, the result holds just A=2, and with an empty optional it holds no
// A.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!changes.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

int spawnLoggingTo(const std::vector<std::string>& argv, const std::string& outputFile,
                   const std::vector<std::string>& environment) {
  if (argv.empty()) return -1;
  const ExecArrays exec(argv, environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Standard error becomes a copy of descriptor 1, so this has to come after the file is opened
  // there. Both streams then share one open file and keep their order in it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int failed =
      posix_spawnp(&pid, exec.argv()[0], &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number directly instead of -1 with errno.
  return failed == 0 ? pid : -1;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  const ExecArrays exec(argv, environmentWith(options.env));
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but the copies dup2 makes are not, so the child keeps just its
  // standard streams and none of the other pipe ends.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  int inPipe[2] = {-1, -1};
  if (options.input) {
    // Written whole before the program starts (it fits the pipe's buffer), so a program
    // that ends without reading it cannot raise SIGPIPE here.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::write(inPipe[1], options.input->data(), options.input->size()) !=
        static_cast<ssize_t>(options.input->size())) {
      throw std::runtime_error("standard input too long for the pipe");
    }
    ::close(inPipe[1]);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (!options.workingFolder.empty()) {
    // The change of folder happens in the child, so this process's own working folder, shared by
    // its threads, stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
  }
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, exec.argv()[0], &actions, nullptr, exec.argv(), exec.envp());
  // This process's copies of the write ends are closed before reading: a pipe reports its end only
  // when no write end is open, so reading would otherwise last until the time-out.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (options.input) ::close(inPipe[0]);
  ProcessResult result;
  // exitCode keeps its initial -1 here; the text in err tells this case from a killed program.
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = "spawn failed";
    return result;
  }
  const bool timedOut = !readPipesUntilClosed(outPipe[0], errPipe[0],
                                              std::chrono::steady_clock::now() + options.timeout,
                                              result.out, result.err);
  // The kill comes before waitpid, which has no time limit of its own and would block on a hung
  // program. waitpid then also reaps the child.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that does not exist reads as an empty string, so logs can be polled before they are
// created. Reading the stream to its end also suits /proc files, whose reported size is zero.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The parent folder must exist, as opening the stream does not create it.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

ScopedExecutableFolder::ScopedExecutableFolder(const std::string& folder) {
  std::filesystem::create_directories(folder);
  setExecutablePathOverride(folder + "/parlune");
}

// The override is cleared, not set back to an earlier one, so two of these objects should not be
// alive at once.
ScopedExecutableFolder::~ScopedExecutableFolder() {
  clearExecutablePathOverride();
}

std::string builtProgram() {
  return PARLUNE_BINARY;
}

std::string copyProgramInto(const std::string& folder, const std::string& name) {
  const std::string target = folder + "/" + name;
  std::filesystem::copy_file(PARLUNE_BINARY, target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace parlune::testing
