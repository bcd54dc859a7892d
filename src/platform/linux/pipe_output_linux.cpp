/*
 * Drains two pipes in one poll loop, so that a child filling one of them is not held up while the
 * other is silent. Both descriptors are closed on return, however the loop ended.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/pipe_output.h"

namespace parlune {

bool readPipesUntilClosed(int outFd, int errFd, std::chrono::steady_clock::time_point deadline,
                          std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  bool timedOut = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Whole milliseconds only: 0.9 ms left is cut to 0 and counts as expired.
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, and the loop at the end skips them, so this one is
        // not closed twice.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  return !timedOut;
}

}  // namespace parlune
