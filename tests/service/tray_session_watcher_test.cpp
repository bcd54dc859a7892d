#include "service/tray_session_watcher.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_user_sessions.h"
#include "support/log_capture.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using Clock = TraySessionWatcher::Clock;

constexpr const char* kExecutable = "/opt/parlune/parlune";
constexpr auto kGrace = 15s;
constexpr const char* kLaunched = "[Service] Successfully launched user-session tray companion app";

UserSession graphicalSession(const std::string& id) {
  return UserSession{id, 1000, ":0", "/home/ada/.Xauthority", "/run/user/1000", {}};
}

// The watcher over the fake sessions layer, with a clock the cases move by hand.
class TraySessionWatcherTest : public ::testing::Test {
 protected:
  FakeUserSessions sessions;
  TraySessionWatcher watcher{sessions, kExecutable, kGrace};
  Clock::time_point now = Clock::now();
  LogCapture log;

  void lookAfter(std::chrono::milliseconds step) {
    now += step;
    watcher.poll(now);
  }
  std::vector<std::string> traySessionsStarted() const {
    std::vector<std::string> ids;
    for (const DetachedLaunch& launch : sessions.started()) {
      EXPECT_EQ(launch.argv, (std::vector<std::string>{kExecutable, "--tray"}));
      for (const std::string& entry : launch.environment.value_or(std::vector<std::string>{})) {
        if (entry.rfind("XDG_SESSION_ID=", 0) == 0) ids.push_back(entry.substr(15));
      }
    }
    return ids;
  }
};

TEST_F(TraySessionWatcherTest, SessionOpenAtTheFirstLookGetsItsTrayAtOnceAndOnlyOnce) {
  lookAfter(0ms);
  for (int i = 0; i < 5; ++i) lookAfter(5s);
  EXPECT_EQ(traySessionsStarted(), (std::vector<std::string>{"c2"}));
  EXPECT_TRUE(log.contains(kLaunched)) << log.text();
}

// The login after a boot: no session at first, then one. Its own autostart gets the grace
// to start the tray; the service starts one after it when none runs.
TEST_F(TraySessionWatcherTest, SessionThatOpensLaterGetsItsTrayAfterTheGrace) {
  sessions.setSession(Error("no graphical user session is open"));
  lookAfter(0ms);
  lookAfter(5s);
  sessions.setSession(graphicalSession("c7"));
  lookAfter(5s);
  lookAfter(kGrace - 1s);
  EXPECT_TRUE(traySessionsStarted().empty()) << "within the autostart's grace";
  lookAfter(1s);
  lookAfter(5s);
  EXPECT_EQ(traySessionsStarted(), (std::vector<std::string>{"c7"}));

  // Another user logs on (a switch of users): that session gets its own.
  sessions.setSession(graphicalSession("c9"));
  lookAfter(5s);
  lookAfter(kGrace);
  EXPECT_EQ(traySessionsStarted(), (std::vector<std::string>{"c7", "c9"}));
  // Back to the first one: it has its tray already.
  sessions.setSession(graphicalSession("c7"));
  lookAfter(kGrace);
  EXPECT_EQ(traySessionsStarted().size(), 2u);
}

TEST_F(TraySessionWatcherTest, SessionWhoseAutostartStartedTheTrayGetsNoSecond) {
  for (const bool firstLook : {true, false}) {
    FakeUserSessions own;
    TraySessionWatcher fresh{own, kExecutable, kGrace};
    if (!firstLook) {
      own.setSession(Error("none yet"));
      fresh.poll(now);
      own.setSession(graphicalSession("c2"));
    }
    own.addRunningTray("c2");
    for (int i = 0; i < 6; ++i) fresh.poll(now + i * 5s);
    EXPECT_TRUE(own.started().empty()) << (firstLook ? "first look" : "later session");
  }
  EXPECT_EQ(log.count("[Service] Tray companion already runs in user session c2"), 2u)
      << log.text();
}

// After a restart of the service the tray found running served the old one; it ends itself
// then, and the new service starts another at once (no autostart will). A tray this service
// started is never started twice, also after it ended (its user may have closed it).
TEST_F(TraySessionWatcherTest, ATrayOfAServiceGoneSinceIsReplacedWhenItEnds) {
  sessions.addRunningTray("c2");
  lookAfter(0ms);
  lookAfter(5s);
  EXPECT_TRUE(traySessionsStarted().empty()) << "the old tray still runs";
  sessions.endRunningTray("c2");
  lookAfter(5s);
  EXPECT_EQ(traySessionsStarted(), (std::vector<std::string>{"c2"})) << log.text();
  EXPECT_TRUE(log.contains("[Service] The tray companion of user session c2 has ended"));

  sessions.endRunningTray("c2");  // the tray this service started ends too
  for (int i = 0; i < 5; ++i) lookAfter(kGrace);
  EXPECT_EQ(traySessionsStarted().size(), 1u);
}

// A machine nobody logs on to must not fill the log: each failure is logged once until it
// changes, and the start is tried again at every look.
TEST_F(TraySessionWatcherTest, FailuresAreLoggedOnceAndRetried) {
  sessions.setSession(Error("no graphical user session is open"));
  for (int i = 0; i < 4; ++i) lookAfter(5s);
  EXPECT_EQ(log.count("[Service] Failed to launch tray companion app in user session: "
                      "aktif kullanici oturumu bulunamadi: no graphical user session is open"),
            1u)
      << log.text();

  sessions.setSession(graphicalSession("c4"));
  sessions.credentials = Error("user 1000: no such user");
  lookAfter(5s);  // seen: the grace begins
  lookAfter(kGrace);
  lookAfter(5s);
  lookAfter(5s);
  EXPECT_EQ(log.count("kullanici/servis token'i alinamadi veya cogaltilamadi: user 1000: no such "
                      "user"),
            1u)
      << log.text();
  EXPECT_TRUE(sessions.started().empty());

  sessions.credentials = ProcessCredentials{1000, 1000, {1000}};
  lookAfter(5s);
  EXPECT_EQ(traySessionsStarted(), (std::vector<std::string>{"c4"}));
}

}  // namespace
}  // namespace parlune
