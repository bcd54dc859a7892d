// Faults during an unattended session, with real processes (tests/support/unattended_session.h):
// the signaling server killed and restarted, the service widget killed, the TURN server
// down in relay-only mode, the sound server killed, and a viewer that floods the host.
// Each test runs in a private network namespace of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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
      eventually([&] { return lineTimes(session.serviceLogFile(), failedDial).size() >= 4; }, 40s))
      << session.serviceLog();
  const std::string log = session.serviceLogFile();
  EXPECT_NE(log.find("Signaling bağlantısı kesildi, yeniden bağlanılıyor..."), std::string::npos);
  const std::vector<double> dials = lineTimes(log, failedDial);
  // A refused dial fails at once, so the lines are one wait apart: never less, and not
  // growing from one attempt to the next (3, 6, 12 s would put the middle gap at 6). One
  // gap may be longer when the machine is busy, so the middle one is what is bounded.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < dials.size(); ++i) gaps.push_back(dials[i] - dials[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_GE(gaps.front(), 2.9) << log;
  EXPECT_LE(gaps[gaps.size() / 2], 5) << log;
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

// Relay only ("tcp") with the TURN server gone: the host offers no candidate, the viewer's
// channel never opens, and the attempt ends with the viewer's 30-second time-out and its
// hang-up. Nothing hangs: the service returns to idle, its widget ends, and a direct
// session works afterwards.
TEST(SessionFaults, RelayOnlyWithoutTheTurnServerEndsWithTheViewersTimeOut) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  session.stopTurn();

  EXPECT_FALSE(session.tryConnect("tcp", false, testing::kUnattendedPassword, 30s));
  EXPECT_TRUE(session.lastError().is_null()) << session.lastError().dump();
  // While the attempt runs, the service shows it as connecting.
  EXPECT_EQ(session.serviceStatus(), "connecting") << session.serviceLog();
  const std::string log = session.serviceLogFile();
  EXPECT_EQ(log.find("gonderiliyor: relay/"), std::string::npos) << log;
  hangUpAndExpectIdle(session);

  openSession(session);
}

// PulseAudio killed while sound streams: the widget's capture loop ends with the error,
// the active flags clear (a new "audio:on" starts a capture again, which fails at once),
// and the picture goes on.
TEST(SessionFaults, SoundServerKilledWhileSoundStreams) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  openSession(session, true);
  session.playTone(880, 60);
  session.chromium().evaluate("dc.send('audio:on'); 1");
  ASSERT_TRUE(eventually(
      [&] { return session.chromium().evaluate(testing::kAudioPacketsScript).get<int>() >= 25; },
      15s))
      << session.serviceLog();

  const std::string started = "[Audio] Starting audio capture loop on device:";
  const std::string ended = "[Audio] Capture loop error: audio server connection lost";
  session.killSound();
  EXPECT_TRUE(
      eventually([&] { return lineTimes(session.serviceLogFile(), ended).size() == 1; }, 15s))
      << session.serviceLogFile();
  EXPECT_EQ(lineTimes(session.serviceLogFile(), started).size(), 1u);

  session.chromium().evaluate("dc.send('audio:on'); 1");
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = session.serviceLogFile();
        return lineTimes(log, started).size() == 2 &&
               lineTimes(log, "[Audio] Capture loop error: ").size() == 2;
      },
      15s))
      << session.serviceLogFile();

  session.paintDesktop(kSecondColour);
  EXPECT_TRUE(
      eventually([&] { return session.viewerShows(kSecondRed, kSecondGreen, kSecondBlue); }, 20s));
  EXPECT_GT(session.widgetPid(), 0);
  hangUpAndExpectIdle(session);
}

// Sends `perSecond` pointer moves a second for `seconds` seconds from the viewer's page,
// then one move to the given spot; answers how many were sent.
std::string floodScript(int perSecond, int seconds, double lastX, double lastY) {
  return "(async () => { const end = performance.now() + " + std::to_string(seconds * 1000) +
         "; let sent = 0; let next = performance.now();"
         " while (performance.now() < end) {"
         "  for (let i = 0; i < " +
         std::to_string(perSecond / 100) +
         "; i++, sent++) dc.send('input:' + JSON.stringify({type: 'move', x: Math.random(), y: "
         "Math.random()}));"
         "  next += 10; await new Promise((r) => setTimeout(r, Math.max(0, next - "
         "performance.now()))); }"
         " dc.send('input:' + JSON.stringify({type: 'move', x: " +
         std::to_string(lastX) + ", y: " + std::to_string(lastY) + "})); return sent; })()";
}

// A viewer that floods the host with 1,000 pointer moves a second, and a host clipboard of
// 10 MB (more than one channel message may carry): the host keeps serving pictures and
// input, its clipboard sync goes on, and its memory stays bounded.
TEST(SessionFaults, InputFloodAndHugeClipboardLeaveTheHostResponsive) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  openSession(session);
  const int widget = session.widgetPid();
  ASSERT_GT(widget, 0);
  const long before = testing::residentKilobytes(widget);

  const int sent = session.chromium().evaluate(floodScript(1000, 5, 0.25, 0.5), 60s).get<int>();
  EXPECT_GE(sent, 4000);
  // Every move was taken in order: the pointer ends where the last one put it.
  EXPECT_TRUE(eventually([&] { return session.mouseLocation().starts_with("x:159 y:239"); }, 20s))
      << session.mouseLocation();
  session.paintDesktop(kSecondColour);
  EXPECT_TRUE(
      eventually([&] { return session.viewerShows(kSecondRed, kSecondGreen, kSecondBlue); }, 20s));
  const long afterFlood = testing::residentKilobytes(widget);

  // 10 MB on the host's clipboard, served for a number of the watch's reads.
  testing::TempDir folder;
  testing::writeFile(folder.file("big.txt"), std::string(10 * 1024 * 1024, 'x'));
  testing::ProcessOptions display{"", {{"DISPLAY", session.displayName()}}, 10s, std::nullopt};
  testing::runProcess(
      {"xclip", "-selection", "clipboard", "-i", "-loops", "6", folder.file("big.txt")}, display);
  std::this_thread::sleep_for(5s);  // the watch reads every 500 ms
  testing::runProcess(
      {"sh", "-c", "printf 'after the big one' | xclip -selection clipboard -i -loops 5"}, display);
  EXPECT_TRUE(eventually(
      [&] {
        return session.chromium()
            .evaluate("window.texts.includes('clipboard:after the big one')")
            .get<bool>();
      },
      20s))
      << session.serviceLogFile();
  // The big text does not fit in one message and is not sent; no cut-off copy of it arrives.
  EXPECT_FALSE(session.chromium()
                   .evaluate("window.texts.some((t) => t.startsWith('clipboard:x'))")
                   .get<bool>());
  session.paintDesktop("#c83214");
  EXPECT_TRUE(eventually(
      [&] {
        return session.viewerShows(testing::kDesktopRed, testing::kDesktopGreen,
                                   testing::kDesktopBlue);
      },
      20s));
  const long after = testing::residentKilobytes(widget);
  std::cout << "host RSS: " << before << " kB before, " << afterFlood << " kB after the flood, "
            << after << " kB after the clipboard\n";
  // A generous bound: each of the 10 MB reads kept would alone exceed it.
  EXPECT_LT(after - before, 64 * 1024);
  hangUpAndExpectIdle(session);
}

}  // namespace
}  // namespace parlune
