// Another ordinary user of the machine ("parlune-probe") attacks the local ways into the
// programs: the window browser's command line, the control sockets of the desktop program
// and the service, a flood of idle connections, records planted where the programs look
// for each other, and the service widget's command line. Every attack must fail while the
// owner keeps working.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/app.h"
#include "core/settings.h"
#include "local/owner_link.h"
#include "local/runtime_records.h"
#include "local/widget_client.h"
#include "session/service_webrtc.h"
#include "signaling/signaling_connection.h"
#include "support/background_process.h"
#include "support/offer_prover.h"
#include "support/other_user.h"
#include "support/test_support.h"
#include "support/ws_test_server.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::OtherUser;
using testing::TempDir;

class LocalCallers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    probe = testing::otherUser(&why);
    if (probe.name.empty()) GTEST_SKIP() << why;
    // Root's runtime folder for these programs: others may enter it (to reach the
    // service's socket), never write to it. A temporary folder's parent is /tmp, which
    // the probe may enter too.
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    runtime = base.file("runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    previousRuntime = settings().runtimeRecordFolder;
    mutableSettings().runtimeRecordFolder = runtime;
  }
  void TearDown() override {
    if (!probe.name.empty()) mutableSettings().runtimeRecordFolder = previousRuntime;
  }

  // The HTTP status the probe gets for a request on a control socket ("000": no answer).
  std::string probeAsks(const std::string& socket, const std::string& method,
                        const std::string& route) {
    return testing::runProgramAsOtherUser(
               probe, {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                       "--unix-socket", socket, "-X", method, "http://localhost" + route})
        .out;
  }

  static LaunchConfig serviceConfig() {
    LaunchConfig config;
    config.service = true;
    return config;
  }

  OtherUser probe;
  TempDir base;
  std::string runtime;
  std::string previousRuntime;
};

// Every route that steers the owner, as the probe tried them against the old TCP port.
TEST_F(LocalCallers, TheProbeIsRefusedOnBothControlSocketsWhileTheOwnerIsServed) {
  testing::ScopedEnv appData{"APPDATA", base.path()};
  App service{serviceConfig()};
  App desktop{LaunchConfig{}};
  ASSERT_TRUE(service.startWidgetControlServer().ok());
  ASSERT_TRUE(desktop.startWidgetControlServer().ok());
  for (App* owner : {&service, &desktop}) {
    const std::string socket = owner->currentWidgetControlSocket();
    for (const auto& [method, route] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/widget/action"},
             {"POST", "/service/handoff/start?pid=1"},
             {"POST", "/service/inject-input"},
             {"POST", "/service/config/check-updates?enabled=false"},
             {"GET", "/widget/state"},
             {"GET", "/widget/offer?peerId=VIEWER12"}}) {
      EXPECT_EQ(probeAsks(socket, method, route), "403") << socket << " " << route;
    }
    auto ping = ownerRequest(socket, "GET", "/runtime/ping");
    ASSERT_TRUE(ping.ok()) << ping.error();
    EXPECT_EQ(ping->statusCode, 200);
  }
  std::lock_guard lock(service.mu);
  EXPECT_FALSE(service.serviceHandoff) << "the probe took the service offline";
}

// 1,100 idle connections once ended the accept loop and left the service without
// descriptors (so that even the right password failed to be checked).
TEST_F(LocalCallers, AnIdleConnectionFloodLeavesTheOwnerServedAndTheDescriptorsFree) {
  testing::ScopedEnv appData{"APPDATA", base.path()};
  App service{serviceConfig()};
  ASSERT_TRUE(service.startWidgetControlServer().ok());
  const std::string socket = service.currentWidgetControlSocket();
  const auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = openDescriptors();

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // The probe forks from this thread whenever it gets there, so the write end stays open
  // here until it is done (closing it early could leave the child without one); the wait
  // for its word has a time limit instead. A jthread is joined on every way out.
  std::jthread flood([&] {
    testing::runAsOtherUser(probe, [&] {
      ::close(pipeEnds[0]);
      int opened = 0;
      for (int i = 0; i < 1100; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          break;
        }
        ++opened;
      }
      const char done = opened > 100 ? 'y' : 'n';
      (void)!::write(pipeEnds[1], &done, 1);
      ::sleep(3);  // holding them all, sending nothing
      return 0;
    });
  });
  pollfd word{pipeEnds[0], POLLIN, 0};
  char flooded = 0;
  const bool heard = ::poll(&word, 1, 30000) == 1 && ::read(pipeEnds[0], &flooded, 1) == 1;
  ::close(pipeEnds[0]);
  ASSERT_TRUE(heard) << "the probe never reported its flood";
  EXPECT_EQ(flooded, 'y') << "the probe could not even connect";

  // While the flood holds: the owner is served and the flood holds few descriptors here.
  auto during = ownerRequest(socket, "GET", "/runtime/ping", "", 5s);
  EXPECT_TRUE(during.ok() && during->statusCode == 200) << (during.ok() ? "" : during.error());
  EXPECT_LT(openDescriptors(), before + 50);
  flood.join();
  ::close(pipeEnds[1]);
  EXPECT_TRUE(testing::eventually(
      [&] {
        auto after = ownerRequest(socket, "GET", "/runtime/ping", "", 2s);
        return after.ok() && after->statusCode == 200;
      },
      5s));
}

