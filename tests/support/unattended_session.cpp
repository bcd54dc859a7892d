/*
 * Runs an unattended-access session end to end: a virtual desktop and sound server, a signaling
 * server, a TURN server, the real program in service mode, and a viewer made of a Chromium page
 * plus a signaling client. The constructor starts them in order of need and learns the service's
 * code from its log. tryConnect() then carries offers, proofs, answers and candidates between the
 * page and the signaling connection until the data channel opens. The page keeps its state on
 * window, where later calls read frames and pixels. Widgets run detached and are found through
 * /proc.
 */
#include "support/unattended_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "session/webrtc_types.h"
#include "support/offer_prover.h"
#include "support/private_network.h"

namespace parlune::testing {
namespace {

using namespace std::chrono_literals;

// Used both for turnserver's --user and for the ICE_TURN_ variables of the program, which have to
// agree or relaying is refused.
constexpr const char* kTurnUser = "parlune";
constexpr const char* kTurnPassword = "relay-secret";

// The viewer's page: a peer connection like the viewer's (data channel "parlune-screen"
// and a receive-only audio section), frames reassembled and the newest whole JPEG decoded
// and sampled, texts kept, and the answer's candidates held until the answer is applied.
std::string viewerScript() {
  // The text is a function expression; the caller appends "(true)" or "(false)" to run it. A
  // message "frame-start:7:40000:3" announces a frame of three chunks, and the third binary
  // message after it completes the frame. Frames that complete during a decode are counted but not
  // decoded, so window.pixel can lag behind window.frames. The returned SDP is the one from
  // createOffer, without candidates, so these are returned beside it and sent as messages of their
  // own.
  return std::string(R"JS((async (withAudio) => {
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
)JS") + kAwaitIceGatheringComplete +
         R"JS(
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
}

// The viewer's own signaling connection, as an installation of its own; its code from the
// welcome goes to `code`.
std::unique_ptr<WsClient> joinViewer(unsigned short port, std::string& code) {
  WsConnectOptions options;
  options.target = "/ws";  // no device key: the server gives the viewer a fresh code
  auto connected = connectWebSocket(port, options);
  if (!connected.client) {
    ADD_FAILURE() << "viewer connect failed: " << connected.error;
    return nullptr;
  }
  const Json welcome = connected.client->readJson();
  if (welcome.value("type", "") != "welcome") {
    ADD_FAILURE() << "the viewer was not welcomed: " << welcome.dump();
    return nullptr;
  }
  code = welcome["payload"].value("id", "");
  // The client is a member of a local struct, not a local itself, so returning it needs the
  // explicit move.
  return std::move(connected.client);
}

}  // namespace

// Follows the transport's selected pair to its remote candidate, giving for example 'relay' when
// the far end is reached through its TURN server. The result is an empty string while no pair is
// selected. It needs the pc that the viewer's page script puts on window.
const char* const kSelectedRemoteTypeScript = R"JS((async () => {
  const stats = await pc.getStats();
  let pair = null;
  stats.forEach((r) => { if (r.type === 'transport' && r.selectedCandidatePairId) pair = stats.get(r.selectedCandidatePairId); });
  if (!pair) return '';
  const remote = stats.get(pair.remoteCandidateId);
  return remote ? remote.candidateType : '';
})())JS";

