/*
 * Decides whether a control request may proceed: an Origin header refuses it, a presented secret
 * then settles it alone, and otherwise the caller's uid is checked against the permitted users.
 */
#include "local/control_access.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include "bridge/request_guard.h"

namespace parlune {

std::optional<uid_t> activeSessionUser() {
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
  return uid;
}

ControlAccessPolicy::ControlAccessPolicy(std::string secret)
    : ownUser(::geteuid()), secret_(std::move(secret)) {}

bool ControlAccessPolicy::userAllowed(uid_t uid) const {
  if (uid == ownUser || uid == 0) return true;
  const std::optional<uid_t> sessionUid = sessionUser ? sessionUser() : std::nullopt;
  return sessionUid && uid == *sessionUid;
}

bool ControlAccessPolicy::allows(const ControlRequestOrigin& request) const {
  if (request.hasOrigin) return false;
  // A wrong secret is final: it never falls back to the uid check, even for root.
  if (!request.secret.empty()) return sameSecret(request.secret, secret_);
  return request.caller && userAllowed(request.caller->uid);
}

}  // namespace parlune
