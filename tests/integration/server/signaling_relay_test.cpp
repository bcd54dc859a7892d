// The signaling server's relay between real WebSocket clients: welcome, delivery of each
// relayed type with the server's own from, peer_not_found, and what is ignored.

#include <gtest/gtest.h>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

class SignalingRelay : public ::testing::Test {
 protected:
  ParluneServerProcess server_;
};

TEST_F(SignalingRelay, WelcomeCarriesTheDerivedCodeOfTheInstallation) {
  Joined host = joinAs(server_.port(), "host-install-1");
  EXPECT_EQ(host.code, derivedCode("host-install-1"));
  // The same identity as headers only (the program sends both forms).
  WsConnectOptions options;
  options.headers = {{"X-Device-Key", toHex(testKey("viewer-install-1").publicKey())},
                     {"X-Client-Id", derivedCode("viewer-install-1")}};
  Joined viewer = joinWithProof(server_.port(), options, signedBy("viewer-install-1"));
  ASSERT_TRUE(viewer.client);
  EXPECT_EQ(viewer.welcome, Json::parse(R"({"type":"welcome","payload":{"id":")" +
                                 derivedCode("viewer-install-1") + "\"}}"));
}

TEST_F(SignalingRelay, EveryRelayedTypeReachesTheAddresseeWithTheSendersCode) {
  Joined viewer = joinAs(server_.port(), "viewer-install-2");
  Joined host = joinAs(server_.port(), "host-install-2");
  struct Case {
    const char* type;
    std::string payload;  // raw JSON, empty for none
  };
  const std::vector<Case> cases = {
      {"offer", R"({"type":"offer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})"},
      {"answer", R"({"type":"answer","sdp":"v=0"})"},
      {"ice-candidate", R"({"candidate":"candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})"},
      {"error", R"({"reason":"invalid_password"})"},
      {"disconnect", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string message = std::string(R"({"type":")") + c.type + R"(","from":")" + viewer.code +
                          R"(","to":")" + host.code + "\"";
    if (!c.payload.empty()) message += ",\"payload\":" + c.payload;
    message += "}\n";
    ASSERT_TRUE(viewer.client->send(message));
    const auto received = host.client->read();
    ASSERT_TRUE(received);
    std::string expected = std::string(R"({"type":")") + c.type + R"(","from":")" + viewer.code +
                           R"(","to":")" + host.code + "\"";
    if (!c.payload.empty()) expected += ",\"payload\":" + c.payload;
    expected += "}";
    EXPECT_EQ(*received, expected);
  }
  // And back the other way.
  ASSERT_TRUE(host.client->send(R"({"type":"answer","to":")" + viewer.code + R"(","payload":{"sdp":"x"}})"));
  const Json back = viewer.client->readJson();
  EXPECT_EQ(back.value("from", ""), host.code);
  EXPECT_EQ(back["payload"], Json::parse(R"({"sdp":"x"})"));
}

TEST_F(SignalingRelay, PayloadPassesByteForByte) {
  Joined a = joinAs(server_.port(), "bytes-a");
  Joined b = joinAs(server_.port(), "bytes-b");
  const std::vector<std::string> payloads = {
      R"({ "z": 1.50e+3, "a": [true, false, null, -0.0], "s": "\u00e9\ud83d\ude00 \"q\" \\ /" })",
      R"("a bare text payload")",
      R"(12345678901234567890123)",
      R"(null)",
      R"([[[[[]]]]])",
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    ASSERT_TRUE(a.client->send(R"({"payload":)" + payload + R"(,"to":")" + b.code + R"(","type":"offer"})"));
    const auto received = b.client->read();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, R"({"type":"offer","from":")" + a.code + R"(","to":")" + b.code +
                             R"(","payload":)" + payload + "}");
  }
}

TEST_F(SignalingRelay, FromCannotBeForged) {
  Joined victim = joinAs(server_.port(), "forge-victim");
  Joined attacker = joinAs(server_.port(), "forge-attacker");
  Joined target = joinAs(server_.port(), "forge-target");
  for (const std::string& forged : {victim.code, std::string("ZZZZZZZZ"), std::string("")}) {
    ASSERT_TRUE(attacker.client->send(R"({"type":"offer","from":")" + forged + R"(","to":")" + target.code +
                                      R"(","payload":{"sdp":"x"}})"));
    const Json received = target.client->readJson();
    EXPECT_EQ(received.value("from", ""), attacker.code);
  }
  // Duplicate members: the last one counts, and from is still the sender's own.
  ASSERT_TRUE(attacker.client->send(R"({"type":"offer","to":"AAAAAAAA","from":")" + victim.code +
                                    R"(","to":")" + target.code + R"(","from":"X"})"));
  const Json received = target.client->readJson();
  EXPECT_EQ(received.value("from", ""), attacker.code);
  EXPECT_EQ(received.value("to", ""), target.code);
  EXPECT_TRUE(victim.client->read(300ms) == std::nullopt);
}

