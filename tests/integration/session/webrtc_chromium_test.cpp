// The real viewer's side of the wire: Debian's Chromium offers (data channel
// "parlune-screen" and a receive-only audio section, as the viewer does) and our peer
// answers as the service host does. Chromium gathers no loopback candidates, so the test
// runs in a private network namespace with a veth interface of its own.

#include <gtest/gtest.h>

#include <thread>

#include "session/webrtc_peer.h"
#include "support/chromium.h"
#include "support/private_network.h"
#include "support/test_support.h"
#include "webrtc_test_side.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::chunk;
using testing::kChunkBytes;
using testing::Side;

// Creates the viewer's connection; returns its offer (without candidates) and, once
// gathering completed, its candidates in the browser's candidate-init form.
std::string offerScript() {
  return std::string(R"JS((async () => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  window.candidates = [];
  window.received = [];
  pc.onicecandidate = (e) => { if (e.candidate) window.candidates.push(e.candidate.toJSON()); };
  const dc = pc.createDataChannel('parlune-screen');
  dc.binaryType = 'arraybuffer';
  window.dc = dc;
  dc.onmessage = (e) => window.received.push(e.data);
  window.opened = new Promise((resolve) => { dc.onopen = resolve; });
  window.closed = new Promise((resolve) => { dc.onclose = resolve; });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
)JS") + testing::kAwaitIceGatheringComplete +
         R"JS(
  return { sdp: offer.sdp, candidates: window.candidates };
})())JS";
}

std::string applyAnswerScript(const std::string& sdp, const Json& candidates) {
  return "(async () => {"
         "  await pc.setRemoteDescription({ type: 'answer', sdp: " +
         Json(sdp).dump() + " });" + "  for (const c of " + candidates.dump() +
         ") await pc.addIceCandidate(c);"
         "  await window.opened;"
         "  return pc.connectionState;"
         "})()";
}

// What arrived so far: texts as they are, binary messages as length, leading index and
// byte sum.
constexpr const char* kReceivedScript = R"JS((async (count) => {
  const deadline = Date.now() + 30000;
  while (window.received.length < count && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return window.received.map((m) => typeof m === 'string' ? { text: m } : {
    length: m.byteLength,
    index: new DataView(m).getUint32(0, true),
    sum: new Uint8Array(m).reduce((a, b) => (a + b) >>> 0, 0),
  });
}))JS";

std::uint32_t byteSum(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (const unsigned char b : bytes) sum += b;
  return sum;
}

TEST(WebRtcPeerChromium, ChromiumOffersOurPeerAnswersWithDataAndSound) {
  if (testing::runInPrivateNetwork(testing::PrivateNetwork::WithInterface)) return;
  testing::ScopedEnv onlyOurInterface(kLocalAddressesEnv,
                                      std::string(testing::kPrivateNetworkAddress));
  testing::HeadlessChromium chromium;
  const Json offer = chromium.evaluate(offerScript());
  ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
  ASSERT_FALSE(offer["candidates"].empty()) << "Chromium gathered nothing";

  Side host;
  auto track = host.peer->addAudioTrack();
  ASSERT_TRUE(track.ok()) << track.error();
  // The browser's candidates arrive before its offer is applied, as they may in a session.
  for (const auto& candidate : offer["candidates"]) {
    ASSERT_TRUE(host.peer->addIceCandidate(candidate.dump()).ok()) << candidate.dump();
  }
  ASSERT_TRUE(host.peer->setRemoteDescription({"offer", offer["sdp"].get<std::string>()}).ok());
  auto answer = host.peer->createAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(host.peer->setLocalDescription(*answer).ok());
  EXPECT_NE(answer->sdp.find("a=sendonly"), std::string::npos) << answer->sdp;
  Json ours = Json::array();
  for (const auto& candidate : host.gatheredCandidates()) {
    ours.push_back(Json::parse(candidate.toJson()));
  }
  EXPECT_EQ(chromium.evaluate(applyAnswerScript(answer->sdp, ours)), "connected");

  auto channel = host.openChannel();
  ASSERT_TRUE(channel) << "the host saw no open channel";
  EXPECT_EQ(channel->label(), "parlune-screen");
  ASSERT_TRUE(host.reached(PeerConnectionState::Connected));

  // Host to viewer: a text header, then chunks in order and intact.
  constexpr std::uint32_t kChunks = 200;
  ASSERT_TRUE(channel->sendText("frame-start:{\"chunks\":200}").ok());
  for (std::uint32_t i = 0; i < kChunks; ++i) {
    while (channel->bufferedAmount() > (1u << 20)) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(channel->sendBinary(chunk(i)).ok());
  }
  const Json received =
      chromium.evaluate(std::string(kReceivedScript) + "(" + std::to_string(kChunks + 1) + ")");
  ASSERT_EQ(received.size(), kChunks + 1);
  EXPECT_EQ(received[0].value("text", ""), "frame-start:{\"chunks\":200}");
  for (std::uint32_t i = 0; i < kChunks; ++i) {
    const Json& message = received[i + 1];
    ASSERT_EQ(message.value("length", 0u), kChunkBytes) << "chunk " << i;
    ASSERT_EQ(message.value("index", 0u), i);
    ASSERT_EQ(message.value("sum", 0u), byteSum(chunk(i))) << "chunk " << i;
  }

  // Viewer to host: input as text, and a binary message.
  chromium.evaluate(
      "dc.send('input:{\"type\":\"mousedown\"}'); dc.send(new Uint8Array(16384).fill(7)); 1");
  ASSERT_TRUE(host.waitFor([&] { return host.messages.size() >= 2; }));
  {
    std::lock_guard lock(host.mu);
    EXPECT_FALSE(host.messages[0].binary);
    EXPECT_EQ(host.messages[0].data, "input:{\"type\":\"mousedown\"}");
    EXPECT_TRUE(host.messages[1].binary);
    EXPECT_EQ(host.messages[1].data, std::string(16384, '\x07'));
  }

  // Sound: one second of 20 ms mu-law packets reaches the viewer's audio section.
  const std::string packet(160, static_cast<char>(0xff));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE((*track)->writeSample(packet, 20ms).ok());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return chromium.evaluate(testing::kAudioPacketsScript).get<int>() >= 25; }, 5s))
      << "audio packets: " << chromium.evaluate(testing::kAudioPacketsScript);

  // The viewer hangs up: the host hears of it at once.
  chromium.evaluate("pc.close(); 1");
  EXPECT_TRUE(host.waitFor([&] { return host.closes == 1; }, 10s)) << "no channel close";
  EXPECT_FALSE(channel->isOpen());
  EXPECT_EQ(channel->sendText("x").error(), "data channel is not open");
}

}  // namespace
}  // namespace parlune
