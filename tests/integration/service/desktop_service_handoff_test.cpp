// Signaling ownership between a real desktop program and a real `parlune --service` on one
// machine: both run from one copy of the program (so they share the device code) with the
// same runtime-record folders, against a real parlune-server on 127.0.0.1. Who holds the
// code is read from the server itself: its log says which address is connected under the
// code, and the kernel's TCP table says which of the two processes owns that socket.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/signaling_harness.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The service asks whether to yield once a second and reconnects a second after yielding
// ends; a dial on loopback is quick. Generous, since the machine may be loaded.
constexpr auto kTakeBack = 10s;
// Starting the desktop program includes starting its browser.
constexpr auto kDesktopStart = 45s;

const char* const kYieldHandoff = "[Service] Desktop aktif (Handoff PID ";
const char* const kYieldActive = "[Service] Desktop aktif, signaling ownership beklemede: ";
const char* const kHandoffDead =
    "[Service] Handoff desktop process is not running, returning ownership to service";
const char* const kTakingBack =
    "[Service] Desktop gorunmuyor, signaling ownership service'e donuyor";

using testing::eventually;

std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos;
       at = text.find(fragment, at + fragment.size())) {
    ++count;
  }
  return count;
}

// The inode of the TCP socket from 127.0.0.1:clientPort to 127.0.0.1:serverPort, read from
// the kernel's table; 0 when there is none.
unsigned long loopbackSocketInode(unsigned clientPort, unsigned serverPort) {
  std::istringstream table(testing::readFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the header
  const auto hexPort = [](const std::string& address) {
    return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (local.rfind("0100007F:", 0) == 0 && hexPort(local) == clientPort &&
        hexPort(remote) == serverPort) {
      return inode;
    }
  }
  return 0;
}

bool processOwnsSocket(int pid, unsigned long inode) {
  std::error_code ec;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(fd.path(), ec).string() == wanted) return true;
  }
  return false;
}

class DesktopServiceHandoff : public ::testing::Test {
 protected:
  DesktopServiceHandoff() : xvfb_(800, 600) {
    const std::string appFolder = folder_.file("app");
    std::filesystem::create_directories(appFolder);
    std::filesystem::create_directories(folder_.file("appdata/Parlune"));
    std::filesystem::create_directories(folder_.file("programdata"));
    // Neither program may open an update window of its own.
    testing::writeFile(folder_.file("appdata/Parlune/check-updates.dat"), "0");
    program_ = testing::copyProgramInto(appFolder);
    testing::writeFile(appFolder + "/.env",
                       "SIGNALING_SERVER=ws://127.0.0.1:" + std::to_string(server_.port()) +
                           "/ws\nSERVER_URL=http://127.0.0.1:" + std::to_string(server_.port()) +
                           "\nRUNTIME_RECORD_DIR=" + folder_.file("runtime") + "\n");
    env_["DISPLAY"] = xvfb_.name();
    env_["APPDATA"] = folder_.file("appdata");
    env_["ProgramData"] = folder_.file("programdata");
    env_["Public"] = "";
    env_["NOTIFY_SOCKET"] = "";  // the service runs its host in the foreground
    env_["INVOCATION_ID"] = "";
    env_["PARLUNE_BROWSER"] = "/usr/bin/chromium";
    env_["PARLUNE_BROWSER_HEADLESS"] = "1";
  }

