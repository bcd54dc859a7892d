#pragma once
// Whether the owner a tray serves still runs. A tray belongs to one service process: its
// control socket, and the secret it was handed, are that process's. When the service stops
// (a restart, an update) a tray left behind would keep a dead link, and the new service,
// seeing a tray in the session, would start none. So the tray watches its owner's socket and
// ends once nothing listens there any more; the running service then starts a fresh one.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace parlune {

// Whether a process accepts connections on the Unix-domain socket at `path`.
bool somethingListensAt(const std::string& path);

class OwnerPresenceWatch {
 public:
  // Looks every `period`; after `misses` looks in a row without a listener, calls
  // `ownerGone` once (on the watch's own task) and stops looking.
  OwnerPresenceWatch(std::string controlSocket, std::function<void()> ownerGone,
                     std::chrono::milliseconds period = std::chrono::seconds(2), int misses = 2);
  ~OwnerPresenceWatch();  // stops the task
  OwnerPresenceWatch(const OwnerPresenceWatch&) = delete;
  OwnerPresenceWatch& operator=(const OwnerPresenceWatch&) = delete;

 private:
  std::jthread task_;  // the watch; reads only what the constructor gave it
};

}  // namespace parlune
