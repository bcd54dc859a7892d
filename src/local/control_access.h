#pragma once
// Who may use a control server. It steers the session (input, disconnect, signaling,
// preferences), so only this program's own processes on this machine may talk to it:
// - no request from a web page: one with an Origin header is refused, and the Host must be
//   the server's own address (a foreign name that resolves to 127.0.0.1 is refused);
// - the connecting socket must belong to this process's user, to root, or to the user of
//   the active graphical session (where the service starts its widgets) - looked up in the
//   kernel's TCP table - or the request must carry the owner's secret, which the owner
//   hands to the processes it starts through their environment.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlune {

// The owner of the TCP socket connected from 127.0.0.1:peerPort to 127.0.0.1:localPort,
// read from a /proc/net/tcp table. None when no such connection is listed.
std::optional<uid_t> loopbackSocketOwner(std::string_view procNetTcp, std::uint16_t peerPort,
                                         std::uint16_t localPort);

// The user of the active session on seat0 (logind), if any.
std::optional<uid_t> activeSessionUser();

struct ControlRequestOrigin {
  std::string_view host;    // the Host header ("" when absent)
  bool hasOrigin = false;   // an Origin header was present
  std::string_view secret;  // the secret header ("" when absent)
  std::uint16_t peerPort = 0;
};

class ControlAccessPolicy {
 public:
  // port: the server's own port; secret: the owner's (never empty).
  ControlAccessPolicy(std::uint16_t port, std::string secret);

  bool allows(const ControlRequestOrigin& request) const;

  const std::string& secret() const { return secret_; }

  // For tests: where the socket owners and the session user come from.
  std::function<std::optional<uid_t>(std::uint16_t peerPort)> socketOwner;
  std::function<std::optional<uid_t>()> sessionUser = activeSessionUser;
  uid_t ownUser;

 private:
  std::uint16_t port_;
  std::string secret_;
};

}  // namespace parlune
