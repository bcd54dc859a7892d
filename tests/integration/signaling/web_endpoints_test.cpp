// The ICE server list from the web endpoint, and the widget's pause query to its parent,
// against a real HTTP server on loopback.

#include <gtest/gtest.h>

#include "app/app.h"
#include "core/settings.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::HttpTestServer;
using testing::LogCapture;
using testing::ScopedEnv;

class ICEEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { mutableSettings().serverURL = server.baseURL() + "//"; }
  void TearDown() override { mutableSettings().serverURL = defaultSettings().serverURL; }

  ICEConfig fetchWith(int status, const std::string& body) {
    server.respond("/ice.php", {status, "", body, "application/json"});
    return app.GetICEConfig();
  }

  ScopedEnv noProxy{"http_proxy", std::nullopt};
  HttpTestServer server;
  App app{LaunchConfig{}};
  LogCapture log;
};

TEST_F(ICEEndpointTest, DeliveredListsAreCleaned) {
  const ICEConfig config = fetchWith(200, R"({"ok":true,"iceServers":{
      "udp":[{"urls":[" stun:stun.a:3478 ",""],"username":"  ","credential":" c "},{"urls":[" "]}],
      "tcp":[{"urls":["turn:turn.a:443?transport=tcp"],"username":"u","credential":"p"}]},
      "extra":"ignored"})");
  EXPECT_EQ(
      Json(config).dump(),
      R"({"udp":[{"urls":["stun:stun.a:3478"],"credential":"c"}],)"
      R"("tcp":[{"urls":["turn:turn.a:443?transport=tcp"],"username":"u","credential":"p"}]})");
  EXPECT_EQ(server.requestTargets(), std::vector<std::string>{"/ice.php"});
  EXPECT_FALSE(log.contains("ice config fetch failed"));
}

TEST_F(ICEEndpointTest, EmptyListFallsBackToItsDefaultOnly) {
  const ICEConfig config =
      fetchWith(200, R"({"ok":true,"iceServers":{"udp":[{"urls":["stun:x"]}],"tcp":[]}})");
  EXPECT_EQ(config.UDP, (std::vector<ICEServer>{{{"stun:x"}, "", ""}}));
  EXPECT_EQ(config.TCP, defaultICEConfig().TCP);
}

struct FailureCase {
  const char* label;
  int status;
  const char* body;
  const char* logged;
};

class ICEEndpointFailure : public ICEEndpointTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ICEEndpointFailure, GivesBothDefaultListsAndOneLogLine) {
  const FailureCase& c = GetParam();
  EXPECT_EQ(fetchWith(c.status, c.body), defaultICEConfig());
  EXPECT_EQ(log.count("ice config fetch failed, using defaults:"), 1u);
  EXPECT_TRUE(log.contains(std::string("ice config fetch failed, using defaults: ") + c.logged))
      << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ICEEndpointFailure,
    ::testing::Values(FailureCase{"ServerError", 500, R"({"ok":true})",
                                  "ice config failed: 500 Internal Server Error"},
                      FailureCase{"NotOK", 200,
                                  R"({"ok":false,"iceServers":{"udp":[{"urls":["stun:x"]}]}})",
                                  "ice config endpoint returned ok=false"},
                      FailureCase{"OKMissing", 200, R"({"iceServers":{}})",
                                  "ice config endpoint returned ok=false"},
                      FailureCase{"URLsIsAText", 200,
                                  R"({"ok":true,"iceServers":{"udp":[{"urls":"stun:x"}]}})",
                                  "json: "},
                      FailureCase{"NotJSON", 200, "<html>", "json: "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ICEEndpointTest, UnreachableEndpointGivesTheDefaults) {
  int port = 0;
  {
    HttpTestServer gone;
    port = gone.port();
  }
  mutableSettings().serverURL = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(app.GetICEConfig(), defaultICEConfig());
  EXPECT_TRUE(log.contains("ice config fetch failed, using defaults: Get \"http://127.0.0.1:" +
                           std::to_string(port) + "/ice.php\""))
      << log.text();
}

// A widget asks its parent whether signaling is paused.
class WidgetPauseQuery : public ::testing::Test {
 protected:
  static LaunchConfig widgetWith(const std::string& controlSocket) {
    LaunchConfig config;
    config.widget = true;
    config.widgetControlSocket = controlSocket;
    return config;
  }
  ScopedEnv noProxy{"http_proxy", std::nullopt};
  HttpTestServer parent;
  LogCapture log;
};

TEST_F(WidgetPauseQuery, AnswersWhatTheParentSays) {
  App widget(widgetWith(parent.socketPath()));
  parent.respond("/widget/is-paused", {200, "", R"({"paused":true})", "application/json"});
  EXPECT_TRUE(widget.IsSignalingPaused());
  EXPECT_EQ(parent.requestTargets(), std::vector<std::string>{"/widget/is-paused"});
  parent.respond("/widget/is-paused", {200, "", R"({"paused":false})", "application/json"});
  EXPECT_FALSE(widget.IsSignalingPaused());
  parent.respond("/widget/is-paused", {200, "", R"({"paused":"yes"})", "application/json"});
  EXPECT_FALSE(widget.IsSignalingPaused());
  EXPECT_FALSE(log.contains("widget is-paused check failed:"));
}

TEST_F(WidgetPauseQuery, UnreachableParentMeansNotPaused) {
  std::string socket;
  {
    HttpTestServer gone;
    socket = gone.socketPath();
  }
  App widget(widgetWith(socket));
  EXPECT_FALSE(widget.IsSignalingPaused());
  EXPECT_TRUE(log.contains("widget is-paused check failed:"));
  App blank(widgetWith("  "));
  EXPECT_FALSE(blank.IsSignalingPaused());
}

}  // namespace
}  // namespace parlune
