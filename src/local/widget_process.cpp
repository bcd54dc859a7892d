// The desktop widget: started by the desktop application for its active session and
// killed by it when the session ends.

#include "local/widget_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "app/app.h"
#include "core/logging.h"
#include "local/control_server.h"
#include "local/widget_client.h"
#include "platform/folders.h"
#include "platform/linux/exec_arrays.h"

namespace parlune {

// Starts the child with `program` as both the file to run and its argv[0]. posix_spawn does not
// search PATH, so the name must be a path.
Result<std::shared_ptr<ChildProcess>> ChildProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::string& workingFolder, const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  // Built before the spawn and kept in a local, so the argument and environment arrays stay valid
  // during the call.
  const ExecArrays exec(std::move(arguments), currentEnvironmentWith(extraEnv));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added. Descriptor 2 is copied from 1 after 1 has
  // become /dev/null; the other way round it would still point at this process's standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Sockets opened without close-on-exec (the signaling connection among them) stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The folder changes before the program is executed, so a relative `program` would be looked up
  // from `workingFolder`.
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv(), exec.envp());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (failed != 0) return Error("fork/exec " + program + ": " + std::strerror(failed));
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  // WNOHANG returns at once when the child still runs, so dropping the record never blocks.
  if (!reaped_) ::waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG);
}

Status ChildProcess::kill() {
  // Once reaped, the pid may belong to an unrelated process, so no signal may be sent to it.
  if (reaped_) return Error("os: process already finished");
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) {
    // Saved first, because the waitpid call below can overwrite errno.
    const int error = errno;
    ::waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG);
    return Error(std::string("os: ") + std::strerror(error));
  }
  int status = 0;
  // Waits until the child is gone and starts again when a signal interrupts the wait. A child that
  // had already exited but was not reaped also gets here, since signalling it succeeds.
  while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return Status::success();
}

Status App::OpenWidget() {
  if (widgetMode) return Status::success();
  bool active = false;
  std::string peer;
  std::string role;
  std::string controlSocket;
  {
    // The session's fields are copied together, so peer and role belong to the same state; the
    // lock is free again before the server and the child are started.
    std::lock_guard lock(mu);
    active = state.Connected || state.Status == "connected";
    peer = state.PeerID;
    role = state.Role;
    controlSocket = widgetControlSocket;
  }
  if (!active) return Error("widget yalnizca aktif baglantida acilabilir");
  // The control server is started on first need, and its path is then read back from the shared
  // state.
  if (controlSocket.empty()) {
    if (Status started = startWidgetControlServer(); !started.ok()) return started;
    controlSocket = currentWidgetControlSocket();
  }
  auto program = executablePath();
  if (!program.ok()) return Error(program.error());
  const std::string folder = std::filesystem::path(program.value()).parent_path().string();
  // The widget proves with the server's secret that its owner started it.
  std::map<std::string, std::string> env;
  {
    std::lock_guard lock(mu);
    // The secret travels in the environment because other users can read a process's command line
    // in /proc, but not its environment.
    if (widgetServer) env[kControlSecretEnv] = widgetServer->secret();
  }
  auto child = ChildProcess::start(program.value(),
                                   {"--widget", "--widget-control-socket", controlSocket,
                                    "--widget-peer", peer, "--widget-role", role},
                                   folder, env);
  if (!child.ok()) return Error(child.error());
  {
    std::lock_guard lock(mu);
    widgetProcess = child.value();
  }
  // Hidden only after the child has started: every failure above returns with the main window as
  // it was.
  if (auto context = uiContext()) context->hide();
  return Status::success();
}

bool App::closeWidgetProcess() {
  if (widgetMode) return false;
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard lock(mu);
    // The swap takes the record out under the lock, so of two simultaneous callers only one gets
    // it, and the wait inside kill() happens without mu.
    process.swap(widgetProcess);
  }
  if (!process) return false;
  if (Status killed = process->kill(); !killed.ok()) {
    logLine("widget process close failed:", killed.error());
  }
  // True means there was a widget process to close, even when killing it failed.
  return true;
}

}  // namespace parlune
