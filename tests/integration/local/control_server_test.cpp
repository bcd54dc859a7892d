// The local control server on a real Unix-domain socket: its address, the access rules
// (web pages, other users, the owner's secret) and the widget client operations against it.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <regex>

#include "app/app.h"
#include "local/control_server.h"
#include "local/owner_link.h"
#include "local/widget_client.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// Starts an owner App's control server for each test and checks what callers get back over its
// socket. Requests take three routes: ownerRequest for ordinary calls, rawRequest for hand-picked
// headers, and a curl process for another user's identity. The widget operations use a second App
// in widget mode that is given the owner's socket path, so a value seeded in the owner and read
// from the widget has crossed the socket. Owner and server live in the test's own process, so the
// tests hold owner.mu when they touch the owner's fields directly.
struct RawAnswer {
  unsigned status = 0;
  std::string body;
};

// One request with exactly the given headers, as no ordinary client sends.
RawAnswer rawRequest(const std::string& socketPath, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  // These are the blocking Asio and Beast calls without an error_code, so a failed connect, write
  // or read throws and ends the test rather than returning status 0.
  net::io_context ioc;
  net::local::stream_protocol::socket socket(ioc);
  socket.connect(net::local::stream_protocol::endpoint(socketPath));
  http::request<http::string_body> request{http::verb::get, target, 11};
  // Beast adds no Host or other header by itself, so an empty list really sends none. set()
  // replaces a field of the same name, so of two equal names only the last is sent.
  for (const auto& [name, value] : headers) request.set(name, value);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return {response.result_int(), response.body()};
}

class ControlServerTest : public ::testing::Test {
 protected:
  // The socket path and the secret exist only once the server has started. A fatal failure here
  // keeps the test body from running with both strings empty.
  void SetUp() override {
    ASSERT_TRUE(owner.startWidgetControlServer().ok());
    socket = owner.currentWidgetControlSocket();
    std::lock_guard lock(owner.mu);
    secret = owner.widgetServer->secret();
  }
  // An empty ownerSocket gives a widget that has no owner to talk to.
  App widgetOf(const std::string& ownerSocket) {
    LaunchConfig config;
    config.widget = true;
    config.widgetControlSocket = ownerSocket;
    return App(config);
  }

  // The connection log of a "connected" report goes here.
  testing::TempDir appData;
  // Declaration order matters: APPDATA must point at the temporary folder before owner is
  // constructed, and owner must be destroyed before the variable is restored and the folder goes.
  testing::ScopedEnv appDataEnv{"APPDATA", appData.path()};
  App owner{LaunchConfig{}};
  std::string socket;
  std::string secret;
  testing::LogCapture log;
};

TEST_F(ControlServerTest, ListensOnAUnixSocketInTheRuntimeFolderAndStartsOnce) {
  EXPECT_TRUE(std::regex_match(socket, std::regex(R"(/.+/control-[0-9]+-[0-9]+\.sock)"))) << socket;
  // A second start succeeds without moving the server: the address read in SetUp still holds.
  ASSERT_TRUE(owner.startWidgetControlServer().ok());
  EXPECT_EQ(owner.currentWidgetControlSocket(), socket);
  auto ping = ownerRequest(socket, "GET", "/runtime/ping");
  ASSERT_TRUE(ping.ok()) << ping.error();
  EXPECT_EQ(ping->statusCode, 200);
  EXPECT_EQ(Json::parse(ping->body)["mode"], "desktop");
  // A query string does not take part in matching; an unknown path is Go's plain 404.
  EXPECT_EQ(ownerRequest(socket, "GET", "/widget/is-paused?x=1")->body, "{\"paused\":false}\n");
  EXPECT_EQ(ownerRequest(socket, "GET", "/nothing")->body, "404 page not found\n");
  EXPECT_EQ(ownerRequest(socket, "POST", "/runtime/ping")->status, "405 Method Not Allowed");
}

TEST_F(ControlServerTest, WebPagesAndWrongSecretsAreRefused) {
  EXPECT_EQ(rawRequest(socket, "/runtime/ping", {{"Host", "localhost"}}).status, 200u);
  EXPECT_EQ(rawRequest(socket, "/runtime/ping", {}).status, 200u)
      << "the socket, not Host, decides";
  // Any Origin is refused, even "null" and even next to the right secret. A wrong secret is
  // refused too, although the same user gets 200 with no secret at all.
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{kControlSecretHeader, secret}, {"Origin", "http://127.0.0.1"}},
      {{kControlSecretHeader, std::string(64, '0')}},
  };
  for (const auto& headers : refused) {
    const RawAnswer answer = rawRequest(socket, "/runtime/ping", headers);
    EXPECT_EQ(answer.status, 403u) << headers.back().second;
    EXPECT_EQ(answer.body, "forbidden\n");
  }
  // The right secret alone passes, so in the third refused case it was the Origin that caused the
  // 403.
  EXPECT_EQ(rawRequest(socket, "/runtime/ping", {{kControlSecretHeader, secret}}).status, 200u);
}

