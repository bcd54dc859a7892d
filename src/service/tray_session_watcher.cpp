#include "service/tray_session_watcher.h"

#include "core/logging.h"
#include "service/user_session_launch.h"

namespace parlune {

constexpr const char* kTrayArgument = "--tray";

TraySessionWatcher::TraySessionWatcher(UserSessions& sessions, std::string executable,
                                       std::chrono::milliseconds autostartGrace)
    : sessions_(sessions), executable_(std::move(executable)), autostartGrace_(autostartGrace) {}

void TraySessionWatcher::poll(Clock::time_point now) {
  const bool firstLook = firstLook_;
  firstLook_ = false;
  auto session = sessions_.activeGraphicalSession();
  if (!session.ok()) {
    reportFailure("aktif kullanici oturumu bulunamadi: " + session.error());
    return;
  }
  const std::string& id = session->id;
  if (served_.count(id)) return;
  if (sessions_.runsInSession(session.value(), executable_, kTrayArgument)) {
    if (foundRunning_.insert(id).second) {
      logLine("[Service] Tray companion already runs in user session", id);
    }
    firstSeen_.erase(id);
    return;
  }
  // A tray that ran here has ended (the service it served is gone): no autostart brings it
  // back, so it is replaced at once.
  if (foundRunning_.erase(id) > 0) {
    logLine("[Service] The tray companion of user session", id, "has ended; starting a new one");
  } else if (!firstLook) {
    const auto seen = firstSeen_.try_emplace(id, now).first->second;
    if (now - seen < autostartGrace_) return;
  }
  Status launched = launchInUserSession(sessions_, session.value(), executable_, {kTrayArgument});
  if (!launched.ok()) {
    reportFailure(launched.error());
    return;
  }
  logLine("[Service] Successfully launched user-session tray companion app");
  served_.insert(id);
  firstSeen_.erase(id);
  lastFailure_.clear();
}

void TraySessionWatcher::reportFailure(const std::string& error) {
  // Without a graphical session (a server nobody logs on to) this repeats at every look.
  if (error == lastFailure_) return;
  lastFailure_ = error;
  logLine("[Service] Failed to launch tray companion app in user session:", error);
}

}  // namespace parlune
