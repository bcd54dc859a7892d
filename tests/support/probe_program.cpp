/*
 * Connects a test with a program running under another account through two pipes and an in-memory
 * report file. The constructor makes the descriptors first and then starts a thread that runs the
 * program through runAsOtherUser and keeps its exit code. One byte on the ready pipe tells the
 * test that the program is in place, one on the go pipe lets it continue, and finish() joins the
 * thread before the code is read.
 */
#include "support/probe_program.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace parlune::testing {
namespace {

// Takes one signal byte. False covers a timeout, a poll error and a pipe closed without a byte.
bool readByte(int fd, std::chrono::milliseconds timeout) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

}  // namespace

void ProbeProgram::Side::say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(reportFd_, text.data(), text.size());
}

void ProbeProgram::Side::ready() {
  (void)!::write(readyWrite_, "r", 1);
}

bool ProbeProgram::Side::waitForGo(std::chrono::milliseconds timeout) {
  return readByte(goRead_, timeout);
}

ProbeProgram::ProbeProgram(const OtherUser& probe, std::function<int(Side&)> program) {
  int ready[2];
  int go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
  readyRead_ = ready[0];
  readyWrite_ = ready[1];
  goRead_ = go[0];
  goWrite_ = go[1];
  // The report is shared with the child from the fork on: it writes at the shared offset.
  reportFd_ = ::memfd_create("probe-report", 0);
  if (reportFd_ < 0) throw std::runtime_error("memfd_create failed");
  Side side;
  side.reportFd_ = reportFd_;
  side.readyWrite_ = readyWrite_;
  side.goRead_ = goRead_;
  // Every descriptor stays open here until the child has ended: closing one while the fork
  // may still be on its way would take it from the child too.
  runner_ = std::thread([this, probe, program = std::move(program), side]() mutable {
    exitCode_ = runAsOtherUser(probe, [&] { return program(side); });
  });
}

ProbeProgram::~ProbeProgram() {
  // The go comes before the join: a program sitting in waitForGo would otherwise hold up finish()
  // for its whole timeout. If nobody waits, the byte just stays in the pipe, whose read end is
  // still open here.
  go();
  finish();
  for (int fd : {readyRead_, readyWrite_, goRead_, goWrite_, reportFd_}) ::close(fd);
}

bool ProbeProgram::waitReady(std::chrono::milliseconds timeout) {
  return readByte(readyRead_, timeout);
}

void ProbeProgram::go() {
  (void)!::write(goWrite_, "g", 1);
}

int ProbeProgram::finish() {
  // The join orders the thread's write of exitCode_ before the read below. A second call skips it
  // and returns the same code.
  if (runner_.joinable()) runner_.join();
  return exitCode_;
}

std::vector<std::string> ProbeProgram::report() const {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  ssize_t n = 0;
  // pread uses an offset of its own and leaves the shared one alone, so reading in mid-run does
  // not move the place where the child writes next.
  while ((n = ::pread(reportFd_, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> ProbeProgram::reported(const std::string& prefix) const {
  std::vector<std::string> values;
  for (const std::string& line : report()) {
    // The space is part of the match: for the prefix "port", the line "port 80" gives "80" and
    // "ports 80" is passed over.
    if (line.rfind(prefix + " ", 0) == 0) values.push_back(line.substr(prefix.size() + 1));
  }
  return values;
}

long ProbeProgram::number(const std::string& name) const {
  const auto values = reported(name);
  return values.empty() ? -1 : std::stol(values.back());
}

}  // namespace parlune::testing
