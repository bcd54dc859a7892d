// The service widget's peer in this process against a viewer peer, both on 127.0.0.1: the
// answer goes out through a real signaling connection (a test WebSocket server), the
// viewer's candidates come in as the service hands them on, and the session runs on the
// platform doubles: meta message, frames, input, sound on the PCMU track when enabled and
// an inactive audio section when disabled, and the state after the close.

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_capture.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "session/service_offer.h"
#include "session/service_webrtc.h"
#include "signaling/ice_config.h"
#include "signaling/signaling_connection.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/ws_test_server.h"
#include "webrtc_test_side.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::Side;

constexpr const char* kViewer = "VIEWER12";

// The audio section of a description: from its m-line to the next m-line.
std::string audioSection(const std::string& sdp) {
  const auto start = sdp.find("m=audio");
  if (start == std::string::npos) return "";
  const auto end = sdp.find("\r\nm=", start);
  return sdp.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class ServicePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    capture->fill(30, 140, 220);
    Platform platform;
    platform.display =
        std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 320, 240}});
    platform.capture = capture;
    platform.input = input;
    platform.clipboard = std::make_shared<FakeClipboardLayer>();
    platform.audio = audio;
    app = std::make_unique<App>(LaunchConfig{}, platform);
    app->setUIContext(events);
    WebSocketDialRequest request;
    request.url = server.url();
    auto conn = SignalingConnection::dial(request);
    ASSERT_TRUE(conn.ok()) << conn.error();
    std::lock_guard lock(app->mu);
    app->sigConn = conn.value();
    app->myID = "WIDGET01";
  }
  void TearDown() override {
    if (answering.joinable()) answering.join();
    app->closeServicePeer();
    std::shared_ptr<SignalingConnection> conn;
    {
      std::lock_guard lock(app->mu);
      conn = app->sigConn;
    }
    if (conn) conn->close();
  }

  // The viewer offers; the service peer answers on a task of its own; the test carries the
  // answer and the candidates both ways until the viewer's channel opens.
  std::shared_ptr<WebRtcDataChannel> connect(bool offerAudio) {
    auto channel = viewer.peer->createDataChannel("parlune-screen");
    EXPECT_TRUE(channel.ok());
    viewer.watch(channel.value());
    if (offerAudio) {
      EXPECT_TRUE(viewer.peer->addReceiveOnlyAudio().ok());
    }
    auto offer = viewer.peer->createOffer();
    EXPECT_TRUE(offer.ok());
    EXPECT_TRUE(viewer.peer->setLocalDescription(offer.value()).ok());
    // The viewer's candidates reach the service before and after its offer is applied.
    answering = std::thread([this, description = offer.value()] {
      app->handleServiceOfferInProcess(kViewer, "udp", description);
    });
    std::size_t handled = 0;
    std::size_t viewerCandidates = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<IceCandidateInit> fresh;
      {
        std::lock_guard lock(viewer.mu);
        if (viewer.opens > 0) return viewer.channel;
        fresh.assign(viewer.candidates.begin() + static_cast<std::ptrdiff_t>(viewerCandidates),
                     viewer.candidates.end());
        viewerCandidates = viewer.candidates.size();
      }
      for (const IceCandidateInit& candidate : fresh) {
        app->handleServiceICECandidate(kViewer, candidate.toJson());
      }
      const auto received = server.received();
      for (; handled < received.size(); ++handled) {
        const Json message = Json::parse(received[handled].data);
        EXPECT_EQ(message["to"], kViewer);
        if (message["type"] == "answer") {
          answerSdp = message["payload"]["sdp"];
          EXPECT_EQ(message["payload"]["type"], "answer");
          EXPECT_TRUE(viewer.peer->setRemoteDescription({"answer", answerSdp}).ok());
        } else if (message["type"] == "ice-candidate") {
          EXPECT_TRUE(viewer.peer->addIceCandidate(message["payload"].dump()).ok());
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the viewer's channel did not open";
    return nullptr;
  }

  std::vector<std::string> viewerTexts() {
    std::lock_guard lock(viewer.mu);
    std::vector<std::string> texts;
    for (const auto& message : viewer.messages) {
      if (!message.binary) texts.push_back(message.data);
    }
    return texts;
  }

  ScopedEnv loopbackOnly{kLocalAddressesEnv, std::string("127.0.0.1")};
  ScopedEnv stun1{kServiceStunHostKey, std::string("127.0.0.1")};
  ScopedEnv stun2{kServiceStunHost2Key, std::string("127.0.0.1")};
  ScopedEnv turn{kICETurnHostKey, std::string("127.0.0.1")};
  testing::TempDir appData;
  ScopedEnv appDataEnv{"APPDATA", appData.path()};
  testing::WebSocketTestServer server;
  std::shared_ptr<FakeScreenCapture> capture = std::make_shared<FakeScreenCapture>();
  std::shared_ptr<FakeInputLayer> input = std::make_shared<FakeInputLayer>();
  std::shared_ptr<FakeAudioLayer> audio = std::make_shared<FakeAudioLayer>(
      AudioEndpoints{{}, {{"speakers.monitor", "Speakers"}}, "", "speakers.monitor"},
      AudioFormat{1, 8000, 16});
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  testing::LogCapture log;
  std::unique_ptr<App> app;
  Side viewer;
  std::thread answering;
  std::string answerSdp;
};

TEST_F(ServicePeerTest, AnswersAndServesTheSessionWithSound) {
  auto channel = connect(true);
  ASSERT_TRUE(channel);
  EXPECT_NE(audioSection(answerSdp).find("a=sendonly"), std::string::npos) << answerSdp;
  EXPECT_TRUE(log.waitFor("[Service] UDP answer gonderildi: VIEWER12", 5s));
  EXPECT_TRUE(events->waitFor("state:update", testing::stateIs("connected"), 10s));
  // The channel's line is logged on webrtcbin's thread, which may come after the state.
  EXPECT_TRUE(log.waitFor("[Service] DataChannel alindi: parlune-screen", 5s));

  // The meta message comes first, then frames.
  ASSERT_TRUE(viewer.waitFor([&] { return viewer.messages.size() >= 3; }));
  const auto texts = viewerTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], R"(meta:{"width":320,"height":240,"displayCount":1})");
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("frame-start:1:"); }));

  ASSERT_TRUE(channel->sendText(R"(input:{"type":"move","x":0.5,"y":0.5})").ok());
  EXPECT_TRUE(viewer.waitFor([&] { return !input->events().empty(); }, 5s));
  EXPECT_EQ(input->events().front(), "cursor 159,119");

  // Sound: the capture's packets reach the viewer's audio section as PCMU.
  ASSERT_TRUE(channel->sendText("audio:on").ok());
  EXPECT_TRUE(events->waitFor(
      "state:update", [](const Json& s) { return s.value("audioActive", false); }, 5s));
  const std::vector<std::uint8_t> tenMs(160, 0x10);  // 80 samples of 16-bit mono at 8 kHz
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (viewer.peer->receivedAudioPackets() < 10 && std::chrono::steady_clock::now() < deadline) {
    audio->pushPacket(tenMs);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(viewer.peer->receivedAudioPackets(), 10u);
  ASSERT_TRUE(channel->sendText("audio:off").ok());
  EXPECT_TRUE(events->waitFor(
      "state:update", [](const Json& s) { return !s.value("audioActive", false); }, 5s));

  // Closing the service peer reports the connection gone.
  app->closeServicePeer();
  EXPECT_TRUE(events->waitFor("state:update", testing::stateIs("error", "Bağlantı kesildi"), 10s));
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->servicePeer, nullptr);
}