  void startService() {
    service_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{program_, "--service"}, folder_.file("service.out"), env_);
  }
  void startDesktop() {
    desktopRuns_++;
    desktop_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{program_, "--no-elevation"},
        folder_.file("desktop" + std::to_string(desktopRuns_) + ".out"), env_);
  }
  std::string serviceLog() const { return testing::readFile(folder_.file("service.out")); }
  std::string desktopLog() const {
    return testing::readFile(folder_.file("desktop" + std::to_string(desktopRuns_) + ".out"));
  }
  std::string diagnostics() const {
    return "server:\n" + server_.log() + "\nservice:\n" + serviceLog() + "\ndesktop:\n" +
           desktopLog();
  }

  // The device code both programs share, as the server confirmed it to the first of them.
  std::string code() {
    if (code_.empty()) {
      const std::regex welcome("Cihaz bağlantı kodu: ([A-Z0-9]+)");
      std::smatch match;
      const std::string text = serviceLog() + desktopLog();
      if (std::regex_search(text, match, welcome)) code_ = match[1];
    }
    return code_;
  }

  // The process that holds the code at the server now: the server gives the code to the
  // newest connection under it (an older one is dismissed), so the holder is the last
  // "connect" of the code whose "disconnect" has not been logged, and the kernel's TCP table
  // says whose socket that is. 0: nobody (or not known yet), -1: another process.
  int holder() {
    const std::string name = code();
    if (name.empty()) return 0;
    const std::regex line("(connect|disconnect) " + name + R"( from 127\.0\.0\.1:(\d+))");
    std::vector<std::pair<unsigned, bool>> connections;  // client port, still open
    const std::string log = server_.log();
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
      const unsigned port = std::stoul((*it)[2]);
      if ((*it)[1] == "connect") {
        connections.emplace_back(port, true);
        continue;
      }
      for (auto& [openPort, open] : connections) {
        if (openPort == port) open = false;
      }
    }
    if (connections.empty() || !connections.back().second) return 0;
    const unsigned long inode = loopbackSocketInode(connections.back().first, server_.port());
    if (inode == 0) return 0;  // closed by the client; the server has yet to notice
    for (const auto* process : {service_.get(), desktop_.get()}) {
      if (process && process->pid() > 0 && processOwnsSocket(process->pid(), inode)) {
        return process->pid();
      }
    }
    return -1;
  }
  bool waitForHolder(int pid, std::chrono::milliseconds timeout) {
    return eventually([&] { return holder() == pid; }, timeout);
  }

  // Starts the service alone and waits until it holds the code.
  void serviceAlone() {
    startService();
    ASSERT_TRUE(eventually([&] { return !code().empty(); }, 30s)) << diagnostics();
    ASSERT_TRUE(waitForHolder(service_->pid(), kTakeBack)) << diagnostics();
  }

  // Starts the desktop while the service holds the code; the hand-off takes the service
  // off signaling at once and the desktop registers. Returns how long after the desktop
  // had its answer the service's connection was still open.
  std::chrono::milliseconds desktopTakesOver() {
    startDesktop();
    const std::string granted = "[Desktop] Service handoff aktif: ";
    EXPECT_TRUE(eventually([&] { return desktopLog().find(granted) != std::string::npos; },
                           kDesktopStart, 20ms))
        << diagnostics();
    const auto answered = Clock::now();
    EXPECT_TRUE(eventually([&] { return holder() != service_->pid(); }, 1500ms, 20ms))
        << "the service still holds the code\n"
        << diagnostics();
    const auto dropped =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered);
    EXPECT_TRUE(waitForHolder(desktop_->pid(), kTakeBack)) << diagnostics();
    // The service's loop notices the hand-off when its connection has ended; a desktop
    // ended before that leaves nothing to yield to, and so nothing to log.
    const std::string yielding = kYieldHandoff + std::to_string(desktop_->pid()) + ")";
    EXPECT_TRUE(
        eventually([&] { return serviceLog().find(yielding) != std::string::npos; }, kTakeBack))
        << diagnostics();
    return dropped;
  }

  testing::TempDir folder_;
  testing::XvfbServer xvfb_;
  testing::ParluneServerProcess server_;
  std::string program_;
  std::map<std::string, std::string> env_;
  // The desktop goes first: the service's end must not take the code back from it.
  std::unique_ptr<testing::ServerProcess> service_;
  std::unique_ptr<testing::ServerProcess> desktop_;
  int desktopRuns_ = 0;
  std::string code_;
};

TEST_F(DesktopServiceHandoff, DesktopTakesOverAndGivesBackAtItsNormalEnd) {
  serviceAlone();
  if (HasFatalFailure()) return;
  const auto dropped = desktopTakesOver();
  EXPECT_LE(dropped, 1000ms) << diagnostics();
  RecordProperty("service_connection_dropped_after_handoff_answer_ms",
                 std::to_string(dropped.count()));
  const int desktopPID = desktop_->pid();
  const std::string yieldLine =
      kYieldHandoff + std::to_string(desktopPID) + "), signaling ownership beklemede";

  // Several ownership checks and at least one desktop heartbeat later, the yield is still
  // logged once: a line per change, not per check.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(holder(), desktopPID) << diagnostics();
  EXPECT_EQ(occurrences(serviceLog(), yieldLine), 1u) << serviceLog();
  EXPECT_LE(occurrences(serviceLog(), kYieldActive), 1u) << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kTakingBack), 0u) << serviceLog();

  // A normal end (SIGTERM closes the window) releases the hand-off and clears the record.
  EXPECT_EQ(desktop_->stop(SIGTERM, 15s), 0) << diagnostics();
  EXPECT_TRUE(waitForHolder(service_->pid(), kTakeBack)) << diagnostics();
  EXPECT_TRUE(eventually([&] { return occurrences(serviceLog(), kTakingBack) == 1; }, 2s))
      << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kHandoffDead), 0u) << serviceLog();
  EXPECT_FALSE(std::filesystem::exists(folder_.file("runtime/desktop.json")));

  // Owning again, the service stays connected and says nothing more.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(holder(), service_->pid()) << diagnostics();
  EXPECT_EQ(occurrences(serviceLog(), yieldLine), 1u) << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kTakingBack), 1u) << serviceLog();
}

