// The signaling server's WebSocket framing, seen from a client that writes its own frames:
// fragmented messages, several frames in one TCP segment, pings, the close handshake, and the
// malformed frames that end a connection with the matching close code.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_test_util.h"

namespace parlune::testing {
namespace {

struct Frame {
  int opcode = -1;  // -1: none came (time-out or the connection ended)
  std::string payload;
  bool fin = true;
};

// One WebSocket client on a raw TCP socket: frames are built and read byte by byte here, so a
// test can send what a library client never would.
class RawWebSocket {
 public:
  RawWebSocket(unsigned short port, const std::string& installID) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    sendRaw("GET " + joinTarget(installID, derivedCode(installID)) +
            " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill(5s)) return;
    }
    const std::string head = buffer_.substr(0, buffer_.find("\r\n\r\n"));
    buffer_.erase(0, head.size() + 4);
    if (head.rfind("HTTP/1.1 101", 0) != 0) return;
    Frame welcome = read();
    if (welcome.payload.find("\"challenge\"") != std::string::npos) {
      const auto nonceAt = welcome.payload.find("\"nonce\":\"");
      std::string nonce;
      if (nonceAt == std::string::npos || !fromHex(welcome.payload.substr(nonceAt + 9, 2 * kChallengeNonceBytes), nonce)) return;
      sendRaw(frame(0x81, proofMessage(testKey(installID).signChallenge(nonce).value())));
      welcome = read();
    }
    const auto at = welcome.payload.find("\"id\":\"");
    if (at != std::string::npos) code = welcome.payload.substr(at + 6, 8);
  }
  ~RawWebSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A masked frame with the given first byte (FIN, reserved bits and opcode).
  static std::string frame(std::uint8_t first, std::string_view payload, bool masked = true) {
    std::string out(1, static_cast<char>(first));
    const std::uint8_t maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
      out.push_back(static_cast<char>(maskBit | payload.size()));
    } else {
      out.push_back(static_cast<char>(maskBit | 126));
      out.push_back(static_cast<char>(payload.size() >> 8));
      out.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      out.push_back(masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i]);
    }
    return out;
  }
  static std::string text(std::string_view payload) { return frame(0x81, payload); }

  bool sendRaw(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next frame from the server.
  Frame read(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (buffer_.size() >= 2) {
        const auto b0 = static_cast<std::uint8_t>(buffer_[0]);
        std::size_t length = static_cast<std::uint8_t>(buffer_[1]) & 0x7F;
        std::size_t at = 2;
        if (length == 126 && buffer_.size() >= 4) {
          length =
              (static_cast<std::uint8_t>(buffer_[2]) << 8) | static_cast<std::uint8_t>(buffer_[3]);
          at = 4;
        }
        if (length < 126 || at == 4) {
          if (buffer_.size() >= at + length) {
            Frame frame{b0 & 0x0F, buffer_.substr(at, length), (b0 & 0x80) != 0};
            buffer_.erase(0, at + length);
            return frame;
          }
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return {};
    }
  }

  // Whether the server closed the TCP connection within the wait.
  bool closedWithin(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!fill(50ms) && closed_) return true;
    }
    return false;
  }

  std::string code;

 private:
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

std::uint16_t closeCodeOf(const Frame& frame) {
  if (frame.payload.size() < 2) return 0;
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame.payload[0]) << 8) |
                                    static_cast<std::uint8_t>(frame.payload[1]));
}

std::string offerTo(const std::string& code, const std::string& sdp) {
  return R"({"type":"offer","to":")" + code + R"(","payload":{"sdp":")" + sdp + R"("}})";
}

class WebSocketFraming : public ::testing::Test {
 protected:
  ParluneServerProcess server_{{"--max-message-bytes", "1024"}};
};