// The records the probe planted in /tmp (the old location) or could name: a FIFO, a huge
// file, a fresh record naming a program of its own called "parlune-fake".
TEST_F(LocalCallers, PlantedRecordsAreIgnoredWithoutBlocking) {
  // The probe cannot write into root's runtime folder at all.
  EXPECT_NE(testing::runProgramAsOtherUser(probe, {"touch", runtime + "/service.json"}).exitCode,
            0);

  // Its own program with our name, and records naming it (root places them: the probe
  // could not, but the process check must hold on its own).
  const std::string fake = base.file("parlune-fake");
  std::filesystem::copy_file("/bin/sleep", fake);
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  const pid_t fakePid = ::fork();
  if (fakePid == 0) {
    if (::setgid(probe.gid) != 0 || ::setuid(probe.uid) != 0) ::_exit(126);
    ::execl(fake.c_str(), "parlune-fake", "30", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(testing::eventually(
      [&] {
        return testing::readFile("/proc/" + std::to_string(fakePid) + "/comm") == "parlune-fake\n";
      },
      5s, 10ms));
  const LocalRuntimeRecord fakeDesktop{"desktop", base.file("probe.sock"), fakePid,
                                       formatRFC3339(std::chrono::system_clock::now())};
  ASSERT_TRUE(writeLocalRuntimeRecord(runtime + "/desktop.json", fakeDesktop).ok());
  testing::ScopedEnv appData{"APPDATA", base.path()};
  App service{serviceConfig()};
  EXPECT_FALSE(service.serviceShouldYieldToDesktop()) << "the fake record took the service offline";

  // A record of the probe's own, a pipe and a sparse giant: ignored, and nothing waits.
  ASSERT_EQ(::chown((runtime + "/desktop.json").c_str(), probe.uid, probe.gid), 0);
  EXPECT_FALSE(discoverDesktopRuntime().has_value());
  ASSERT_EQ(::mkfifo((runtime + "/service.json").c_str(), 0644), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(discoverServiceRuntime().has_value());
  std::filesystem::remove(runtime + "/service.json");
  testing::writeFile(runtime + "/service.json", "{}");
  std::filesystem::resize_file(runtime + "/service.json", 200 * 1024 * 1024);
  EXPECT_FALSE(discoverServiceRuntime().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a planted file blocked the reader";

  // The old shared location is no longer read at all.
  mutableSettings().runtimeRecordFolder.clear();
  const std::string planted = "/tmp/parlune-runtime-service.json";
  testing::runProgramAsOtherUser(probe, {"mkfifo", planted});
  for (const std::string& path : localRuntimePaths("service")) EXPECT_NE(path, planted);
  testing::runProgramAsOtherUser(probe, {"rm", "-f", planted});

  ::kill(fakePid, SIGKILL);
  ::waitpid(fakePid, nullptr, 0);
}

// The offer (with the viewer's session description) once sat on the service widget's
// command line for everyone to read; now the widget collects it over the control socket,
// where the probe is refused.
TEST_F(LocalCallers, TheServiceWidgetsOfferIsOnNoCommandLineAndNotForTheProbe) {
  testing::WebSocketTestServer signaling;
  testing::ScopedEnv appData{"APPDATA", base.path()};
  App service{serviceConfig()};
  WebSocketDialRequest request;
  request.url = signaling.url();
  auto connection = SignalingConnection::dial(request);
  ASSERT_TRUE(connection.ok()) << connection.error();
  std::vector<std::string> launched;
  auto calls = std::make_shared<ServiceHostCalls>();
  calls->storedPassword = [] { return std::string("right-password"); };
  calls->launchUserSession = [&launched](const std::vector<std::string>& args) -> Status {
    launched = args;
    return Status::success();
  };
  {
    std::lock_guard lock(service.mu);
    service.sigConn = connection.value();
    service.myID = "SERVICE1";
    service.serviceCalls = calls;
  }
  const std::string sdp =
      "v=0\r\no=probe-visible 1 1 IN IP4 10.0.0.1\r\na=fingerprint:sha-256 0A:0B\r\n";
  Json offer{{"mode", "udp"}, {"description", {{"type", "offer"}, {"sdp", sdp}}}};
  // The first offer asks for the password proof; the second brings it.
  service.handleServiceOffer("VIEWER12", offer.dump());
  ASSERT_TRUE(signaling.waitForReceived(1, 5s));
  const Json refusal = Json::parse(signaling.received().front().data)["payload"];
  auto proof = testing::proveOffer("right-password", "VIEWER12", "SERVICE1",
                                   testing::hostShareOf(refusal), sdp);
  ASSERT_TRUE(proof.ok()) << refusal.dump();
  offer["spake2"] = proof.value();
  service.handleServiceOffer("VIEWER12", offer.dump());
  ASSERT_FALSE(launched.empty());
  for (const std::string& arg : launched) {
    EXPECT_EQ(arg.find("probe-visible"), std::string::npos) << arg;
    EXPECT_EQ(arg.find("offer\""), std::string::npos) << arg;
  }
  const std::string socket = service.currentWidgetControlSocket();
  EXPECT_EQ(probeAsks(socket, "GET", "/widget/offer?peerId=VIEWER12"), "403");
  auto collected = collectWidgetOffer(socket, "VIEWER12");
  ASSERT_TRUE(collected.ok()) << collected.error();
  EXPECT_NE(collected->find("probe-visible"), std::string::npos);
  connection.value()->close();
}

// The window's browser: its command line is everyone's to read. It must hold no token,
// the page it names must be unreadable to the probe, and the token, once used, must open
// nothing - not even for someone who got hold of it afterwards.
TEST_F(LocalCallers, TheWindowBrowsersCommandLineOpensNoSession) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  const std::string app = base.file("app");
  std::filesystem::create_directories(app);
  std::filesystem::create_directories(base.file("appdata/Parlune"));
  testing::writeFile(base.file("appdata/Parlune/check-updates.dat"), "0");
  const std::string program = testing::copyProgramInto(app);
  // Signaling on a closed loopback port: the window needs none for this.
  testing::writeFile(app + "/.env",
                     "SIGNALING_SERVER=ws://127.0.0.1:1/ws\nSERVER_URL=http://127.0.0.1:1\n"
                     "RUNTIME_RECORD_DIR=" +
                         runtime + "\n");
  const int devtools = testing::freeLoopbackPort();
  const std::string log = base.file("program.log");
  const int pid = testing::spawnLoggingTo(
      {program, "--no-elevation"}, log,
      testing::environmentWith({{"APPDATA", base.file("appdata")},
                                {"ProgramData", base.file("programdata")},
                                {"PARLUNE_BROWSER", "/usr/bin/chromium"},
                                {"PARLUNE_BROWSER_HEADLESS", "1"},
                                {"PARLUNE_DEVTOOLS_PORT", std::to_string(devtools)},
                                {"DISPLAY", std::nullopt}}));
  ASSERT_GT(pid, 0);
  struct Ender {
    int pid;
    ~Ender() {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(100000);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{pid};

  // The browser in the process list; then its command line as the probe reads it.
  const std::string profileFlag = "--user-data-dir=" + base.file("appdata");
  std::string browserPid;
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
          const std::string name = entry.path().filename().string();
          if (name.find_first_not_of("0123456789") != std::string::npos) continue;
          const std::string cmdline = testing::readFile("/proc/" + name + "/cmdline");
          if (cmdline.find(profileFlag) != std::string::npos &&
              cmdline.find("file://") != std::string::npos) {
            browserPid = name;
            return true;
          }
        }
        return false;
      },
      30s, 200ms))
      << testing::readFile(log);
  const auto read =
      testing::runProgramAsOtherUser(probe, {"cat", "/proc/" + browserPid + "/cmdline"});
  ASSERT_EQ(read.exitCode, 0) << "the probe could not read the command line: " << read.err;
  const std::string commandLine = read.out;
  EXPECT_EQ(commandLine.find("token"), std::string::npos) << commandLine;
  std::smatch match;
  std::string printable = commandLine;
  std::replace(printable.begin(), printable.end(), '\0', ' ');
  ASSERT_TRUE(std::regex_search(printable, match, std::regex("file://(\\S+)"))) << printable;
  const std::string launchPage = match[1];
  EXPECT_NE(testing::runProgramAsOtherUser(probe, {"cat", launchPage}).exitCode, 0)
      << "the probe read the launch page";

  // The window takes its session; then the address it used is worth nothing.
  std::string pageURL;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto list = testing::runProcess(
            {"curl", "-s", "http://127.0.0.1:" + std::to_string(devtools) + "/json/list"});
        std::smatch found;
        if (!std::regex_search(list.out, found,
                               std::regex("\"url\": \"(http://127\\.0\\.0\\.1:[0-9]+)/\"")))
          return false;
        pageURL = found[1];
        return true;
      },
      30s, 200ms))
      << testing::readFile(log);
  const std::string page = testing::readFile(launchPage);
  ASSERT_TRUE(std::regex_search(page, match,
                                std::regex("(http://127\\.0\\.0\\.1:[0-9]+/\\?token=[0-9a-f]+)")))
      << page;
  const std::string spent = match[1];
  for (const std::string& target : {spent, pageURL + "/"}) {
    const auto answer = testing::runProgramAsOtherUser(
        probe, {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", target});
    EXPECT_EQ(answer.out, "403") << target;
  }
}

}  // namespace
}  // namespace parlune
