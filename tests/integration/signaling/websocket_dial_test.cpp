// The signaling WebSocket against real servers on loopback: plain and TLS (a throw-away
// authority given through SSL_CERT_FILE), through an HTTP CONNECT proxy, and closing from
// another thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "identity/local_crypto.h"
#include "signaling/signaling_connection.h"
#include "support/connect_proxy.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "support/ws_test_server.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::ConnectProxy;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WebSocketTestServer;

WebSocketDialRequest requestFor(std::string url) {
  WebSocketDialRequest request;
  request.url = std::move(url);
  return request;
}

WebSocketTestServer::Options greeting(std::vector<std::string> messages) {
  WebSocketTestServer::Options options;
  options.greeting = std::move(messages);
  return options;
}

WebSocketTestServer::Options overTLS(const testing::TestCertificates& certificates,
                                     std::vector<std::string> messages = {}) {
  WebSocketTestServer::Options options = greeting(std::move(messages));
  options.certificateFile = certificates.serverCert;
  options.privateKeyFile = certificates.serverKey;
  return options;
}

// Listens without ever answering: the kernel completes TCP handshakes, nobody reads.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// No proxy from the machine's environment unless a test sets one.
class DialTest : public ::testing::Test {
 protected:
  ScopedEnv proxies[6] = {{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                          {"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                          {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};

  static std::shared_ptr<SignalingConnection> dialOK(const std::string& url,
                                                     WebSocketDialRequest request = {}) {
    request.url = url;
    auto conn = SignalingConnection::dial(request);
    EXPECT_TRUE(conn.ok()) << conn.error();
    return conn.ok() ? conn.value() : nullptr;
  }
};

TEST_F(DialTest, ExchangesTextFramesAndAnswersPings) {
  WebSocketTestServer server(greeting({R"({"type":"welcome","payload":{"id":"AB12CD"}})"}));
  WebSocketDialRequest request;
  request.headers = {{"X-Install-Id", "install-1"}, {"X-Device-Name", "CORP\\PC 1"}};
  auto conn = dialOK(server.url("127.0.0.1", "/ws?id=AB12CD34"), request);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->read().value(), R"({"type":"welcome","payload":{"id":"AB12CD"}})");
  ASSERT_TRUE(conn->writeText("{\"type\":\"offer\"}\n").ok());
  ASSERT_TRUE(server.waitForReceived(1, 5s));
  EXPECT_TRUE(server.received()[0].text);
  EXPECT_EQ(server.received()[0].data, "{\"type\":\"offer\"}\n");

  const auto handshake = server.handshakes().at(0);
  EXPECT_EQ(handshake.target, "/ws?id=AB12CD34");
  EXPECT_EQ(handshake.header("X-Install-Id"), "install-1");
  EXPECT_EQ(handshake.header("X-Device-Name"), "CORP\\PC 1");
  EXPECT_EQ(handshake.header("Host"), "127.0.0.1:" + std::to_string(server.port()));

  // A ping is answered while a read waits.
  std::jthread reader([&] { (void)conn->read(); });
  ASSERT_TRUE(server.sendPing());
  for (int i = 0; i < 100 && server.pongs() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.pongs(), 1u);
  conn->close();
}

TEST_F(DialTest, CloseFromAnotherThreadEndsABlockedRead) {
  WebSocketTestServer server;
  auto conn = dialOK(server.url());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(server.waitForOpenConnections(1, 5s));
  std::jthread closer([&] {
    std::this_thread::sleep_for(200ms);
    conn->close();
  });
  auto read = conn->read();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "use of closed network connection");
  EXPECT_EQ(conn->writeText("x").error(), "use of closed network connection");
  EXPECT_TRUE(server.waitForOpenConnections(0, 5s));  // the server sees the socket go
  conn->close();                                      // a second close does nothing
}

TEST_F(DialTest, FailuresAreErrorsWithTheirCause) {
  WebSocketTestServer server;
  server.setCloseDuringHandshake(true);
  auto midHandshake = SignalingConnection::dial(requestFor(server.url()));
  EXPECT_FALSE(midHandshake.ok());

  int freePort = 0;
  {
    WebSocketTestServer gone;
    freePort = gone.port();
  }
  auto refused =
      SignalingConnection::dial(requestFor("ws://127.0.0.1:" + std::to_string(freePort) + "/ws"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("dial tcp 127.0.0.1:" + std::to_string(freePort)),
            std::string::npos)
      << refused.error();

  EXPECT_FALSE(SignalingConnection::dial(requestFor("http://127.0.0.1:1/ws")).ok());
  WebSocketDialRequest injectedRequest = requestFor(server.url());
  injectedRequest.headers = {{"X-Device-Name", "PC\r\nEvil: 1"}};
  auto injected = SignalingConnection::dial(injectedRequest);
  EXPECT_EQ(injected.error(), "invalid header field value for X-Device-Name");
}

TEST_F(DialTest, HandshakeTimeLimit) {
  SilentListener silent;
  WebSocketDialRequest request = requestFor(silent.url());
  request.handshakeTimeout = 300ms;
  auto result = SignalingConnection::dial(request);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("timeout"), std::string::npos) << result.error();
}

TEST_F(DialTest, StopRequestCancelsTheDial) {
  SilentListener silent;
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto result = SignalingConnection::dial(requestFor(silent.url()), stop.get_token());
  EXPECT_EQ(result.error(), "dial canceled");
}

class TLSDialTest : public DialTest {
 protected:
  TempDir folder;
};

TEST_F(TLSDialTest, TrustsTheAuthorityFromSSLCertFile) {
  const auto certificates = testing::makeTestCertificates(folder.path());
  WebSocketTestServer server(overTLS(certificates, {"secure hello"}));
  {
    ScopedEnv trust("SSL_CERT_FILE", certificates.caFile);
    for (const char* host : {"localhost", "127.0.0.1"}) {
      auto conn = dialOK(server.url(host));
      ASSERT_TRUE(conn) << host;
      EXPECT_EQ(conn->read().value(), "secure hello");
    }
  }
  ScopedEnv noFile("SSL_CERT_FILE", folder.file("missing.pem"));
  ScopedEnv noDir("SSL_CERT_DIR", folder.file("missing"));
  auto untrusted = SignalingConnection::dial(requestFor(server.url("localhost")));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().find("tls"), std::string::npos) << untrusted.error();
}

