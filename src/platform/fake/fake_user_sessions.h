#pragma once
// User-sessions double: answers each step from a field (a value or an error) and records
// the processes it was asked to start instead of starting them. A started "--tray" counts
// as running in its session (XDG_SESSION_ID of its environment) from then on; setSession
// and addRunningTray change the answers while another thread asks.

#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/user_session.h"

namespace parlune {

class FakeUserSessions final : public UserSessions {
 public:
  Result<UserSession> session = UserSession{
      "c2", 1000, ":0", "/home/ada/.Xauthority", "/run/user/1000", {"LANG=tr_TR.UTF-8"}};
  Result<ProcessCredentials> credentials = ProcessCredentials{1000, 1000, {1000, 27}};
  Result<std::vector<std::string>> environment =
      std::vector<std::string>{"HOME=/home/ada", "DISPLAY=:0"};
  Result<pid_t> startResult = pid_t{4242};
  // What a started program prints to its output (when it was given one).
  std::string programPrints;

  Result<UserSession> activeGraphicalSession() override {
    std::lock_guard lock(mu);
    return session;
  }
  Result<ProcessCredentials> credentialsFor(const UserSession&) override { return credentials; }
  Result<std::vector<std::string>> environmentFor(const UserSession&) override {
    return environment;
  }
  Result<pid_t> start(const DetachedLaunch& launch) override {
    std::lock_guard lock(mu);
    launches.push_back(launch);
    if (startResult.ok() && launch.outputFd >= 0 && !programPrints.empty()) {
      [[maybe_unused]] auto written =
          ::write(launch.outputFd, programPrints.data(), programPrints.size());
    }
    if (startResult.ok() && launch.argv.size() > 1 && launch.argv[1] == "--tray") {
      for (const std::string& entry : launch.environment.value_or(std::vector<std::string>{})) {
        if (entry.rfind("XDG_SESSION_ID=", 0) == 0) trays.insert(entry.substr(15));
      }
    }
    return startResult;
  }
  bool runsInSession(const UserSession& s, const std::string&,
                     const std::string& argument) override {
    std::lock_guard lock(mu);
    return argument == "--tray" && trays.count(s.id) > 0;
  }

  void setSession(Result<UserSession> next) {
    std::lock_guard lock(mu);
    session = std::move(next);
  }
  // A tray the session started itself (its autostart entry).
  void addRunningTray(const std::string& sessionID) {
    std::lock_guard lock(mu);
    trays.insert(sessionID);
  }
  // The session's tray ended (its service went away, or its user closed it).
  void endRunningTray(const std::string& sessionID) {
    std::lock_guard lock(mu);
    trays.erase(sessionID);
  }

  std::vector<DetachedLaunch> started() const {
    std::lock_guard lock(mu);
    return launches;
  }

 private:
  mutable std::mutex mu;
  std::vector<DetachedLaunch> launches;  // guarded by mu
  std::set<std::string> trays;           // guarded by mu: sessions with a running tray
};

}  // namespace parlune
