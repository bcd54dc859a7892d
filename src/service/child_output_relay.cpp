#include "service/child_output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "core/logging.h"

namespace parlune {
namespace {

// A program that prints without line breaks still reaches the log in pieces of this size.
constexpr std::size_t kLongestLine = 16 * 1024;
// How often the task looks at its stop request while nothing arrives.
constexpr int kStopCheckMs = 250;

// Logs the complete lines at the front of `pending` and keeps the rest.
void logCompleteLines(std::string& pending) {
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    Logger::instance().writeRelayed(std::string_view(pending).substr(start, end - start));
  }
  pending.erase(0, start);
  if (pending.size() >= kLongestLine) {
    Logger::instance().writeRelayed(pending);
    pending.clear();
  }
}

}  // namespace

ChildOutputRelay& ChildOutputRelay::instance() {
  static ChildOutputRelay relay;
  return relay;
}

ChildOutputRelay::ChildOutputRelay() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    logLine("[Service] child output relay: pipe:", std::strerror(errno));
    wake_[0] = wake_[1] = -1;
  }
  task_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ChildOutputRelay::~ChildOutputRelay() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
  for (int fd : added_) ::close(fd);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildOutputRelay::follow(int readFd) {
  if (readFd < 0) return;
  {
    std::lock_guard lock(mu_);
    added_.push_back(readFd);
  }
  if (wake_[1] >= 0) {
    const char one = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &one, 1);
  }
}

void ChildOutputRelay::run(std::stop_token stop) {
  std::map<int, std::string> pending;  // this task only: each followed pipe's partial line
  char buffer[4096];
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(mu_);
      for (int fd : added_) pending.emplace(fd, std::string());
      added_.clear();
    }
    std::vector<pollfd> watched;
    if (wake_[0] >= 0) watched.push_back({wake_[0], POLLIN, 0});
    for (const auto& [fd, partial] : pending) watched.push_back({fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), kStopCheckMs) < 0 && errno != EINTR) break;
    for (const pollfd& entry : watched) {
      if (entry.revents == 0) continue;
      if (entry.fd == wake_[0]) {
        while (::read(wake_[0], buffer, sizeof buffer) > 0) {
        }
        continue;
      }
      const ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& partial = pending[entry.fd];
      if (got > 0) {
        partial.append(buffer, static_cast<std::size_t>(got));
        logCompleteLines(partial);
        continue;
      }
      // End of file (or a broken pipe): what is left is the program's last line.
      if (!partial.empty()) Logger::instance().writeRelayed(partial);
      ::close(entry.fd);
      pending.erase(entry.fd);
    }
  }
  for (const auto& [fd, partial] : pending) ::close(fd);
}

}  // namespace parlune
