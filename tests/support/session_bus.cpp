/*
 * Builds its members in declaration order, as the daemon and the variable both need the socket
 * path inside the folder, then waits up to five seconds for the socket file.
 */
#include "support/session_bus.h"

#include <chrono>
#include <filesystem>

namespace parlune::testing {

SessionBus::SessionBus()
    : socket_(folder_.path() + "/bus"),
      daemon_({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket_},
              folder_.path() + "/dbus.log"),
      address_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_) {
  eventually([this] { return ready(); }, std::chrono::seconds(5), std::chrono::milliseconds(50));
}

bool SessionBus::ready() const {
  return std::filesystem::exists(socket_);
}

}  // namespace parlune::testing
