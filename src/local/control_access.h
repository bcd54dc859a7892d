#pragma once
// Who may use a control server. It steers the session (input, disconnect, signaling,
// preferences), so only this program's own processes on this machine may talk to it:
// - no request from a web page: one with an Origin header is refused (a page cannot reach
//   a Unix-domain socket, but nothing should depend on that alone);
// - the connected process, as the kernel reports it (SO_PEERCRED), must run as this
//   process's user, as root, or as the user of the active graphical session (where the
//   service starts its widgets) - or the request must carry the owner's secret, which the
//   owner hands to the processes it starts through their environment.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_socket.h"

namespace parlune {

// The user of the active session on seat0 (logind), if any.
std::optional<uid_t> activeSessionUser();

struct ControlRequestOrigin {
  bool hasOrigin = false;                 // an Origin header was present
  std::string_view secret;                // the secret header ("" when absent)
  std::optional<PeerCredentials> caller;  // none when the kernel did not say
};

class ControlAccessPolicy {
 public:
  // secret: the owner's (never empty).
  explicit ControlAccessPolicy(std::string secret);

  bool allows(const ControlRequestOrigin& request) const;
  // Whether the user may use the server without the secret.
  bool userAllowed(uid_t uid) const;

  const std::string& secret() const { return secret_; }

  // For tests: where the session user comes from, and whose server this is.
  std::function<std::optional<uid_t>()> sessionUser = activeSessionUser;
  uid_t ownUser;

 private:
  std::string secret_;
};

}  // namespace parlune