TEST_F(TLSDialTest, ChecksTheHostName) {
  const auto certificates = testing::makeTestCertificates(folder.path(), /*withIPAddress=*/false);
  WebSocketTestServer server(overTLS(certificates));
  ScopedEnv trust("SSL_CERT_FILE", certificates.caFile);
  EXPECT_TRUE(SignalingConnection::dial(requestFor(server.url("localhost"))).ok());
  auto mismatch = SignalingConnection::dial(requestFor(server.url("127.0.0.1")));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_NE(mismatch.error().find("tls"), std::string::npos) << mismatch.error();
}

TEST_F(DialTest, ThroughAConnectProxyWithCredentials) {
  WebSocketTestServer server(greeting({"via proxy"}));
  ConnectProxy proxy(server.port(), "Basic " + base64Encode("user:p@ss"));
  ScopedEnv http("http_proxy", "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port()));
  // The name is never resolved here: the proxy is asked for it and tunnels to the server.
  const std::string authority = "signal.parlune.test:" + std::to_string(server.port());
  auto conn = dialOK("ws://" + authority + "/ws?id=X");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->read().value(), "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("CONNECT " + authority + " HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(server.handshakes().at(0).header("Host"), authority);
  EXPECT_EQ(server.handshakes().at(0).target, "/ws?id=X");
}

TEST_F(TLSDialTest, SecureThroughAProxyAndRefusedByOne) {
  const auto certificates = testing::makeTestCertificates(folder.path());
  WebSocketTestServer server(overTLS(certificates, {"secure via proxy"}));
  ScopedEnv trust("SSL_CERT_FILE", certificates.caFile);
  ConnectProxy proxy(server.port(), "Basic " + base64Encode("user:right"));
  const std::string proxyPort = std::to_string(proxy.port());
  const std::string url = "wss://signal.parlune.test:" + std::to_string(server.port()) + "/ws";
  {
    ScopedEnv https("HTTPS_PROXY", "user:right@127.0.0.1:" + proxyPort);
    auto conn = dialOK(url);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->read().value(), "secure via proxy");
  }
  ScopedEnv https("HTTPS_PROXY", "http://user:wrong@127.0.0.1:" + proxyPort);
  auto refused = SignalingConnection::dial(requestFor(url));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("407"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace parlune