// A line such as "VmRSS:    5120 kB" gives 5120: the six characters of the label are cut off, and
// stol skips the blanks and stops at the unit. The result is 0 when the process is gone, since its
// status then reads as empty.
long residentKilobytes(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

UnattendedSession::UnattendedSession() : xvfb_(640, 480) {
  // The starting colour #c83214 is red 200, green 50, blue 20, the values viewerShows() can be
  // asked for before paintDesktop() is used.
  runProcess({"xsetroot", "-display", xvfb_.name(), "-solid", "#c83214"});
  // playTone() plays into this sink by name. Making it the default as well leads programs that
  // name no sink to it.
  pulse_.addNullSink("speakers", "Speakers", "s16le", 48000, 2);
  pulse_.pactl({"set-default-sink", "speakers"});
  server_ = std::make_unique<ParluneServerProcess>();
  serverPort_ = server_->port();
  // This server listens on the private network address and not on loopback. Its port is fixed, so
  // two sessions cannot run at once on the same network address.
  turn_ = std::make_unique<BackgroundProcess>(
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
  writeFile(folder_.file("appdata/Parlune/check-updates.dat"), "0");
  std::filesystem::create_directories(folder_.file("programdata"));
  // The service runs from a copy of its own, whose path is what later tells this test's widgets
  // from those of other tests. The .env file is written beside that copy.
  program_ = copyProgramInto(appFolder);
  writeFile(appFolder + "/.env",
            "SIGNALING_SERVER=ws://127.0.0.1:" + std::to_string(serverPort_) + "/ws\n" +
                "SERVER_URL=http://127.0.0.1:" + std::to_string(serverPort_) + "\n" +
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

  ProcessOptions options;
  // The password is set under the same environment the service gets below, so both runs see the
  // same APPDATA and ProgramData folders.
  for (const auto& [name, value] : env_) options.env[name] = value;
  const auto set = runProcess({program_, "--set-password", kUnattendedPassword}, options);
  // In such a build the constructor ends early, with service_, viewer_ and serviceCode_ left
  // empty, so connecting is not possible and missing_ holds the reason.
  if (set.err.find("not available in this build yet") != std::string::npos) {
    missing_ = "the service password store and the widget launch are not part of this build";
    return;
  }
  // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does not
  // allow.
  EXPECT_EQ(set.exitCode, 0) << set.out << set.err;
  service_ = std::make_unique<ServerProcess>(std::vector<std::string>{program_, "--service"},
                                             folder_.file("service.out"), env_);
  // Besides waiting, this fills in serviceCode_, the address of the messages the viewer sends.
  EXPECT_TRUE(waitForServiceWelcome(0, 20s)) << serviceLog();
  viewer_ = joinViewer(serverPort_, viewerCode_);
}

// Each widget leads its own process group, with its browser in it.
UnattendedSession::~UnattendedSession() {
  // A negative pid signals the whole process group, which takes the browser along. The second kill
  // reaches the widget itself in case it does not lead a group yet.
  for (const auto& [pid, cmdline] : widgetCommandLines()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

// The captured output comes before the log file, so when both announce a code, the last match in
// the joined text is from the log file.
std::string UnattendedSession::serviceLog() const {
  return readFile(folder_.file("service.out")) + serviceLogFile();
}

std::string UnattendedSession::serviceLogFile() const {
  return readFile(folder_.file("programdata") + "/parlune/Service/service.log");
}

// The widgets are started detached, so they are found by their command line: this test's
// own copy of the program in widget mode.
std::vector<std::pair<int, std::string>> UnattendedSession::widgetCommandLines() const {
  std::vector<std::pair<int, std::string>> widgets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries that are not all digits, such as "self" or "meminfo", are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile(entry.path().string() + "/cmdline");
    // Arguments in cmdline end with a NUL, so including it compares the whole of argv[0]:
    // "/x/app/parlune" does not match "/x/app/parlune2". A process that ended since the listing
    // reads as empty and is skipped too.
    if (cmdline.rfind(program_ + '\0', 0) != 0 ||
        cmdline.find("--widget-control-socket") == std::string::npos) {
      continue;
    }
    // With blanks in place of the NULs, the \s+ in serviceStatus() can match between the option
    // and its value.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    widgets.emplace_back(std::stoi(name), cmdline);
  }
  return widgets;
}

// Asked through the service's control socket: the one its widget was started with,
// remembered, as the widget ends itself when the session ends.
std::string UnattendedSession::serviceStatus() {
  const std::regex socket("--widget-control-socket\\s+(/\\S+\\.sock)");
  std::smatch match;
  for (const auto& [pid, cmdline] : widgetCommandLines()) {
    if (std::regex_search(cmdline, match, socket)) controlSocket_ = match[1];
  }
  // No widget has been seen so far, so there is no socket to ask.
  if (controlSocket_.empty()) return "";
  // The connection goes through the socket file; the host name in the address is there because
  // curl needs one. If nothing answers, the output is empty, parsing throws and the status is "".
  const auto answer = runProcess({"curl", "-s", "--max-time", "5", "--unix-socket", controlSocket_,
                                  "http://localhost/widget/state"});
  try {
    return Json::parse(answer.out).value("status", "");
  } catch (const Json::exception&) {
    return "";
  }
}

// A null payload is left out of the message altogether, as for "disconnect". The text is recorded
// before it is sent, so viewerTraffic_ also holds a message that failed to go out. ASSERT_TRUE
// leaves just this function, and the caller carries on.
void UnattendedSession::send(const std::string& type, const Json& payload) {
  Json message{{"type", type}, {"to", serviceCode_}};
  if (!payload.is_null()) message["payload"] = payload;
  viewerTraffic_.push_back(message.dump());
  ASSERT_TRUE(viewer_ && viewer_->send(viewerTraffic_.back()))
      << "the viewer could not send " << type;
}

// Null stands for a time-out, an ended connection and bad JSON alike; bad text is still recorded
// in viewerTraffic_. viewer_ must be set.
Json UnattendedSession::receive(std::chrono::milliseconds timeout) {
  const auto text = viewer_->read(timeout);
  if (!text) return nullptr;
  viewerTraffic_.push_back(*text);
  try {
    return Json::parse(*text);
  } catch (const Json::exception&) {
    return nullptr;
  }
}

// The page's candidates go out right after the offer (before any widget can exist).
bool UnattendedSession::tryConnect(const std::string& mode, bool withAudio,
                                   const std::string& password, std::chrono::milliseconds timeout) {
  // Both are reset so that an earlier attempt cannot be taken for this one. After a false result,
  // lastError_ holds the service's refusal, or null when time ran out or a step in the test itself
  // failed.
  answered_ = false;
  lastError_ = nullptr;
  const Json offer =
      chromium_.evaluate(viewerScript() + "(" + (withAudio ? "true" : "false") + ")");
  if (!offer.contains("sdp")) {
    ADD_FAILURE() << offer.dump();
    return false;
  }
  const std::string sdp = offer["sdp"].get<std::string>();
  // The payload is kept for the second offer, which must repeat the SDP the proof is made with.
  Json payload{
      {"mode", mode}, {"description", {{"type", "offer"}, {"sdp", sdp}}}, {"requireConsent", true}};
  // The first offer carries no proof: the service's refusal brings the share to prove with.
  send("offer", payload);
  bool proved = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The answer alone is not success: the channel has to be open. Waiting at most 500 ms per
    // message keeps this polled even when no more messages arrive.
    if (answered_ && chromium_.evaluate("dc.readyState") == "open") return true;
    const Json message = receive(500ms);
    if (message.is_null()) continue;
    const std::string type = message.value("type", "");
    if (type == "answer") {
      answerSdp_ = message["payload"].value("sdp", "");
      // The JSON is placed in the script as a literal. The added then(() => 1) makes the result a
      // plain number, where the call itself would give undefined.
      chromium_.evaluate("applyAnswer(" + message["payload"].dump() + ").then(() => 1)");
      answered_ = true;
    } else if (type == "ice-candidate") {
      // A candidate may overtake the answer; the page queues it until the answer is applied.
      chromium_.evaluate("addRemote(" + message["payload"].dump() + ").then(() => 1)");
    } else if (type == "error") {
      const std::string share = hostShareOf(message["payload"]);
      // Just the first refusal that asks for a password and brings a share leads to a proof. A
      // refusal after that, as with a wrong password, is final and goes to lastError_, so the loop
      // cannot go on proving.
      if (proved || share.empty() ||
          message["payload"].value("reason", "") != "password_required") {
        lastError_ = message["payload"];
        return false;
      }
      auto proof = proveOffer(password, viewerCode_, serviceCode_, share, sdp);
      if (!proof.ok()) {
        ADD_FAILURE() << "no proof: " << proof.error();
        return false;
      }
      payload["spake2"] = proof.value();
      send("offer", payload);
      // The candidates follow the proved offer and not the first one, which is expected to be
      // refused.
      for (const Json& candidate : offer["candidates"]) send("ice-candidate", candidate);
      proved = true;
    }
  }
  return false;
}

void UnattendedSession::connect(const std::string& mode, bool withAudio,
                                const std::string& password) {
  // A refusal by the service does not fail the test here; it stays in lastError_ for the test to
  // examine.
  if (!tryConnect(mode, withAudio, password) && lastError_.is_null()) {
    ADD_FAILURE() << "the data channel did not open\n" << serviceLog();
  }
}

// The service is told while the peer connection is still up. The signaling connection stays open,
// so another attempt can follow with the same viewer code.
void UnattendedSession::hangUp() {
  send("disconnect", nullptr);
  chromium_.evaluate("pc.close(); 1");
}

// Counts whole frames since the latest tryConnect(), whose page script sets the counter back to
// zero.
int UnattendedSession::framesReceived() {
  return chromium_.evaluate("window.frames").get<int>();
}

// The pixel is taken from the middle of the decoded frame and is null until one has been decoded.
// A wanted red of 200 accepts 188 to 212.
bool UnattendedSession::viewerShows(int red, int green, int blue) {
  const Json pixel = chromium_.evaluate("window.pixel");
  if (!pixel.is_array() || pixel.size() < 3) return false;
  constexpr int kTolerance = 12;  // JPEG
  return std::abs(pixel[0].get<int>() - red) <= kTolerance &&
         std::abs(pixel[1].get<int>() - green) <= kTolerance &&
         std::abs(pixel[2].get<int>() - blue) <= kTolerance;
}

void UnattendedSession::paintDesktop(const std::string& colour) {
  runProcess({"xsetroot", "-display", xvfb_.name(), "-solid", colour});
}

// Returns 0 when no widget runs. With several, it is the first one /proc lists.
int UnattendedSession::widgetPid() const {
  const auto widgets = widgetCommandLines();
  return widgets.empty() ? 0 : widgets.front().first;
}

// Each call rewrites the same tone.wav, so an earlier playback should be over before the next
// begins.
pid_t UnattendedSession::playTone(double frequency, double seconds) {
  const std::string wav = folder_.file("tone.wav");
  writeToneWav(wav, frequency, seconds, 48000, 2, 0.5);
  return pulse_.startPlayback(wav, "speakers");
}

std::string UnattendedSession::mouseLocation() {
  return runProcess({"xdotool", "getmouselocation"},
                    ProcessOptions{"", {{"DISPLAY", xvfb_.name()}}, 5s, std::nullopt})
      .out;
}

void UnattendedSession::killServer() {
  // SIGKILL leaves the server no chance to close its connections in an orderly way, so clients
  // meet a sudden loss.
  server_->stop(SIGKILL);
  server_.reset();
}

// The old port is used again because the service's .env file names it and is not rewritten.
void UnattendedSession::startServerAgain() {
  server_ = std::make_unique<ParluneServerProcess>(
      std::vector<std::string>{}, std::map<std::string, std::string>{}, serverPort_);
}

bool UnattendedSession::reconnectViewer() {
  // The old connection is dropped before the new one is made. The new one brings a fresh code, and
  // later proofs have to use it.
  viewer_.reset();
  viewer_ = joinViewer(serverPort_, viewerCode_);
  return viewer_ != nullptr;
}

// Meant to be read before an event and passed to waitForServiceWelcome(): with 1 noted before a
// server restart, that call waits for a second welcome.
std::size_t UnattendedSession::serviceWelcomes() const {
  const std::string text = serviceLog();
  const std::regex code("Cihaz bağlantı kodu: ([A-Z0-9]+)");
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), code), std::sregex_iterator()));
}

bool UnattendedSession::waitForServiceWelcome(std::size_t seenBefore,
                                              std::chrono::milliseconds timeout) {
  const std::regex code("Cihaz bağlantı kodu: ([A-Z0-9]+)");
  return eventually(
      [&] {
        // The whole log is read and counted afresh on each poll, so the count compares directly
        // with seenBefore. The last match is kept, as a later welcome may carry another code, and
        // serviceCode_ changes only once a new welcome is there.
        const std::string text = serviceLog();
        std::size_t seen = 0;
        std::string latest;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), code);
             it != std::sregex_iterator(); ++it, ++seen) {
          latest = (*it)[1];
        }
        if (seen <= seenBefore) return false;
        serviceCode_ = latest;
        return true;
      },
      timeout);
}

void UnattendedSession::killSound() {
  pulse_.kill();
}

void UnattendedSession::stopTurn() {
  turn_->stop();
}

}  // namespace parlune::testing
