// The local control server on a real loopback socket: its address, the access rules
// (web pages, foreign host names, other users, the owner's secret) and the widget client
// operations against it.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <regex>

#include "app/app.h"
#include "local/control_server.h"
#include "local/widget_client.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

struct RawAnswer {
  unsigned status = 0;
  std::string body;
};

// One request with exactly the given headers (Host included), as no ordinary client sends.
RawAnswer rawRequest(std::uint16_t port, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> request{http::verb::get, target, 11};
  for (const auto& [name, value] : headers) request.set(name, value);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return {response.result_int(), response.body()};
}

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner.startWidgetControlServer().ok());
    url = owner.currentWidgetControlURL();
    std::lock_guard lock(owner.mu);
    port = owner.widgetServer->port();
    secret = owner.widgetServer->secret();
  }
  App widgetOf(const std::string& ownerURL) {
    LaunchConfig config;
    config.widget = true;
    config.widgetControlURL = ownerURL;
    return App(config);
  }

  // The connection log of a "connected" report goes here.
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv{"APPDATA", appData.path()};
  App owner{LaunchConfig{}};
  std::string url;
  std::uint16_t port = 0;
  std::string secret;
  testing::LogCapture log;
};

TEST_F(ControlServerTest, ListensOnLoopbackWithASystemPortAndStartsOnce) {
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:[0-9]+)"))) << url;
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(owner.startWidgetControlServer().ok());
  EXPECT_EQ(owner.currentWidgetControlURL(), url);
  auto ping = controlRequest("GET", url + "/runtime/ping", "");
  ASSERT_TRUE(ping.ok()) << ping.error();
  EXPECT_EQ(ping->statusCode, 200);
  EXPECT_EQ(Json::parse(ping->body)["mode"], "desktop");
  // A query string does not take part in matching; an unknown path is Go's plain 404.
  EXPECT_EQ(controlRequest("GET", url + "/widget/is-paused?x=1", "")->body, "{\"paused\":false}\n");
  EXPECT_EQ(controlRequest("GET", url + "/nothing", "")->body, "404 page not found\n");
  EXPECT_EQ(controlRequest("POST", url + "/runtime/ping", "")->status, "405 Method Not Allowed");
}

TEST_F(ControlServerTest, WebPagesAndForeignHostNamesAreRefused) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(rawRequest(port, "/runtime/ping", {{"Host", host}}).status, 200u);
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {{"Host", host}, {"Origin", "http://evil.example"}},
      {{"Host", host}, {"Origin", "http://" + host}},  // even the server's own origin: no page
      {{"Host", host}, {"Origin", "null"}},
      {{"Host", "evil.example:" + std::to_string(port)}},
      {{"Host", "localhost:" + std::to_string(port)}},
      {},
      {{"Host", host}, {kControlSecretHeader, std::string(64, '0')}},
  };
  for (const auto& headers : refused) {
    const RawAnswer answer = rawRequest(port, "/runtime/ping", headers);
    EXPECT_EQ(answer.status, 403u) << (headers.empty() ? "no Host" : headers.back().second);
    EXPECT_EQ(answer.body, "forbidden\n");
  }
  EXPECT_EQ(
      rawRequest(port, "/runtime/ping", {{"Host", host}, {kControlSecretHeader, secret}}).status,
      200u);
}

TEST_F(ControlServerTest, AnotherUsersProcessIsRefusedUnlessItHasTheSecret) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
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
                                     "--noproxy",
                                     "*"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url + "/widget/state");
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
    owner.servicePendingICE["VIEWER12"] = {R"({"candidate":"candidate:1","sdpMid":"0"})", "[1]"};
    owner.signalingPaused = true;
  }
  App widget = widgetOf(url + "//");
  auto state = widget.GetWidgetParentState();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->PeerID, "VIEWER12");
  EXPECT_EQ(state->Status, "connecting");
  EXPECT_TRUE(widget.IsSignalingPaused());

  auto empty = widget.PollWidgetICE("!!");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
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
  EXPECT_EQ(owner.GetState().Status, "connected");
  EXPECT_TRUE(owner.GetState().Connected);
  // A widget opens no widget of its own; an owner only with an active session.
  EXPECT_TRUE(widget.OpenWidget().ok());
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
  EXPECT_EQ(owner.OpenWidget().error(), "widget yalnizca aktif baglantida acilabilir");
  EXPECT_FALSE(owner.closeWidgetProcess());
  EXPECT_FALSE(log.contains("widget process close failed:"));
}

}  // namespace
}  // namespace parlune