TEST_F(WebSocketFraming, FragmentedMessageWithAPingBetweenIsRelayedWhole) {
  RawWebSocket a(server_.port(), "frag-a");
  RawWebSocket b(server_.port(), "frag-b");
  ASSERT_FALSE(a.code.empty());
  ASSERT_FALSE(b.code.empty());
  const std::string message = offerTo(b.code, "v=0 fragmented");
  // Text start, a ping (control frames may come between fragments), continuation, final.
  ASSERT_TRUE(a.sendRaw(RawWebSocket::frame(0x01, message.substr(0, 10)) +
                        RawWebSocket::frame(0x89, "are you there") +
                        RawWebSocket::frame(0x00, message.substr(10, 20))));
  const Frame pong = a.read();
  EXPECT_EQ(pong.opcode, 0xA);
  EXPECT_EQ(pong.payload, "are you there");
  ASSERT_TRUE(a.sendRaw(RawWebSocket::frame(0x80, message.substr(30))));
  const Frame relayed = b.read();
  EXPECT_EQ(relayed.opcode, 0x1);
  EXPECT_EQ(Json::parse(relayed.payload)["payload"]["sdp"], "v=0 fragmented");
  EXPECT_EQ(Json::parse(relayed.payload)["from"], a.code);
}

TEST_F(WebSocketFraming, ManyFramesInOneWriteAreRelayedInOrder) {
  RawWebSocket a(server_.port(), "batch-a");
  RawWebSocket b(server_.port(), "batch-b");
  ASSERT_FALSE(b.code.empty());
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += RawWebSocket::text(offerTo(b.code, std::to_string(i)));
  ASSERT_TRUE(a.sendRaw(burst));
  for (int i = 0; i < 50; ++i) {
    const Frame frame = b.read();
    ASSERT_EQ(frame.opcode, 0x1) << "message " << i;
    EXPECT_EQ(Json::parse(frame.payload)["payload"]["sdp"], std::to_string(i));
  }
}

TEST_F(WebSocketFraming, ClientCloseIsAnsweredWithTheSameCode) {
  RawWebSocket a(server_.port(), "close-a");
  ASSERT_FALSE(a.code.empty());
  ASSERT_TRUE(a.sendRaw(RawWebSocket::frame(0x88, std::string("\x03\xE8", 2) + "bye")));
  const Frame answer = a.read();
  EXPECT_EQ(answer.opcode, 0x8);
  EXPECT_EQ(closeCodeOf(answer), 1000);
  EXPECT_TRUE(a.closedWithin(3s));
  EXPECT_TRUE(server_.waitForLog("disconnect " + a.code + " from 127.0.0.1:"));
  EXPECT_TRUE(server_.waitForLog("closed by client"));
}

TEST_F(WebSocketFraming, MalformedFramesEndTheConnectionWithTheMatchingCloseCode) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t closeCode;
  };
  const std::vector<Case> cases = {
      {"unmasked frame", RawWebSocket::frame(0x81, "{}", false), 1002},
      {"reserved bit set", RawWebSocket::frame(0xC1, "{}"), 1002},
      {"unknown opcode", RawWebSocket::frame(0x83, "{}"), 1002},
      {"fragmented ping", RawWebSocket::frame(0x09, "x"), 1002},
      {"continuation of nothing", RawWebSocket::frame(0x80, "{}"), 1002},
      {"new message inside a fragmented one",
       RawWebSocket::frame(0x01, "{") + RawWebSocket::text("{}"), 1002},
      {"close code not allowed", RawWebSocket::frame(0x88, std::string("\x03\xED", 2)), 1002},
      {"text that is not UTF-8", RawWebSocket::text("{\"type\":\"\xC0\xAF\"}"), 1007},
      {"message over the limit in fragments",
       RawWebSocket::frame(0x01, std::string(600, ' ')) +
           RawWebSocket::frame(0x80, std::string(600, ' ')),
       1009},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawWebSocket client(server_.port(), "malformed-" + std::to_string(n++));
    ASSERT_FALSE(client.code.empty());
    ASSERT_TRUE(client.sendRaw(c.bytes));
    const Frame close = client.read();
    EXPECT_EQ(close.opcode, 0x8);
    EXPECT_EQ(closeCodeOf(close), c.closeCode);
    // The client answers the close; the server then ends the TCP connection.
    client.sendRaw(RawWebSocket::frame(0x88, close.payload.substr(0, 2)));
    EXPECT_TRUE(client.closedWithin(3s));
    EXPECT_TRUE(server_.waitForLog("disconnect " + client.code + " from 127.0.0.1:"));
  }
}

}  // namespace
}  // namespace parlune::testing