TEST_F(SignalingRelay, UnknownAddresseeGetsPeerNotFoundWithTheCodeAsked) {
  Joined viewer = joinAs(server_.port(), "lonely-viewer");
  struct Case {
    std::string to;
    std::string id;
  };
  for (const Case& c : std::vector<Case>{{"NOPE2345", "NOPE2345"}, {" nope-2345 ", "NOPE2345"}}) {
    ASSERT_TRUE(viewer.client->send(R"({"type":"offer","to":")" + c.to + R"(","payload":{}})"));
    EXPECT_EQ(viewer.client->readJson(),
              Json::parse(R"({"type":"error","payload":{"reason":"peer_not_found","id":")" + c.id + "\"}}"));
  }
}

TEST_F(SignalingRelay, OtherTypesAndMalformedMessagesAreIgnored) {
  Joined a = joinAs(server_.port(), "ignore-a");
  Joined b = joinAs(server_.port(), "ignore-b");
  const std::string to = b.code;
  const std::vector<std::string> ignored = {
      R"({"type":"welcome","to":")" + to + R"(","payload":{"id":"AAAAAAAA"}})",
      R"({"type":"chat","to":")" + to + R"("})",
      R"({"type":"offer"})",                                   // no addressee
      R"({"type":"offer","to":"--"})",                         // nothing left after cleaning
      R"({"type":"offer","to":")" + to + R"(","payload":})",   // broken JSON
      R"({"type":"offer","to":")" + to + R"("} trailing)",
      R"({"type":7,"to":")" + to + R"("})",
      R"({"type":"offer","to":42})",
      R"(["offer"])",
      "not json at all",
  };
  for (const std::string& message : ignored) ASSERT_TRUE(a.client->send(message));
  ASSERT_TRUE(a.client->send(R"({"type":"offer","to":")" + to + R"("})", /*binary=*/true));
  ASSERT_TRUE(a.client->send(R"({"type":"offer","to":")" + to + R"(","payload":"last"})"));
  // The first thing b sees is the last, valid message; a got no peer_not_found either.
  const Json received = b.client->readJson();
  EXPECT_EQ(received.value("payload", ""), "last");
  EXPECT_TRUE(a.client->read(300ms) == std::nullopt);
  // The connections are still fine.
  ASSERT_TRUE(b.client->send(R"({"type":"answer","to":")" + a.code + R"("})"));
  EXPECT_EQ(a.client->readJson().value("type", ""), "answer");
}

TEST_F(SignalingRelay, LogHasOneLinePerConnectAndDisconnectAndNoPayload) {
  {
    Joined a = joinAs(server_.port(), "log-a");
    Joined b = joinAs(server_.port(), "log-b");
    ASSERT_TRUE(a.client->send(R"({"type":"offer","to":")" + b.code + R"(","payload":"secret-sdp-text"})"));
    ASSERT_TRUE(b.client->read());
  }
  ASSERT_TRUE(server_.waitForLog("disconnect " + derivedCode("log-b")));
  ASSERT_TRUE(server_.waitForLog("disconnect " + derivedCode("log-a")));
  const std::string log = server_.log();
  EXPECT_NE(log.find("connect " + derivedCode("log-a") + " from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-sdp-text"), std::string::npos) << log;
  EXPECT_EQ(log.find("log-a"), std::string::npos) << "install IDs are not logged:\n" << log;
}

TEST(SignalingShutdown, SigtermClosesClientsWithAReasonAndExitsCleanly) {
  ParluneServerProcess server;
  Joined a = joinAs(server.port(), "shutdown-a");
  server.signal(SIGTERM);
  const WsCloseInfo closed = a.client->waitClosed();
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.code, 1001);
  EXPECT_EQ(closed.reason, "server shutting down");
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_TRUE(server.waitForLog("stopped", 1s));
}

}  // namespace
}  // namespace parlune::testing
