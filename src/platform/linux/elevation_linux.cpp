// Elevation through pkexec. pkexec asks polkit for consent and then replaces itself with
// the program, so the request is granted once the child's command name is no longer
// "pkexec" (it runs "env" that sets the display variables, then this program; the name is
// readable even when the executable link of a root process is not) and refused when the
// child ends first (pkexec exits 126 when the dialog was dismissed, 127 when not authorised).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/elevation.h"
#include "platform/process.h"

extern char** environ;

namespace parlune {
namespace {

constexpr int kLaunchFailed = 2;  // like ERROR_FILE_NOT_FOUND: no launcher available

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

class PkexecLauncher final : public ElevationLauncher {
 public:
  bool isElevated() override { return isProcessElevated(); }

  ElevationOutcome launchElevated(const std::string& executable,
                                  const std::vector<std::string>& args,
                                  const std::string& workingFolder) override {
    const std::string pkexec = findInPath("pkexec");
    if (pkexec.empty()) return {false, kLaunchFailed};
    // pkexec clears the environment; the display variables are handed on through env(1).
    std::vector<std::string> argv = {pkexec, "env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name); value && *value) {
        argv.push_back(std::string(name) + "=" + value);
      }
    }
    argv.push_back(executable);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of ours to pkexec
    pid_t child = 0;
    const int spawned = posix_spawn(&child, pkexec.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {false, kLaunchFailed};

    const std::string commPath = "/proc/" + std::to_string(child) + "/comm";
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) {
        return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
      }
      std::ifstream comm(commPath);
      std::string name;
      if (std::getline(comm, name) && !name.empty() && name != "pkexec") return {true, 0};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

}  // namespace

std::unique_ptr<ElevationLauncher> CreateElevationLauncher() {
  return std::make_unique<PkexecLauncher>();
}

}  // namespace parlune
