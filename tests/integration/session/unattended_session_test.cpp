// An unattended session end to end with real processes: parlune-server, Xvfb showing a
// known colour, PulseAudio, `parlune --service` in the foreground (no service manager:
// the headless fallback) with a password set by `parlune --set-password`, the service
// widget it starts, and a viewer: headless Chromium's peer connection, with its signaling
// carried by this test over the server's WebSocket. Everything runs in a private network
// namespace (Chromium gathers no loopback candidates), coturn included.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/json.h"
#include "session/webrtc_types.h"
#include "support/background_process.h"
#include "support/chromium.h"
#include "support/private_network.h"
#include "support/pulse_server.h"
#include "support/signaling_harness.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::kPrivateNetworkAddress;

constexpr const char* kPassword = "unattended-secret";
constexpr const char* kTurnUser = "parlune";
constexpr const char* kTurnPassword = "relay-secret";
// The colour of the host's desktop (xsetroot), and where the picture is sampled.
constexpr int kRed = 200, kGreen = 50, kBlue = 20;
// The tone played on the host for the sound check (well below the 4 kHz PCMU limit).
constexpr double kToneHz = 880;

// The viewer's page: a peer connection like the viewer's (data channel "parlune-screen"
// and a receive-only audio section), frames reassembled and the newest whole JPEG decoded
// and sampled, texts kept, and the answer's candidates held until the answer is applied.
constexpr const char* kViewerScript = R"JS((async (withAudio) => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  window.candidates = [];
  window.texts = [];
  window.frames = 0;
  window.pixel = null;
  window.pending = [];
  window.answered = false;
  pc.onicecandidate = (e) => { if (e.candidate) window.candidates.push(e.candidate.toJSON()); };
  const dc = pc.createDataChannel('parlune-screen');
  dc.binaryType = 'arraybuffer';
  window.dc = dc;
  window.opened = new Promise((resolve) => { dc.onopen = resolve; });
  let frame = null;
  let decoding = false;
  dc.onmessage = (e) => {
    if (typeof e.data === 'string') {
      if (e.data.startsWith('frame-start:')) {
        const [, size, chunks] = e.data.slice('frame-start:'.length).split(':').map(Number);
        frame = { size, chunks, parts: [] };
      } else {
        window.texts.push(e.data);
      }
      return;
    }
    if (!frame) return;
    frame.parts.push(new Uint8Array(e.data));
    if (frame.parts.length < frame.chunks) return;
    const done = frame;
    frame = null;
    window.frames++;
    if (decoding || done.parts[0][0] !== 0xff || done.parts[0][1] !== 0xd8) return;
    decoding = true;
    createImageBitmap(new Blob(done.parts, { type: 'image/jpeg' })).then((bitmap) => {
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      const data = context.getImageData(bitmap.width >> 1, bitmap.height >> 1, 1, 1).data;
      window.pixel = [data[0], data[1], data[2], bitmap.width, bitmap.height];
    }).catch(() => {}).finally(() => { decoding = false; });
  };
  pc.ontrack = (e) => { window.remoteAudio = e.streams[0] || new MediaStream([e.track]); };
  if (withAudio) pc.addTransceiver('audio', { direction: 'recvonly' });
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
  });
  window.addRemote = async (c) => {
    if (!window.answered) { window.pending.push(c); return; }
    await pc.addIceCandidate(c);
  };
  window.applyAnswer = async (answer) => {
    await pc.setRemoteDescription(answer);
    window.answered = true;
    for (const c of window.pending) await pc.addIceCandidate(c);
    window.pending = [];
  };
  return { sdp: offer.sdp, candidates: window.candidates };
}))JS";

constexpr const char* kAudioPacketsScript = R"JS((async () => {
  const stats = await pc.getStats();
  let packets = 0;
  stats.forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') packets = r.packetsReceived; });
  return packets;
})())JS";