TEST_F(ServicePeerTest, AudioDisabledAnswersTheSectionInactive) {
  {
    std::lock_guard lock(app->mu);
    app->devices.audioDisabled = true;
  }
  auto channel = connect(true);
  ASSERT_TRUE(channel);
  const std::string section = audioSection(answerSdp);
  ASSERT_FALSE(section.empty()) << answerSdp;
  EXPECT_NE(section.find("a=inactive"), std::string::npos) << section;
  ASSERT_TRUE(channel->sendText("audio:on").ok());
  ASSERT_TRUE(channel->sendText(R"(input:{"type":"move","x":0,"y":0})").ok());
  EXPECT_TRUE(viewer.waitFor([&] { return !input->events().empty(); }, 5s));
  EXPECT_FALSE(app->GetState().AudioActive);
}

TEST_F(ServicePeerTest, AnOfferWithoutAudioStillServesFrames) {
  auto channel = connect(false);
  ASSERT_TRUE(channel);
  EXPECT_EQ(audioSection(answerSdp), "");
  EXPECT_TRUE(viewer.waitFor([&] {
    return std::any_of(
        viewer.messages.begin(), viewer.messages.end(),
        [](const DataChannelMessage& m) { return m.data.starts_with("frame-start:"); });
  }));
  // "audio:on" finds a track that goes nowhere, and nothing fails.
  ASSERT_TRUE(channel->sendText("audio:on").ok());
  EXPECT_TRUE(channel->isOpen());
}

}  // namespace
}  // namespace parlune
