#pragma once
// One tray companion per graphical session: the desktop's autostart entry and the
// background service may both start one at a login, and a user may start another by hand.
// The first holds a lock in the user's runtime folder, named for the session's display (the
// one thing both starters agree on: a tray the desktop started under its user manager may
// have no session id); a later one sees it held and ends.

#include <optional>
#include <string>

namespace parlune {

// The lock file of a display's tray: "<runtimeDir>/parlune-tray-<display>.lock" (the
// display without its screen number); nothing without a runtime folder or a display.
std::optional<std::string> trayInstanceLockPath(const std::string& runtimeDir,
                                                const std::string& display);

// Whether this process is the session's only tray (from XDG_RUNTIME_DIR and DISPLAY). It takes the
// session's lock; when the lock cannot be used it says so in the log and lets the tray run.
bool claimSessionTray();

}  // namespace parlune
