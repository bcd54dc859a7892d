// The connection loop and the signaling messages against a real WebSocket server on
// loopback. Each test runs in a private copy of the test program: the codes the server
// confirms are stored beside the executable.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/app.h"
#include "core/text.h"
#include "core/settings.h"
#include "platform/fake/fake_hardware.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/private_copy.h"
#include "support/test_support.h"
#include "support/ws_test_server.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::stateIs;
using testing::WebSocketTestServer;

std::string welcome(const std::string& id) {
  return R"({"type":"welcome","payload":{"id":")" + id + R"("}})";
}

class SignalingLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  // Starts the loop against the URL with identity install-1 / DERIVED2 and user ID 42.
  void start(const std::string& url, LaunchConfig config = {}) {
    mutableSettings().signalingServer = url;
    mutableSettings().userID = userID;
    Platform platform;
    platform.hardware = hardware;
    app = std::make_unique<App>(config, platform);
    app->setUIContext(events);
    {
      std::lock_guard lock(app->mu);
      app->deviceKey = std::make_shared<const DeviceKey>(DeviceKey::fromSeed(std::string(32, '\x01')).value());
      app->deviceID = "DERIVED2";
      app->myID = "DERIVED2";
      app->state.MyID = "DERIVED2";
    }
    loop = std::jthread([this](std::stop_token stop) { app->connectToSignalingServer(stop); });
  }
  void stop() {
    if (loop.joinable()) {
      loop.request_stop();
      loop.join();
    }
  }
  std::string myID() {
    std::lock_guard lock(app->mu);
    return app->myID;
  }
  std::optional<testing::RecordedEvent> waitState(const std::string& status,
                                                  const std::string& error = {},
                                                  std::chrono::milliseconds timeout = 10s,
                                                  std::size_t from = 0) {
    return events->waitFor("state:update", stateIs(status, error), timeout, from);
  }

  std::string userID = "42";
  ScopedEnv computerName{"COMPUTERNAME", std::string("PC 1")};
  ScopedEnv userDomain{"USERDOMAIN", std::string("CORP")};
  ScopedEnv dnsDomain{"USERDNSDOMAIN", std::nullopt};
  std::shared_ptr<FakeHardwareInfo> hardware = std::make_shared<FakeHardwareInfo>();
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  LogCapture log;
  std::unique_ptr<App> app;
  std::jthread loop;
};

TEST_F(SignalingLoopTest, HandshakeCarriesTheIdentity) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server;
  start(server.url());
  ASSERT_TRUE(server.waitForHandshakes(1, 10s));
  const auto handshake = server.handshakes()[0];
  const std::string key = toHex(DeviceKey::fromSeed(std::string(32, '\x01')).value().publicKey());
  EXPECT_EQ(handshake.target, "/ws?device_name=CORP%5CPC+1&id=DERIVED2&key=" + key + "&user_id=42");
  EXPECT_EQ(handshake.header("X-Device-Key"), key);
  EXPECT_EQ(handshake.header("X-Client-Id"), "DERIVED2");
  EXPECT_EQ(handshake.header("X-User-Id"), "42");
  EXPECT_EQ(handshake.header("X-Device-Name"), "CORP\\PC 1");
  EXPECT_TRUE(log.waitFor("Signaling server'a bağlandı", 5s));
  EXPECT_TRUE(log.contains("Signaling server'a baglaniliyor: " + server.url()));
}

TEST_F(SignalingLoopTest, HandshakeLeavesOutEmptyValues) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  ScopedEnv noComputerName("COMPUTERNAME", std::string(" "));
  ScopedEnv noUserDomain("USERDOMAIN", std::nullopt);
  hardware->host = std::string();
  userID.clear();
  WebSocketTestServer server;
  start(server.url());
  ASSERT_TRUE(server.waitForHandshakes(1, 10s));
  const auto handshake = server.handshakes()[0];
  EXPECT_EQ(handshake.target,
            "/ws?id=DERIVED2&key=" + toHex(DeviceKey::fromSeed(std::string(32, '\x01')).value().publicKey()));
  EXPECT_TRUE(handshake.hasHeader("X-Device-Key"));
  EXPECT_TRUE(handshake.hasHeader("X-Client-Id"));
  EXPECT_FALSE(handshake.hasHeader("X-User-Id"));
  EXPECT_FALSE(handshake.hasHeader("X-Device-Name"));
}

