// An unattended session end to end with real processes (tests/support/unattended_session.h):
// parlune-server, Xvfb, PulseAudio, `parlune --service` with its service widget, coturn and
// headless Chromium as the viewer, all in a private network namespace.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>

#include "core/json.h"
#include "identity/local_crypto.h"
#include "support/offer_prover.h"
#include "support/private_network.h"
#include "support/unattended_session.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kAudioPacketsScript;
using testing::kSelectedRemoteTypeScript;
using testing::UnattendedSession;

// The tone played on the host for the sound check (well below the 4 kHz PCMU limit).
constexpr double kToneHz = 880;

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

TEST(UnattendedSession, WrongPasswordIsRefusedAndTheRightOneServesTheDesktop) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());

  session.connect("udp", true, "wrong");
  EXPECT_EQ(session.lastError()["reason"], "invalid_password") << session.lastError().dump();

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
  EXPECT_NEAR(pixel[0].get<int>(), testing::kDesktopRed, 12) << pixel.dump();
  EXPECT_NEAR(pixel[1].get<int>(), testing::kDesktopGreen, 12) << pixel.dump();
  EXPECT_NEAR(pixel[2].get<int>(), testing::kDesktopBlue, 12) << pixel.dump();
  // The viewer's candidates went out before the widget existed; its first poll got them.
  EXPECT_NE(session.serviceLog().find("[Service] ICE bufferlandi (peer hazir degil)"),
            std::string::npos);

  // Input moves the X pointer.
  session.chromium().evaluate(R"(dc.send('input:{"type":"move","x":0.25,"y":0.5}'); 1)");
  EXPECT_TRUE(eventually([&] { return session.mouseLocation().starts_with("x:159 y:239"); }, 5s))
      << session.mouseLocation();

  // Host clipboard text reaches the viewer.
  testing::ProcessOptions clip{"", {{"DISPLAY", session.displayName()}}, 5s, std::nullopt};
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
  session.hangUp();
  EXPECT_TRUE(eventually([&] { return session.serviceStatus() == "idle"; }, 10s))
      << session.serviceLog();
  // The widget's window sees its session end and ends its own process.
  EXPECT_TRUE(eventually([&] { return session.widgetCommandLines().empty(); }, 10s))
      << session.serviceLog();
}

// The hex of a text's bytes in lower or upper case.
std::string hexOf(const std::string& text, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : text) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0xf]);
  }
  return hex;
}

// Everything the signaling server relays between the viewer and the service, for a wrong
// password and then the right one: neither password crosses it in any form, and the offers
// carry proofs instead, so the session still opens.
TEST(UnattendedSession, ThePasswordNeverCrossesTheSignalingServer) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  UnattendedSession session;
  if (!session.missing().empty()) GTEST_SKIP() << session.missing();
  ASSERT_FALSE(session.serviceCode().empty());
  ASSERT_FALSE(session.viewerCode().empty());

  const std::string wrong = "yanlis-parola-42";
  EXPECT_FALSE(session.tryConnect("udp", false, wrong));
  EXPECT_EQ(session.lastError()["reason"], "invalid_password") << session.lastError().dump();
  ASSERT_TRUE(session.tryConnect("udp", false)) << session.lastError().dump() << "\n"
                                                << session.serviceLog();

  std::size_t offers = 0;
  std::size_t refusals = 0;
  for (const std::string& message : session.viewerTraffic()) {
    for (const std::string& password : {std::string(testing::kUnattendedPassword), wrong}) {
      for (const std::string& form :
           {password, base64Encode(password), hexOf(password, false), hexOf(password, true)}) {
        EXPECT_EQ(message.find(form), std::string::npos) << form << " in " << message;
      }
    }
    const Json json = Json::parse(message);
    if (json["type"] == "offer") {
      ++offers;
      EXPECT_FALSE(json["payload"].contains("password")) << message;
    }
    if (json["type"] == "error") {
      ++refusals;
      EXPECT_FALSE(testing::hostShareOf(json["payload"]).empty()) << message;
    }
  }
  // Each attempt: an offer that asks for a run, its refusal, and the offer with the proof.
  EXPECT_EQ(offers, 4u);
  EXPECT_EQ(refusals, 3u);
  const std::string log = session.serviceLog();
  EXPECT_EQ(log.find(testing::kUnattendedPassword), std::string::npos);
  EXPECT_EQ(log.find(wrong), std::string::npos);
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
