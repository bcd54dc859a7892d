// Each limit of the signaling server refuses cleanly, with a reason the client can read.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

// Runs the server with very low limits, crosses one limit per test and checks what the client
// gets: a close code and reason, an HTTP refusal or a dropped connection. Harness clients cover
// the WebSocket cases, while raw sockets stand in for clients that stay silent or ignore pings.
// The limits are shared by all tests and every connection comes from the loopback address, so a
// test for one limit has to stay within the others, such as four connections at once.
class SignalingLimits : public ::testing::Test {
 protected:
  ParluneServerProcess server_{{"--max-message-bytes", "1024", "--max-messages-per-second", "5",
                                "--max-connections-per-address", "4", "--handshake-timeout", "1",
                                "--idle-timeout", "3"}};
};

// A raw TCP connection; answers whether the server closed it within the wait.
int rawConnect(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    // Callers check for -1; any other result is an open descriptor that they have to close.
    return -1;
  }
  return fd;
}

// Polls in slices of 50 ms and throws away what arrives, so that a close queued behind data is
// still noticed. A recv of 0 is an orderly close and a negative one an error such as a reset; both
// count as closed. The descriptor itself stays open for the caller.
bool closedByServerWithin(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

TEST_F(SignalingLimits, MessageOverTheSizeLimitClosesWithTheLimitNamed) {
  Joined a = joinAs(server_.port(), "size-a");
  Joined b = joinAs(server_.port(), "size-b");
  // Exactly at the limit passes.
  std::string head = R"({"type":"offer","to":")" + b.code + R"(","payload":")";
  // The 2 stands for the closing quote and brace. With an eight-letter code the head is 43 bytes,
  // so 979 x's follow: 43 + 979 + 2 = 1024.
  std::string atLimit = head + std::string(1024 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(atLimit.size(), 1024u);
  ASSERT_TRUE(a.client->send(atLimit));
  EXPECT_TRUE(b.client->read());
  ASSERT_TRUE(a.client->send(head + std::string(5000, 'x') + "\"}"));
  const WsCloseInfo closed = a.client->waitClosed();
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.code, 1009);
  EXPECT_EQ(closed.reason, "message too large (limit 1024 bytes)");
  EXPECT_TRUE(b.client->read(300ms) == std::nullopt);
  EXPECT_TRUE(server_.waitForLog("disconnect " + a.code + " from 127.0.0.1:"));
}

TEST_F(SignalingLimits, TooManyMessagesPerSecondCloseTheConnection) {
  Joined a = joinAs(server_.port(), "rate-a");
  Joined b = joinAs(server_.port(), "rate-b");
  for (int i = 0; i < 20; ++i) {
    // The server may close while the burst is still being sent; a failed send then just ends the
    // loop.
    if (!a.client->send(R"({"type":"ice-candidate","to":")" + b.code + R"(","payload":{}})")) break;
  }
  const WsCloseInfo closed = a.client->waitClosed();
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.code, 1008);
  EXPECT_EQ(closed.reason, "too many messages (limit 5 per second)");
  // The burst the limit allows was delivered before that (a slow sender earns a few more).
  int delivered = 0;
  while (b.client->read(200ms)) ++delivered;
  EXPECT_GE(delivered, 5);
  EXPECT_LT(delivered, 20);
}

TEST_F(SignalingLimits, ConnectionsPerAddressOverTheLimitAreRefused) {
  WsConnectOptions fifth;
  fifth.target = joinTarget("address-4", derivedCode("address-4"));
  std::vector<Joined> open;
  for (int i = 0; i < 4; ++i) open.push_back(joinAs(server_.port(), "address-" + std::to_string(i)));
  auto refused = connectWebSocket(server_.port(), fifth);
  EXPECT_FALSE(refused.client);
  EXPECT_EQ(refused.httpStatus, 429u);
  EXPECT_EQ(refused.httpBody, "too many connections from this address");
  EXPECT_TRUE(server_.waitForLog("refuse 127.0.0.1:"));
  // A freed place can be taken again.
  open.pop_back();
  // The server may notice the closed connection a little later, so the join is retried up to 50
  // times, 20 ms apart, about a second of pauses.
  bool joined = false;
  for (int attempt = 0; attempt < 50 && !joined; ++attempt) {
    auto again = connectWebSocket(server_.port(), fifth);
    joined = again.client != nullptr;
    if (!joined) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(joined);
}

TEST_F(SignalingLimits, SilentTcpConnectionIsDroppedAfterTheHandshakeTimeout) {
  const int fd = rawConnect(server_.port());
  ASSERT_GE(fd, 0);
  // No byte was sent, so only the handshake timeout of 1 s can end this; 3 s leaves room for a
  // slow machine.
  EXPECT_TRUE(closedByServerWithin(fd, 3s));
  ::close(fd);
}

TEST_F(SignalingLimits, ClientThatStopsAnsweringIsDroppedAfterTheIdleTimeout) {
  const int fd = rawConnect(server_.port());
  ASSERT_GE(fd, 0);
  // A complete upgrade gets past the handshake timeout, and it names no key, so no proof is
  // awaited either. That leaves the idle timeout of 3 s to end the connection.
  const std::string upgrade =
      std::string("GET /ws") +
      " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), 0), static_cast<ssize_t>(upgrade.size()));
  // The client reads what comes (the upgrade, the welcome, pings) but never answers a ping.
  EXPECT_TRUE(closedByServerWithin(fd, 8s));
  ::close(fd);
  EXPECT_TRUE(server_.waitForLog("disconnect "));
  // The raw client does not decode the close frame, so the reason is looked up in the server's
  // log.
  EXPECT_NE(server_.log().find("idle timeout"), std::string::npos) << server_.log();
}

TEST_F(SignalingLimits, ClientThatNamesAKeyButNeverProvesItIsClosedAfterTheHandshakeTimeout) {
  WsConnectOptions options;
  options.target = joinTarget("silent-prover", derivedCode("silent-prover"));
  auto connected = connectWebSocket(server_.port(), options);
  ASSERT_TRUE(connected.client) << connected.error;
  EXPECT_EQ(connected.client->readJson().value("type", ""), "challenge");
  // The upgrade succeeded and the challenge was read, so this shows that the handshake timeout of
  // 1 s also covers the wait for the proof.
  const WsCloseInfo closed = connected.client->waitClosed(4s);
  EXPECT_TRUE(closed.closed);
  EXPECT_EQ(closed.code, 1008);
  EXPECT_EQ(closed.reason, "no proof of the device key in time");
}

TEST_F(SignalingLimits, ClientThatAnswersPingsStaysPastTheIdleTimeout) {
  Joined a = joinAs(server_.port(), "lively-a");
  Joined b = joinAs(server_.port(), "lively-b");
  // Reading answers the server's pings; nothing else is sent for twice the idle time.
  for (int round = 0; round < 70; ++round) {
    // Each round takes about 100 ms, 50 for either client, so 70 rounds last 7 s against an idle
    // timeout of 3 s. Taking turns keeps both clients answering pings.
    EXPECT_TRUE(a.client->read(50ms) == std::nullopt);
    EXPECT_TRUE(b.client->read(50ms) == std::nullopt);
  }
  ASSERT_TRUE(a.client->send(R"({"type":"offer","to":")" + b.code + R"("})"));
  EXPECT_EQ(b.client->readJson().value("from", ""), a.code);
}

}  // namespace
}  // namespace parlune::testing
