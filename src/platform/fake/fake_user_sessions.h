#pragma once
// User-sessions double: answers each step from a field (a value or an error) and records
// the processes it was asked to start instead of starting them.

#include <mutex>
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

  Result<UserSession> activeGraphicalSession() override { return session; }
  Result<ProcessCredentials> credentialsFor(const UserSession&) override { return credentials; }
  Result<std::vector<std::string>> environmentFor(const UserSession&) override {
    return environment;
  }
  Result<pid_t> start(const DetachedLaunch& launch) override {
    std::lock_guard lock(mu);
    launches.push_back(launch);
    return startResult;
  }

  std::vector<DetachedLaunch> started() const {
    std::lock_guard lock(mu);
    return launches;
  }

 private:
  mutable std::mutex mu;
  std::vector<DetachedLaunch> launches;  // guarded by mu
};

}  // namespace parlune