constexpr const char* kSelectedRemoteTypeScript = R"JS((async () => {
  const stats = await pc.getStats();
  let pair = null;
  stats.forEach((r) => { if (r.type === 'transport' && r.selectedCandidatePairId) pair = stats.get(r.selectedCandidatePairId); });
  if (!pair) return '';
  const remote = stats.get(pair.remoteCandidateId);
  return remote ? remote.candidateType : '';
})())JS";

// Feeds the received sound into a WebAudio analyser. Chromium passes remote WebRTC audio to
// WebAudio only while a media element plays the stream, so a muted one does.
constexpr const char* kStartAnalyserScript = R"JS((async () => {
  const stream = window.remoteAudio;
  if (!stream) return 'no track';
  const element = new Audio();
  element.srcObject = stream;
  element.muted = true;
  element.play().catch(() => {});
  window.audioElement = element;
  const context = new AudioContext();
  await context.resume();
  const analyser = context.createAnalyser();
  analyser.fftSize = 8192;
  analyser.smoothingTimeConstant = 0;
  context.createMediaStreamSource(stream).connect(analyser);
  window.audioContext = context;
  window.audioAnalyser = analyser;
  return context.state;
})())JS";

// The loudest frequency the analyser hears now, and its level in dB.
constexpr const char* kDominantToneScript = R"JS((() => {
  const analyser = window.audioAnalyser;
  const bins = new Float32Array(analyser.frequencyBinCount);
  analyser.getFloatFrequencyData(bins);
  let best = 1;
  for (let i = 2; i < bins.length; i++) if (bins[i] > bins[best]) best = i;
  return [best * window.audioContext.sampleRate / analyser.fftSize, bins[best]];
})())JS";

struct ViewerConnection {
  std::unique_ptr<testing::WsClient> client;
  std::string code;
};

// The viewer's own signaling connection, as an installation of its own.
ViewerConnection joinViewer(unsigned short port) {
  testing::WsConnectOptions options;
  options.target = "/ws?install_id=unattended-viewer";
  auto connected = testing::connectWebSocket(port, options);
  if (!connected.client) {
    ADD_FAILURE() << "viewer connect failed: " << connected.error;
    return {};
  }
  const Json welcome = connected.client->readJson();
  EXPECT_EQ(welcome.value("type", ""), "welcome") << welcome.dump();
  ViewerConnection viewer{std::move(connected.client), ""};
  if (welcome.contains("payload")) viewer.code = welcome["payload"].value("id", "");
  return viewer;
}

// Runs a polling check until it holds or the time is up.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