TEST_F(ControlServerTest, AnotherUsersProcessIsRefusedUnlessItHasTheSecret) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // curl discards the body and prints just the status code, so the returned output can be compared
  // with "403" or "200" exactly.
  const auto asNobody = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "curl",
                                     "-s",
                                     "-o",
                                     "/dev/null",
                                     "-w",
                                     "%{http_code}",
                                     "--unix-socket",
                                     socket};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://localhost/widget/state");
    return testing::runProcess(argv).out;
  };
  EXPECT_EQ(asNobody({}), "403");
  EXPECT_EQ(asNobody({"-H", std::string(kControlSecretHeader) + ": " + secret}), "200");
  EXPECT_EQ(asNobody({"-H", std::string(kControlSecretHeader) + ": wrong"}), "403");
}

TEST_F(ControlServerTest, WidgetClientOperations) {
  {
    std::lock_guard lock(owner.mu);
    owner.state = ConnectionState{"OWNER123", false, "VIEWER12", "host", "connecting", "", false};
    // The queue is stored under the upper-case code and holds two entries, which the poll below
    // must return unchanged and in this order.
    owner.servicePendingICE["VIEWER12"] = {R"({"candidate":"candidate:1","sdpMid":"0"})", "[1]"};
    owner.signalingPaused = true;
  }
  App widget = widgetOf(socket);
  auto state = widget.GetWidgetParentState();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->PeerID, "VIEWER12");
  EXPECT_EQ(state->Status, "connecting");
  EXPECT_TRUE(widget.IsSignalingPaused());

  // A code with no usable characters gives an empty list, not an error.
  auto empty = widget.PollWidgetICE("!!");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
  // The lower-case code finds the queue kept under "VIEWER12". Polling also drains it, so the
  // second poll comes back empty.
  auto polled = widget.PollWidgetICE("viewer12");
  ASSERT_TRUE(polled.ok()) << polled.error();
  EXPECT_EQ(*polled,
            (std::vector<std::string>{R"({"candidate":"candidate:1","sdpMid":"0"})", "[1]"}));
  EXPECT_TRUE(widget.PollWidgetICE("VIEWER12")->empty());

  EXPECT_EQ(widget.WidgetAction("reboot").error(), "widget action failed: 400 Bad Request");
  EXPECT_EQ(widget.postWidgetSignal("weird", "VIEWER12", "").error(),
            "widget signaling failed: 400 Bad Request");
  ASSERT_TRUE(widget.WidgetAction("resume-signaling").ok());
  EXPECT_FALSE(widget.IsSignalingPaused());
  // "connected" through the relay marks the owner's session connected.
  widget.SetConnected("viewer12", "host");
  // SetConnected ran on the widget while both checks read the owner, which was seeded as
  // "connecting" and not connected.
  EXPECT_EQ(owner.GetState().Status, "connected");
  EXPECT_TRUE(owner.GetState().Connected);
  // A widget opens no widget of its own; an owner only with an active session.
  EXPECT_TRUE(widget.OpenWidget().ok());
  // False means there was no process to close, so the successful OpenWidget above started none.
  EXPECT_FALSE(widget.closeWidgetProcess());

  App noOwner = widgetOf("");
  EXPECT_EQ(noOwner.postWidgetSignal("answer", "VIEWER12", "{}").error(),
            "widget control endpoint yok");
}

TEST_F(ControlServerTest, OpenWidgetNeedsAnActiveSession) {
  {
    std::lock_guard lock(owner.mu);
    owner.state.Status = "connecting";
  }
  // "connecting" does not count as active. The refusal comes before any process starts, so the
  // close that follows finds nothing and logs no failure.
  EXPECT_EQ(owner.OpenWidget().error(), "widget yalnizca aktif baglantida acilabilir");
  EXPECT_FALSE(owner.closeWidgetProcess());
  EXPECT_FALSE(log.contains("widget process close failed:"));
}

}  // namespace
}  // namespace parlune
