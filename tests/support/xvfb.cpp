/*
 * Runs an Xvfb process for as long as an object lives, and switches $DISPLAY for a scope. The
 * constructor spawns the server, waits for it to write its display number to a pipe, and only then
 * points xrandr at that display to lay out the monitors. The destructor stops the process and
 * reaps it.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

extern char** environ;

namespace parlune::testing {

XvfbServer::XvfbServer(int width, int height, const std::vector<DisplayBounds>& monitors) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  // The child inherits only the write end, whose number goes on the command line; the read end is
  // closed on exec.
  std::vector<std::string> args = {
      "Xvfb",       "-displayfd", std::to_string(pipeFds[1]),
      "-screen",    "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten",  "tcp",        "-noreset",
      "+extension", "RANDR"};
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, raw.data(), environ);
  // With the parent's write end closed next, a server that exits early ends the read loop by end
  // of file, not by the timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("Xvfb could not be started (is it installed?)");
  }
  pid_ = pid;
  std::string number;
  pollfd fd{pipeFds[0], POLLIN, 0};
  // Reads byte by byte up to the newline: "99\n" becomes ":99". End of file or ten seconds without
  // data ends the loop too.
  while (::poll(&fd, 1, 10000) > 0) {
    char c = 0;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipeFds[0]);
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not report its display number");
  }
  name_ = ":" + number;
  // The first monitor takes Xvfb's one output ("screen"), which replaces the automatic
  // monitor covering the whole screen; the others are virtual monitors without an output.
  // (-noreset keeps them: the server would otherwise reset when xrandr disconnects.)
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // A 1920x1080 monitor at 1920,0 gives 1920/480x1080/270+1920+0.
    const DisplayBounds& m = monitors[i];
    // Geometry: WIDTH/mmWIDTHxHEIGHT/mmHEIGHT+X+Y.
    const std::string geometry = std::to_string(m.width()) + "/" + std::to_string(m.width() / 4) +
                                 "x" + std::to_string(m.height()) + "/" +
                                 std::to_string(m.height() / 4) + "+" + std::to_string(m.left) +
                                 "+" + std::to_string(m.top);
    ProcessOptions options;
    options.env["DISPLAY"] = name_;
    auto result = runProcess({"xrandr", "--setmonitor", "parlune-test-" + std::to_string(i),
                              geometry, i == 0 ? "screen" : "none"},
                             options);
    if (result.exitCode != 0) throw std::runtime_error("xrandr --setmonitor failed: " + result.err);
  }
}

XvfbServer::~XvfbServer() {
  // A kill with pid -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

ScopedDisplay::ScopedDisplay(const std::string& name) {
  // Copied because setenv may invalidate the pointer; the flag tells an unset variable from an
  // empty one.
  if (const char* old = std::getenv("DISPLAY")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  ::setenv("DISPLAY", name.c_str(), 1);
}

ScopedDisplay::~ScopedDisplay() {
  if (hadPrevious_) {
    ::setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace parlune::testing