TEST_F(SignalingLoopTest, WelcomeSendsAndReceivedMessages) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("ab-12 cd")}});
  start(server.url());
  auto idle = waitState("idle");
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->arg["myId"], "AB12CD");
  EXPECT_EQ(myID(), "AB12CD");

  ASSERT_TRUE(app->SendOffer(" ab12cd34 ", R"({ "type": "offer", "sdp": "v=0\r\n" })").ok());
  const ConnectionState afterOffer = app->GetState();
  EXPECT_EQ(afterOffer.Status, "connecting");
  EXPECT_EQ(afterOffer.Role, "viewer");
  EXPECT_EQ(afterOffer.PeerID, "AB12CD34");
  ASSERT_TRUE(app->SendICECandidate("ab12cd34", R"({"candidate":"c1"})").ok());
  ASSERT_TRUE(app->SendAnswer("ab12cd34", R"({"type":"answer"})").ok());
  ASSERT_TRUE(app->SendSignalingError("ab12cd34", R"({"reason":"invalid_password"})").ok());
  EXPECT_FALSE(app->SendOffer("ab12cd34", "{not json").ok());
  app->DisconnectPeer("ab12cd34");
  ASSERT_TRUE(server.waitForReceived(5, 5s));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_TRUE(received[0].text);
  EXPECT_EQ(received[0].data,
            "{\"type\":\"offer\",\"from\":\"AB12CD\",\"to\":\"AB12CD34\",\"payload\":{\"type\":"
            "\"offer\",\"sdp\":\"v=0\\r\\n\"}}\n");
  EXPECT_EQ(Json::parse(received[1].data)["type"], "ice-candidate");
  EXPECT_EQ(Json::parse(received[2].data)["type"], "answer");
  EXPECT_EQ(Json::parse(received[3].data)["payload"]["reason"], "invalid_password");
  EXPECT_EQ(received[4].data,
            "{\"type\":\"disconnect\",\"from\":\"AB12CD\",\"to\":\"AB12CD34\"}\n");
  EXPECT_TRUE(log.contains("Answer gonderiliyor: AB12CD -> AB12CD34"));

  // From the server: an answer, then errors the interface shows.
  server.sendText(R"({"type":"answer","from":"AB12CD34","to":"AB12CD","payload":{"sdp":"x"}})");
  auto answer = events->waitFor("signaling:answer", nullptr, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->arg, Json::parse(R"({"from":"AB12CD34","payload":{"sdp":"x"}})"));
  server.sendText(R"({"type":"error","payload":{"reason":"peer_not_found","id":"ZX98CV76"}})");
  EXPECT_TRUE(waitState("error", "'ZX98CV76' ID'li kullanici bulunamadi."));
  server.sendText(
      R"({"type":"error","payload":{"reason":"password_required","spake2":{"share":"QUJD"}}})");
  auto prompt = events->waitFor("signaling:password_error", nullptr, 5s);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->arg,
            Json::parse(R"({"reason":"password_required","spake2":{"share":"QUJD"}})"));
}

TEST_F(SignalingLoopTest, ReconnectsAfterTheServerDropsTheSocket) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("SERVER01")}});
  start(server.url());
  ASSERT_TRUE(waitState("idle"));
  EXPECT_EQ(myID(), "SERVER01");
  const std::size_t mark = events->size();
  server.dropConnections();
  auto dropped = waitState("error", "Bağlantı kesildi. Yeniden bağlanılıyor...", 10s, mark);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->arg["myId"], "DERIVED2");
  EXPECT_EQ(myID(), "DERIVED2");  // the derived code until the next welcome
  EXPECT_TRUE(log.contains("Signaling read error:"));
  EXPECT_TRUE(log.contains("Signaling bağlantısı kesildi, yeniden bağlanılıyor..."));
  // After the 3-second pause, a new connection and a new welcome.
  ASSERT_TRUE(server.waitForHandshakes(2, 10s));
  auto again = waitState("idle", {}, 10s, mark);
  ASSERT_TRUE(again);
  EXPECT_GE(again->at - dropped->at, 2500ms);
  EXPECT_EQ(myID(), "SERVER01");
}

TEST_F(SignalingLoopTest, StoppingTheLoopIsNoLostConnection) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("SERVER01")}});
  start(server.url());
  ASSERT_TRUE(waitState("idle"));
  stop();
  EXPECT_TRUE(server.waitForOpenConnections(0, 5s));
  EXPECT_FALSE(log.contains("yeniden bağlanılıyor")) << "a clean shutdown is not a reconnect";
  EXPECT_FALSE(events->waitFor("state:update", stateIs("error"), 0ms));
}

