// Faults during an unattended session, with real processes (tests/support/unattended_session.h):
// the signaling server killed and restarted, the service widget killed, the TURN server
// down in relay-only mode, the sound server killed, and a viewer that floods the host.
// Each test runs in a private network namespace of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/private_network.h"
#include "support/unattended_session.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::UnattendedSession;

// A second desktop colour, painted while a fault is in force: the viewer showing it proves
// that new frames came through.
constexpr const char* kSecondColour = "#1450c8";
constexpr int kSecondRed = 20, kSecondGreen = 80, kSecondBlue = 200;

// The times (seconds of the day) of the log lines holding the fragment; the service log
// file's lines start with the local time and microseconds, "YYYY/MM/DD HH:MM:SS.ffffff".
std::vector<double> lineTimes(const std::string& log, const std::string& fragment) {
  const std::regex time(R"(^\d{4}/\d\d/\d\d (\d\d):(\d\d):(\d\d\.\d{6}) )");
  std::vector<double> times;
  std::istringstream lines(log);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (line.find(fragment) == std::string::npos || !std::regex_search(line, match, time)) continue;
    times.push_back(std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stod(match[3]));
  }
  return times;
}

// Opens an udp session and waits for the first picture of the host's desktop.
void openSession(UnattendedSession& session, bool withAudio = false) {
  session.connect("udp", withAudio);
  ASSERT_TRUE(session.lastError().is_null()) << session.lastError().dump();
  ASSERT_TRUE(eventually(
      [&] {
        return session.viewerShows(testing::kDesktopRed, testing::kDesktopGreen,
                                   testing::kDesktopBlue);
      },
      20s))
      << session.serviceLog();
}

// The viewer hangs up; the service returns to idle and its widget ends.
void hangUpAndExpectIdle(UnattendedSession& session) {
  session.hangUp();
  EXPECT_TRUE(eventually([&] { return session.serviceStatus() == "idle"; }, 15s))
      << session.serviceStatus() << "\n"
      << session.serviceLog();
  EXPECT_TRUE(eventually([&] { return session.widgetCommandLines().empty(); }, 15s))
      << session.serviceLog();
}

TEST(SessionFaults, SignalingServerRestartKeepsTheSessionAndAllowsANewOne) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  openSession(session);

  const std::size_t welcomes = session.serviceWelcomes();
  session.killServer();
  // Peer to peer needs no signaling: a change of the host's picture reaches the viewer
  // while the server is down.
  session.paintDesktop(kSecondColour);
  EXPECT_TRUE(
      eventually([&] { return session.viewerShows(kSecondRed, kSecondGreen, kSecondBlue); }, 20s))
      << session.serviceLog();
  // The service's loop notices the drop and dials again every 3 seconds, without growing.
  const std::string failedDial = "Signaling bağlantısı başarısız, 3s sonra tekrar denenecek:";
  ASSERT_TRUE(
      eventually([&] { return lineTimes(session.serviceLogFile(), failedDial).size() >= 3; }, 30s))
      << session.serviceLog();
  const std::string log = session.serviceLogFile();
  EXPECT_NE(log.find("Signaling bağlantısı kesildi, yeniden bağlanılıyor..."), std::string::npos);
  const std::vector<double> dials = lineTimes(log, failedDial);
  for (std::size_t i = 1; i < dials.size(); ++i) {
    // A refused dial fails at once, so the lines are one wait apart (more on a busy machine).
    EXPECT_GE(dials[i] - dials[i - 1], 2.9) << log;
    EXPECT_LE(dials[i] - dials[i - 1], 8) << log;
  }
  EXPECT_EQ(session.serviceStatus(), "connected");

  session.startServerAgain();
  // Within one retry period (and a margin for this machine) the service is welcomed again.
  ASSERT_TRUE(session.waitForServiceWelcome(welcomes, 15s)) << session.serviceLog();
  ASSERT_TRUE(session.reconnectViewer());
  // The running session went on through all this.
  EXPECT_EQ(session.serviceStatus(), "connected") << session.serviceLogFile();
  session.paintDesktop("#c83214");
  EXPECT_TRUE(eventually(
      [&] {
        return session.viewerShows(testing::kDesktopRed, testing::kDesktopGreen,
                                   testing::kDesktopBlue);
      },
      20s));

  // Signaling works again end to end: the hang-up reaches the service, and a new session
  // starts.
  hangUpAndExpectIdle(session);
  openSession(session);
}

TEST(SessionFaults, KilledServiceWidgetLeavesTheServiceReadyForANewSession) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  openSession(session);
  ASSERT_EQ(session.serviceStatus(), "connected");

  const int widget = session.widgetPid();
  ASSERT_GT(widget, 0);
  ASSERT_EQ(::kill(widget, SIGKILL), 0);
  // The widget's browser (in the widget's process group) does not outlive it.
  EXPECT_TRUE(eventually([&] { return ::kill(-widget, 0) != 0 && errno == ESRCH; }, 15s))
      << testing::runProcess({"ps", "-o", "pid,pgid,args", "-g", std::to_string(widget)}).out;
  // The viewer's side sees the connection go.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string state = session.chromium().evaluate("pc.iceConnectionState");
        return state == "disconnected" || state == "failed" || state == "closed";
      },
      45s));
  // The service keeps no handle on its widgets: its state stays until the viewer hangs up.
  EXPECT_EQ(session.serviceStatus(), "connected");
  hangUpAndExpectIdle(session);

  openSession(session);
  hangUpAndExpectIdle(session);
}

}  // namespace
}  // namespace parlune