class UnattendedSession {
 public:
  UnattendedSession() : xvfb_(640, 480) {
    testing::runProcess({"xsetroot", "-display", xvfb_.name(), "-solid", "#c83214"});
    pulse_.addNullSink("speakers", "Speakers", "s16le", 48000, 2);
    pulse_.pactl({"set-default-sink", "speakers"});
    turn_ = std::make_unique<testing::BackgroundProcess>(
        std::vector<std::string>{
            "turnserver", "-n", std::string("--listening-ip=") + kPrivateNetworkAddress,
            std::string("--relay-ip=") + kPrivateNetworkAddress, "--lt-cred-mech",
            std::string("--user=") + kTurnUser + ":" + kTurnPassword, "--realm=parlune-test",
            "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780", "--listening-port=3478",
            "--db=" + folder_.file("turndb"), "--pidfile=" + folder_.file("turn.pid"),
            "--log-file=stdout", "--simple-log"},
        folder_.file("turn.log"));

    const std::string appFolder = folder_.file("app");
    std::filesystem::create_directories(appFolder);
    std::filesystem::create_directories(folder_.file("appdata/Parlune"));
    // The headless host would otherwise open an update-check window of its own.
    testing::writeFile(folder_.file("appdata/Parlune/check-updates.dat"), "0");
    std::filesystem::create_directories(folder_.file("programdata"));
    program_ = testing::copyProgramInto(appFolder);
    testing::writeFile(appFolder + "/.env",
                       "SIGNALING_SERVER=ws://127.0.0.1:" + std::to_string(server_.port()) +
                           "/ws\n" +
                           "SERVER_URL=http://127.0.0.1:" + std::to_string(server_.port()) + "\n" +
                           // A desktop program of another test must not make this service yield.
                           "RUNTIME_RECORD_DIR=" + folder_.file("runtime") + "\n");
    env_ = pulse_.clientEnv();
    env_["DISPLAY"] = xvfb_.name();
    env_["APPDATA"] = folder_.file("appdata");
    env_["ProgramData"] = folder_.file("programdata");
    env_["PARLUNE_BROWSER"] = "/usr/bin/chromium";
    env_["PARLUNE_BROWSER_HEADLESS"] = "1";
    env_[kLocalAddressesEnv] = kPrivateNetworkAddress;
    env_["SERVICE_STUN_HOST"] = kPrivateNetworkAddress;
    env_["SERVICE_STUN_HOST_2"] = kPrivateNetworkAddress;
    env_["ICE_TURN_HOST"] = kPrivateNetworkAddress;
    env_["ICE_TURN_USERNAME"] = kTurnUser;
    env_["ICE_TURN_CREDENTIAL"] = kTurnPassword;

    testing::ProcessOptions options;
    for (const auto& [name, value] : env_) options.env[name] = value;
    const auto set = testing::runProcess({program_, "--set-password", kPassword}, options);
    if (set.err.find("not available in this build yet") != std::string::npos) {
      missing_ = "the service password store and the widget launch are not part of this build";
      return;
    }
    EXPECT_EQ(set.exitCode, 0) << set.out << set.err;
    service_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{program_, "--service"}, folder_.file("service.out"), env_);
    const std::regex code("Cihaz bağlantı kodu: ([A-Z0-9]+)");
    std::smatch match;
    const bool welcomed = eventually(
        [&] {
          const std::string text = serviceLog();
          return std::regex_search(text, match, code);
        },
        20s);
    EXPECT_TRUE(welcomed) << serviceLog();
    if (welcomed) serviceCode_ = match[1];
    viewer_ = joinViewer(server_.port());
  }

  // The service's output and the log file the service and its widget share.
  std::string serviceLog() const {
    return testing::readFile(folder_.file("service.out")) +
           testing::readFile(folder_.file("programdata") + "/parlune/Service/service.log");
  }

  // The widgets this test's service started. They are started detached, so they are found
  // by their command line: this test's own copy of the program in widget mode.
  std::vector<std::pair<int, std::string>> widgetCommandLines() const {
    std::vector<std::pair<int, std::string>> widgets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = testing::readFile(entry.path().string() + "/cmdline");
      if (cmdline.rfind(program_ + '\0', 0) != 0 ||
          cmdline.find("--widget-control-url") == std::string::npos) {
        continue;
      }
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      widgets.emplace_back(std::stoi(name), cmdline);
    }
    return widgets;
  }

  // The service's session state, asked through its control server (the URL its widget
  // was started with, remembered: the widget ends itself when the session ends).
  std::string serviceStatus() {
    const std::regex url("--widget-control-url\\s+(http://127\\.0\\.0\\.1:[0-9]+)");
    std::smatch match;
    for (const auto& [pid, cmdline] : widgetCommandLines()) {
      if (std::regex_search(cmdline, match, url)) controlURL_ = match[1];
    }
    if (controlURL_.empty()) return "";
    const auto answer =
        testing::runProcess({"curl", "-s", "--noproxy", "*", controlURL_ + "/widget/state"});
    try {
      return Json::parse(answer.out).value("status", "");
    } catch (const Json::exception&) {
      return "";
    }
  }

  // A widget that outlives a failed test is ended, with its browser (each widget leads its
  // own process group).
  ~UnattendedSession() {
    for (const auto& [pid, cmdline] : widgetCommandLines()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }

  const std::string& serviceCode() const { return serviceCode_; }
  testing::WsClient& viewer() { return *viewer_.client; }
  testing::HeadlessChromium& chromium() { return chromium_; }
  const std::string& displayName() const { return xvfb_.name(); }
  // Plays a sine tone into the host's speakers in the background.
  pid_t playTone(double frequency, double seconds) {
    const std::string wav = folder_.file("tone.wav");
    testing::writeToneWav(wav, frequency, seconds, 48000, 2, 0.5);
    return pulse_.startPlayback(wav, "speakers");
  }

  void send(const std::string& type, const Json& payload) {
    Json message{{"type", type}, {"to", serviceCode_}};
    if (!payload.is_null()) message["payload"] = payload;
    ASSERT_TRUE(viewer().send(message.dump()));
  }

  // Offers with the password, then sends the page's candidates right away (before any
  // widget can exist), then relays the answer and candidates until the channel opens.
  void connect(const std::string& mode, bool withAudio, const std::string& password = kPassword) {
    answered_ = false;
    lastError_ = nullptr;
    const Json offer =
        chromium_.evaluate(std::string(kViewerScript) + "(" + (withAudio ? "true" : "false") + ")");
    ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
    send("offer", Json{{"mode", mode},
                       {"description", {{"type", "offer"}, {"sdp", offer["sdp"]}}},
                       {"requireConsent", true},
                       {"password", password}});
    for (const Json& candidate : offer["candidates"]) send("ice-candidate", candidate);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (answered_ && chromium_.evaluate("dc.readyState") == "open") return;
      const Json message = viewer().readJson(500ms);
      if (message.is_null()) continue;
      const std::string type = message.value("type", "");
      if (type == "answer") {
        answerSdp_ = message["payload"].value("sdp", "");
        chromium_.evaluate("applyAnswer(" + message["payload"].dump() + ").then(() => 1)");
        answered_ = true;
      } else if (type == "ice-candidate") {
        chromium_.evaluate("addRemote(" + message["payload"].dump() + ").then(() => 1)");
      } else if (type == "error") {
        lastError_ = message["payload"];
        return;
      }
    }
    ADD_FAILURE() << "the data channel did not open\n" << serviceLog();
  }

  const Json& lastError() const { return lastError_; }
  // Why the session cannot run here; empty when it can.
  const std::string& missing() const { return missing_; }
  const std::string& answerSdp() const { return answerSdp_; }

  std::string mouseLocation() {
    return testing::runProcess({"xdotool", "getmouselocation"},
                               testing::ProcessOptions{"", {{"DISPLAY", xvfb_.name()}}, 5s})
        .out;
  }

 private:
  testing::TempDir folder_;
  testing::XvfbServer xvfb_;
  testing::PulseServer pulse_;
  testing::ParluneServerProcess server_;
  std::unique_ptr<testing::BackgroundProcess> turn_;
  std::string program_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<testing::ServerProcess> service_;
  std::string serviceCode_;
  ViewerConnection viewer_;
  testing::HeadlessChromium chromium_;
  bool answered_ = false;
  std::string answerSdp_;
  Json lastError_;
  std::string missing_;
  std::string controlURL_;  // the service's control server, once a widget named it
};

