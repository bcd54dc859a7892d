/*
 * Probes a Unix-domain socket by connecting to it, and repeats the probe on a thread until enough
 * misses in a row report the owner gone. Each round waits first, so the defaults report about four
 * seconds after the start at the earliest. Destroying the watch requests a stop and joins the
 * thread.
 */
#include "local/owner_presence.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace parlune {

bool somethingListensAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no descriptor to look with: that says nothing about the owner
  const bool listening =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listening;
}

OwnerPresenceWatch::OwnerPresenceWatch(std::string controlSocket, std::function<void()> ownerGone,
                                       std::chrono::milliseconds period, int misses) {
  task_ = std::jthread([socket = std::move(controlSocket), gone = std::move(ownerGone), period,
                        misses](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    int missed = 0;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(mu);
        // The predicate never holds, so only the period or a stop request ends the wait.
        if (wake.wait_for(lock, stop, period, [] { return false; })) return;
      }
      if (stop.stop_requested()) return;
      missed = somethingListensAt(socket) ? 0 : missed + 1;
      if (missed >= misses) {
        // The callback must not destroy the watch: this thread would then have to join itself.
        gone();
        return;
      }
    }
  });
}

OwnerPresenceWatch::~OwnerPresenceWatch() = default;

}  // namespace parlune