TEST_F(SignalingLoopTest, PauseClosesTheConnectionUntilResumed) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("SERVER01")}});
  start(server.url());
  ASSERT_TRUE(waitState("idle"));
  ASSERT_TRUE(server.waitForOpenConnections(1, 5s));

  const std::size_t mark = events->size();
  app->PauseSignaling();
  EXPECT_TRUE(app->IsSignalingPaused());
  EXPECT_TRUE(server.waitForOpenConnections(0, 5s));
  // "offline" at once, the dropped connection's "error" once, then "offline" every second.
  std::this_thread::sleep_for(5s);
  std::vector<std::string> statuses;
  const auto all = events->all();
  for (std::size_t i = mark; i < all.size(); ++i) {
    if (all[i].name == "state:update") statuses.push_back(all[i].arg["status"]);
  }
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "offline");
  EXPECT_EQ(statuses[1], "error");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "error"), 1);
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), "offline"), 2);
  EXPECT_EQ(server.tcpConnections(), 1u);  // no dial while paused

  const std::size_t resumeMark = events->size();
  app->ResumeSignaling();
  EXPECT_FALSE(app->IsSignalingPaused());
  auto resumed = events->waitFor("state:update", stateIs("idle"), 1s, resumeMark);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->arg["myId"], "DERIVED2");
  ASSERT_TRUE(server.waitForHandshakes(2, 5s));  // the loop looks once a second
}

TEST_F(SignalingLoopTest, WithoutAServerReportsAndRetriesEveryThreeSeconds) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  int port = 0;
  {
    WebSocketTestServer gone;
    port = gone.port();
  }
  start("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  auto first = waitState("error", "Sunucuya bağlanılamıyor.");
  ASSERT_TRUE(first);
  auto second = events->waitFor("state:update", stateIs("error", "Sunucuya bağlanılamıyor."), 10s,
                                events->size());
  ASSERT_TRUE(second);
  EXPECT_GE(second->at - first->at, 2500ms);
  EXPECT_EQ(first->arg["myId"], "DERIVED2");
  EXPECT_GE(log.count("Signaling bağlantısı başarısız, 3s sonra tekrar denenecek:"), 2u);
}

TEST_F(SignalingLoopTest, BadFramesAreLoggedAndReadingGoesOn) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server;
  start(server.url());
  ASSERT_TRUE(server.waitForOpenConnections(1, 10s));
  ASSERT_TRUE(server.sendBinary(std::string("\x00\x01\xff garbage", 11)));
  ASSERT_TRUE(server.sendText("not json"));
  ASSERT_TRUE(server.sendText(std::string(100000, '[') + std::string(100000, ']')));
  ASSERT_TRUE(server.sendText(R"({"type":7})"));
  ASSERT_TRUE(server.sendBinary(welcome("BINARY01")));  // bytes are taken as they come
  ASSERT_TRUE(waitState("idle"));
  EXPECT_EQ(myID(), "BINARY01");
  EXPECT_EQ(log.count("Bad message from signaling server:"), 4u);
  EXPECT_EQ(server.handshakes().size(), 1u);  // all on the first connection

  // A frame beyond the message limit ends the connection; the loop dials again.
  ASSERT_TRUE(server.sendText(std::string(6 * 1024 * 1024, 'x')));
  ASSERT_TRUE(server.waitForHandshakes(2, 10s));
  EXPECT_TRUE(log.contains("Signaling read error:"));
}

TEST_F(SignalingLoopTest, ServerClosingMidHandshakeIsADialFailure) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("SERVER01")}});
  server.setCloseDuringHandshake(true);
  start(server.url());
  ASSERT_TRUE(waitState("error", "Sunucuya bağlanılamıyor."));
  server.setCloseDuringHandshake(false);
  ASSERT_TRUE(waitState("idle"));
  EXPECT_EQ(myID(), "SERVER01");
}

TEST_F(SignalingLoopTest, CloseFromAnyThreadDropsTheConnectionAtOnce) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("SERVER01")}});
  start(server.url());
  ASSERT_TRUE(waitState("idle"));
  std::jthread other([this] { app->closeSignalingConnection(); });
  other.join();
  EXPECT_TRUE(server.waitForOpenConnections(0, 5s));
  EXPECT_TRUE(waitState("error", "Bağlantı kesildi. Yeniden bağlanılıyor..."));
  app->closeSignalingConnection();  // nothing open: nothing happens
}

TEST_F(SignalingLoopTest, ServiceModeRunsTheLoopWithItsWatch) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  WebSocketTestServer server(WebSocketTestServer::Options{"", "", {welcome("SERVICE1")}});
  LaunchConfig service;
  service.service = true;
  start(server.url(), service);
  ASSERT_TRUE(server.waitForOpenConnections(1, 10s));
  server.sendText(R"({"type":"offer","from":"VIEWER01","payload":{"mode":"udp"}})");
  EXPECT_TRUE(log.waitFor("Service offer alındı: VIEWER01", 5s));
  // The watch is stopped with the connection, whatever the moment.
  stop();
  EXPECT_EQ(server.handshakes().size(), 1u);
}

}  // namespace
}  // namespace parlune
