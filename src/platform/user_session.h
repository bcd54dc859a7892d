#pragma once
// The machine's user sessions (logind on Linux): which graphical session is active, whose
// it is, and what a program started in it needs (its account and its environment). The
// background service runs outside every session; the processes it starts for the user
// (the tray companion, the update window, the service widgets) must run inside one.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/detached_process.h"

namespace parlune {

struct UserSession {
  std::string id;  // the session manager's session id
  uid_t uid = 0;
  std::string display;     // DISPLAY
  std::string xauthority;  // XAUTHORITY, empty when the session has none
  std::string runtimeDir;  // XDG_RUNTIME_DIR, empty when the user has none
  // Variables of the session's own programs that a program started in it should share
  // (language, desktop, the session bus), "NAME=value".
  std::vector<std::string> sessionVariables;
};

class UserSessions {
 public:
  virtual ~UserSessions() = default;
  // The active graphical session (one with an X display), else another graphical one.
  virtual Result<UserSession> activeGraphicalSession() = 0;
  // The account of the session's user; an error when this process may not act as it.
  virtual Result<ProcessCredentials> credentialsFor(const UserSession& session) = 0;
  // A fresh environment for a program of the session's user (none of this process's).
  virtual Result<std::vector<std::string>> environmentFor(const UserSession& session) = 0;
  // Starts a detached process (platform/detached_process.h).
  virtual Result<pid_t> start(const DetachedLaunch& launch) = 0;
  // Whether a process of the session's user runs `executable` with `argument` in that
  // session: started by the session itself (its desktop's autostart) or by the service for
  // it (which hands it the session's XDG_SESSION_ID).
  virtual bool runsInSession(const UserSession& session, const std::string& executable,
                             const std::string& argument) = 0;
};

std::unique_ptr<UserSessions> CreateUserSessions();

}  // namespace parlune