TEST(UnattendedSession, WrongPasswordIsRefusedAndTheRightOneServesTheDesktop) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());

  session.connect("udp", true, "wrong");
  EXPECT_EQ(session.lastError(), Json::parse(R"({"reason":"invalid_password"})"));

  session.connect("udp", true);
  ASSERT_TRUE(session.lastError().is_null()) << session.lastError().dump();
  // The meta message first, then frames of the host's picture.
  ASSERT_TRUE(eventually(
      [&] {
        return session.chromium()
            .evaluate("window.texts.some((t) => t.startsWith('meta:'))")
            .get<bool>();
      },
      10s));
  const Json meta =
      Json::parse(session.chromium()
                      .evaluate("window.texts.find((t) => t.startsWith('meta:')).slice(5)")
                      .get<std::string>());
  EXPECT_EQ(meta["width"], 640);
  EXPECT_EQ(meta["height"], 480);
  ASSERT_TRUE(
      eventually([&] { return !session.chromium().evaluate("window.pixel").is_null(); }, 20s))
      << session.serviceLog();
  const Json pixel = session.chromium().evaluate("window.pixel");
  EXPECT_NEAR(pixel[0].get<int>(), kRed, 12) << pixel.dump();
  EXPECT_NEAR(pixel[1].get<int>(), kGreen, 12) << pixel.dump();
  EXPECT_NEAR(pixel[2].get<int>(), kBlue, 12) << pixel.dump();
  // The viewer's candidates went out before the widget existed; its first poll got them.
  EXPECT_NE(session.serviceLog().find("[Service] ICE bufferlandi (peer hazir degil)"),
            std::string::npos);

  // Input moves the X pointer.
  session.chromium().evaluate(R"(dc.send('input:{"type":"move","x":0.25,"y":0.5}'); 1)");
  EXPECT_TRUE(eventually([&] { return session.mouseLocation().starts_with("x:159 y:239"); }, 5s))
      << session.mouseLocation();

  // Host clipboard text reaches the viewer.
  testing::ProcessOptions clip{"", {{"DISPLAY", session.displayName()}}, 5s};
  testing::runProcess(
      {"sh", "-c", "printf 'from the host' | xclip -selection clipboard -i -loops 5"}, clip);
  EXPECT_TRUE(eventually(
      [&] {
        return session.chromium()
            .evaluate("window.texts.includes('clipboard:from the host')")
            .get<bool>();
      },
      10s));

  // Sound: "audio:on" starts the PCMU track, and the tone playing on the host is what the
  // viewer's page hears.
  const pid_t tone = session.playTone(kToneHz, 20);
  session.chromium().evaluate("dc.send('audio:on'); 1");
  EXPECT_TRUE(eventually(
      [&] { return session.chromium().evaluate(kAudioPacketsScript).get<int>() >= 25; }, 15s))
      << session.serviceLog();
  EXPECT_EQ(session.chromium().evaluate(kStartAnalyserScript), "running");
  Json heard;
  EXPECT_TRUE(eventually(
      [&] {
        heard = session.chromium().evaluate(kDominantToneScript);
        return std::abs(heard[0].get<double>() - kToneHz) < 20 && heard[1].get<double>() > -60;
      },
      10s))
      << heard.dump();
  kill(tone, SIGTERM);
  waitpid(tone, nullptr, 0);

  // The viewer hangs up: the service returns to idle.
  EXPECT_EQ(session.serviceStatus(), "connected");
  session.send("disconnect", nullptr);
  session.chromium().evaluate("pc.close(); 1");
  EXPECT_TRUE(eventually([&] { return session.serviceStatus() == "idle"; }, 10s))
      << session.serviceLog();
  // The widget's window sees its session end and ends its own process.
  EXPECT_TRUE(eventually([&] { return session.widgetCommandLines().empty(); }, 10s))
      << session.serviceLog();
}

TEST(UnattendedSession, RelayOnlyOverTcpAndAnOfferWithoutSound) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  session.connect("tcp", false);
  ASSERT_TRUE(session.lastError().is_null()) << session.lastError().dump();
  EXPECT_EQ(session.chromium().evaluate(kSelectedRemoteTypeScript), "relay");
  EXPECT_EQ(session.answerSdp().find("m=audio"), std::string::npos);
  EXPECT_TRUE(
      eventually([&] { return session.chromium().evaluate("window.frames").get<int>() > 0; }, 20s));
}

}  // namespace
}  // namespace parlune