TEST_F(DesktopServiceHandoff, AKilledDesktopIsNoticedThroughItsDeadProcess) {
  serviceAlone();
  if (HasFatalFailure()) return;
  desktopTakesOver();
  const int desktopPID = desktop_->pid();

  // SIGKILL: no release, the record stays behind with the dead process's id.
  desktop_->stop(SIGKILL, 5s);
  EXPECT_TRUE(std::filesystem::exists(folder_.file("runtime/desktop.json")));
  EXPECT_TRUE(waitForHolder(service_->pid(), kTakeBack)) << diagnostics();
  EXPECT_TRUE(eventually([&] { return occurrences(serviceLog(), kTakingBack) == 1; }, 2s))
      << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kHandoffDead), 1u) << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kYieldHandoff + std::to_string(desktopPID) + ")"), 1u)
      << serviceLog();

  std::this_thread::sleep_for(3s);
  EXPECT_EQ(holder(), service_->pid()) << diagnostics();
  EXPECT_EQ(occurrences(serviceLog(), kHandoffDead), 1u) << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kTakingBack), 1u) << serviceLog();
}

// A desktop that started while no service ran has no hand-off: the service yields to its
// record alone, takes the code back once that record goes stale (the process lives on,
// stopped), and yields again when the record is refreshed.
TEST_F(DesktopServiceHandoff, AStaleDesktopRecordGivesTheCodeBackUntilItIsFreshAgain) {
  startDesktop();
  ASSERT_TRUE(eventually([&] { return !code().empty(); }, kDesktopStart)) << diagnostics();
  ASSERT_TRUE(waitForHolder(desktop_->pid(), kTakeBack)) << diagnostics();
  const std::string record = folder_.file("runtime/desktop.json");
  ASSERT_TRUE(std::filesystem::exists(record));

  startService();
  ASSERT_TRUE(eventually([&] { return occurrences(serviceLog(), kYieldActive) == 1; }, 20s))
      << diagnostics();
  EXPECT_EQ(occurrences(serviceLog(), "Signaling server'a bağlandı"), 0u) << serviceLog();

  // Stopped, the desktop refreshes its record no more; 12 s after the last refresh the
  // service connects (and the server hands it the code).
  const auto stopped = Clock::now();
  ::kill(desktop_->pid(), SIGSTOP);
  EXPECT_TRUE(waitForHolder(service_->pid(), 12s + kTakeBack)) << diagnostics();
  const auto tookBack =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
  // The record was at most one heartbeat (4 s) old when the desktop stopped.
  EXPECT_GE(tookBack, 8s - 1s) << "the record was not yet stale";
  RecordProperty("service_took_back_after_desktop_stopped_ms", std::to_string(tookBack.count()));
  EXPECT_EQ(occurrences(serviceLog(), kTakingBack), 1u) << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(), kHandoffDead), 0u) << serviceLog();

  // Running again, the desktop refreshes its record and the service drops the code.
  ::kill(desktop_->pid(), SIGCONT);
  EXPECT_TRUE(waitForHolder(desktop_->pid(), 4s + kTakeBack)) << diagnostics();
  EXPECT_TRUE(eventually([&] { return occurrences(serviceLog(), kYieldActive) == 2; }, kTakeBack))
      << serviceLog();
  EXPECT_EQ(occurrences(serviceLog(),
                        "[Service] Desktop app is active, disconnecting signaling connection."),
            1u)
      << serviceLog();
}

}  // namespace
}  // namespace parlune
