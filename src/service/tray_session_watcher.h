#pragma once
// The tray companion belongs in every graphical session, also one that opens long after the
// service started (the login after a boot). The service looks at the active graphical
// session every few seconds and starts the tray once for each session it has not served
// yet, unless that session already runs one: the desktop's autostart entry starts the tray
// at login too, and a second icon in one session would be one too many. A tray found running
// is looked for again at every look, since it may be one that served a service gone since (it
// ends itself then); only a tray this service started counts as served for good, so one the
// user closed stays closed.

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "platform/user_session.h"

namespace parlune {

class TraySessionWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  // autostartGrace: how long a session that appeared after the first look is left to its
  // own autostart before the service starts the tray for it.
  TraySessionWatcher(UserSessions& sessions, std::string executable,
                     std::chrono::milliseconds autostartGrace = std::chrono::seconds(15));

  // One look (the service's tray thread calls it every few seconds). A session present at
  // the first look gets its tray at once; a later one after the grace. A failure is logged
  // once until it changes, and the start is tried again at the next look.
  void poll(Clock::time_point now);

 private:
  void reportFailure(const std::string& error);

  UserSessions& sessions_;
  const std::string executable_;
  const std::chrono::milliseconds autostartGrace_;
  // Only the tray thread calls poll: no lock.
  bool firstLook_ = true;
  std::map<std::string, Clock::time_point> firstSeen_;  // sessions waiting for the grace
  std::set<std::string> served_;  // sessions this service started a tray in (ids never repeat)
  std::set<std::string> foundRunning_;  // sessions whose tray was found running at the last look
  std::string lastFailure_;
};

}  // namespace parlune
