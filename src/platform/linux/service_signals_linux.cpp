// The service's controls as signals. SIGTERM and SIGINT already turn into the process's
// stop request (platform/termination.h), which is Stop here. SIGUSR1 and SIGUSR2 get
// handlers that only write one byte into a pipe (the one async-signal-safe hand-off); a
// thread reads the pipe and calls the handler. Handlers belong to the process, so the
// signals reach us whichever thread they are delivered to.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/service_manager.h"
#include "platform/termination.h"

namespace parlune {
namespace {

std::atomic<int> controlPipeWrite{-1};  // the pipe of the one live source, or -1

void onControlSignal(int signal) {
  const int saved = errno;
  const char code = signal == SIGUSR1 ? 'P' : 'C';
  if (const int fd = controlPipeWrite.load(); fd >= 0) {
    [[maybe_unused]] auto written = ::write(fd, &code, 1);
  }
  errno = saved;
}

class SignalControlSource final : public ServiceControlSource {
 public:
  explicit SignalControlSource(std::function<void(ServiceControl)> onControl)
      : onControl_(std::move(onControl)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
      controlPipeWrite.store(pipe_[1]);
      struct sigaction action {};
      action.sa_handler = onControlSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(SIGUSR1, &action, &previousPause_);
      ::sigaction(SIGUSR2, &action, &previousContinue_);
      reader_ = std::jthread([this](std::stop_token stop) { readControls(stop); });
    }
    stopOnSignal_.emplace(stopOnTerminationSignals(), [this] { onControl_(ServiceControl::Stop); });
  }

  ~SignalControlSource() override {
    stopOnSignal_.reset();
    if (reader_.joinable()) {
      ::sigaction(SIGUSR1, &previousPause_, nullptr);
      ::sigaction(SIGUSR2, &previousContinue_, nullptr);
      controlPipeWrite.store(-1);
      reader_.request_stop();
      reader_.join();
    }
    for (int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  void readControls(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd ready{pipe_[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;  // wakes now and then to see the stop
      char codes[16];
      const ssize_t n = ::read(pipe_[0], codes, sizeof codes);
      for (ssize_t i = 0; i < n; ++i) {
        onControl_(codes[i] == 'P' ? ServiceControl::Pause : ServiceControl::Continue);
      }
    }
  }

  std::function<void(ServiceControl)> onControl_;
  int pipe_[2] = {-1, -1};
  struct sigaction previousPause_ {};
  struct sigaction previousContinue_ {};
  std::jthread reader_;
  std::optional<std::stop_callback<std::function<void()>>> stopOnSignal_;
};

}  // namespace

std::unique_ptr<ServiceControlSource> CreateServiceControlSource(
    std::function<void(ServiceControl)> onControl) {
  return std::make_unique<SignalControlSource>(std::move(onControl));
}

}  // namespace parlune
