#pragma once
// The unattended password as the processes of a desktop session see it. It lives in a file
// only root may read, beside the service that checks it. Root reads and writes that file
// itself; every other account asks the running service over its control socket, which
// answers only the users it lets steer it (root, the active session's user) and the
// processes it started. So the tray, the settings dialog, the desktop host's password check,
// a viewer's new password and `--set-password` work for the session's user, and the
// password stays unreadable to every other account.

#include <string>

#include "core/result.h"

namespace parlune {

// The service's control socket for this process: the one it was handed (a tray or widget
// the service started), else the one the running service announces; empty when none runs.
std::string serviceControlSocketFor(const std::string& handedOver);

// The stored password ("" when none is set). An error when this process may not read the
// file and no service answers.
Result<std::string> servicePasswordForThisUser(const std::string& serviceSocket);
// Stores a new password (empty text removes it) under the rules of setNewServicePassword;
// the error is the text the interface shows.
Status setServicePasswordForThisUser(const std::string& password, const std::string& serviceSocket);

}  // namespace parlune
