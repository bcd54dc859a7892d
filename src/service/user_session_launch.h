#pragma once
// Starting this program in the user's session: the background service has no display of
// its own, so the tray companion, the update window and each service widget are started
// as the user of the active graphical session, with that session's display. A program
// that is not the service simply starts a detached child.

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/user_session.h"

namespace parlune {

// launchUserSessionProcess with its parts given: the sessions layer, whether this process
// is the service, and the executable to start.
Status launchUserSessionProcessWith(UserSessions& sessions, bool asService,
                                    const std::string& executable,
                                    const std::vector<std::string>& args);

// Starts this program with `args` in the given session, as its user, with its display.
Status launchInUserSession(UserSessions& sessions, const UserSession& session,
                           const std::string& executable, const std::vector<std::string>& args);

// The argument list as the log shows it, "[a b c]", without the value that follows
// "--widget-offer-payload": an offer (and the password in it) is never logged.
std::string userSessionArgumentsForLog(const std::vector<std::string>& args);

}  // namespace parlune
