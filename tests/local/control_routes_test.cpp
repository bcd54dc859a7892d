// The control server's routes without sockets: methods, statuses, bodies and texts, and
// the owner-side operations behind them (hand-off switches, candidate store, widget
// signaling and actions, preferences, input).

#include "local/control_routes.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "core/video_capture.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "screen/stream_figures.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "update/check_updates_preference.h"

namespace parlune {
namespace {

// Builds an App on fake display and input layers, passes requests straight to handleControlRoute
// and checks both the answer and what changed in the App. The LaunchConfig given to use() decides
// whether the App is a desktop, widget or service process, and a second call replaces the App
// together with its state. Tests that read or set App fields hold app->mu and let it go before the
// next route call.
class ControlRoutesTest : public ::testing::Test {
 protected:
  // The input layer is shared with the fixture, so a test can read its events and make it fail
  // after the App is built. The display's size is what the input test's pixel positions are worked
  // out from.
  void use(LaunchConfig config) {
    Platform platform;
    platform.display =
        std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{{0, 0, 1920, 1080}});
    platform.input = input;
    app = std::make_unique<App>(config, platform);
  }
  // Tests start with a default LaunchConfig, which is the desktop mode. Those about the service or
  // a widget call use() again.
  void SetUp() override { use(LaunchConfig{}); }
  ControlRouteAnswer call(const std::string& method, const std::string& target,
                          const std::string& body = "") {
    return handleControlRoute(*app, {method, target, body});
  }
  // Stores the peer id as given, so callers must pass the form the routes look up, such as AB12
  // and not ab-12.
  void buffer(const std::string& peer, const std::string& candidate) {
    std::lock_guard lock(app->mu);
    app->servicePendingICE[peer].push_back(candidate);
  }

  // The connection log of a "connected" report goes here.
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv{"APPDATA", appData.path()};
  std::shared_ptr<FakeInputLayer> input = std::make_shared<FakeInputLayer>();
  std::unique_ptr<App> app;
  // Constructed before SetUp builds the App, so lines logged during that are captured too.
  testing::LogCapture log;
};

TEST_F(ControlRoutesTest, MethodsOtherThanTheRoutesOwnAreRefused) {
  // Pairs each path with the one method it accepts. The loop sends the five others of its list,
  // among them "get", as methods are case-sensitive, and HEAD, which is refused even where GET is
  // accepted.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/runtime/ping"},
      {"POST", "/service/handoff/start"},
      {"POST", "/service/handoff/end"},
      {"POST", "/widget/action"},
      {"POST", "/service/config/corvane"},
      {"POST", "/service/config/check-updates"},
      {"POST", "/service/inject-input"},
      {"GET", "/widget/state"},
      {"GET", "/widget/stats"},
      {"GET", "/widget/is-paused"},
      {"POST", "/widget/signaling"},
      {"GET", "/widget/ice"},
      {"GET", "/widget/offer"}};
  for (const auto& [method, path] : routes) {
    for (const std::string other : {"GET", "POST", "PUT", "DELETE", "get", "HEAD"}) {
      if (other == method) continue;
      // The query shows that a path is matched without it: the answer is 405 and not 404.
      const ControlRouteAnswer answer = call(other, path + "?x=1");
      EXPECT_EQ(answer.status, 405) << other << " " << path;
      EXPECT_EQ(answer.body, "method not allowed\n") << other << " " << path;
      EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    }
  }
  // One letter more than a real route, so matching by prefix would show here.
  const ControlRouteAnswer unknown = call("GET", "/widget/states");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");
  EXPECT_EQ(call("GET", "/runtime/ping/").status, 404);  // exact paths only
}

TEST_F(ControlRoutesTest, PingNamesTheModeAndTheHandoff) {
  ControlRouteAnswer answer = call("GET", "/runtime/ping");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  Json json = Json::parse(answer.body);
  EXPECT_EQ(json["mode"], "desktop");
  EXPECT_EQ(json["pid"], static_cast<long>(::getpid()));
  // Outside the service the key is left out, not sent as false.
  EXPECT_FALSE(json.contains("handoffActive"));
  EXPECT_EQ(answer.body.back(), '\n');

  LaunchConfig widget;
  widget.widget = true;
  widget.widgetControlSocket = "http://127.0.0.1:1";
  use(widget);
  // A widget answers with an empty mode, so a caller can tell it from both the desktop program and
  // the service.
  EXPECT_EQ(Json::parse(call("GET", "/runtime/ping").body)["mode"], "");

  LaunchConfig service;
  service.service = true;
  use(service);
  EXPECT_EQ(call("POST", "/service/handoff/start?pid=4321&pid=9").status, 204);
  json = Json::parse(call("GET", "/runtime/ping").body);
  EXPECT_EQ(json["mode"], "service");
  EXPECT_EQ(json["handoffActive"], true);
}

// The offer a service widget was started for goes to it once, and only for its viewer.
TEST_F(ControlRoutesTest, TheWidgetOfferIsHandedOutOnceForItsPeer) {
  {
    std::lock_guard lock(app->mu);
    app->widgetLaunchOffers["VIEWER12"] = R"({"mode":"udp"})";
  }
  // Asking for another viewer gives 404 and leaves the stored offer in place, as the next request
  // shows.
  EXPECT_EQ(call("GET", "/widget/offer?peerId=OTHER123").status, 404);
  const ControlRouteAnswer answer = call("GET", "/widget/offer?peerId=viewer12");
  EXPECT_EQ(answer.status, 200);
  // The payload stays a JSON string inside the answer and is not unpacked into an object.
  EXPECT_EQ(Json::parse(answer.body)["payload"], R"({"mode":"udp"})");
  EXPECT_EQ(call("GET", "/widget/offer?peerId=VIEWER12").status, 404);
}

TEST_F(ControlRoutesTest, HandoffOnlyInTheService) {
  // The App is still in desktop mode here, and both hand-off routes are refused.
  EXPECT_EQ(call("POST", "/service/handoff/start?pid=12").status, 409);
  EXPECT_EQ(call("POST", "/service/handoff/end").body, "service mode disabled\n");

  LaunchConfig service;
  service.service = true;
  use(service);
  // A pid that is missing or not a number throughout counts as 0, so "12x" gives 0 and not 12, and
  // the hand-off starts all the same. Since 1234 comes first, the empty query also shows that an
  // old pid is overwritten.
  for (const auto& [query, pid] : std::vector<std::pair<std::string, long>>{
           {"?pid=1234", 1234}, {"", 0}, {"?pid=abc", 0}, {"?pid=12x", 0}, {"?pid=", 0}}) {
    EXPECT_EQ(call("POST", "/service/handoff/start" + query).status, 204) << query;
    // Released at the end of each pass, before the next route call.
    std::lock_guard lock(app->mu);
    EXPECT_TRUE(app->serviceHandoff);
    EXPECT_EQ(app->desktopPID, pid) << query;
  }
  EXPECT_EQ(call("POST", "/service/handoff/end").status, 204);
  std::lock_guard lock(app->mu);
  EXPECT_FALSE(app->serviceHandoff);
  EXPECT_EQ(app->desktopPID, 0);
}

TEST_F(ControlRoutesTest, IcePollsDrainEachCandidateOnceInOrder) {
  buffer("AB12", R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0"})");
  buffer("AB12", R"({"candidate":"candidate:2 <&>"})");
  // The id is brought to its stored form first: ab-12 loses the dash, is put in capitals and finds
  // AB12.
  ControlRouteAnswer first = call("GET", "/widget/ice?peerId=ab-12");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(
      first.body,
      R"({"candidates":[{"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0"},)"
      R"({"candidate":"candidate:2 \u003c\u0026\u003e"}]})"
      "\n");
  buffer("AB12", R"({"candidate":"candidate:3"})");
  // One candidate and not three: the first poll removed the two it returned.
  EXPECT_EQ(Json::parse(call("GET", "/widget/ice?peerId=AB12").body)["candidates"].size(), 1u);
  EXPECT_EQ(call("GET", "/widget/ice?peerId=AB12").body, "{\"candidates\":[]}\n");
  // A missing, empty, unusable or unknown peer gets an empty list with the usual status and no
  // error. %21%21 decodes to "!!", which holds no character of an id.
  for (const std::string target : {"/widget/ice", "/widget/ice?peerId=",
                                   "/widget/ice?peerId=%21%21", "/widget/ice?peerId=UNKNOWN"}) {
    EXPECT_EQ(call("GET", target).body, "{\"candidates\":[]}\n") << target;
  }
  // The bound method of a process that is not a widget drains the same store.
  buffer("CD34", "{}");
  auto polled = app->PollWidgetICE(" cd34 ");
  ASSERT_TRUE(polled.ok());
  EXPECT_EQ(polled.value(), std::vector<std::string>{"{}"});
}

TEST_F(ControlRoutesTest, WidgetSignalingErrors) {
  // Types are compared exactly, so "Answer" is as unknown as "weird". A peer id of dashes, spaces
  // and marks has nothing left after cleaning and is treated like a missing one.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {R"({"type":"weird","peerId":"AB12"})", "bilinmeyen widget signaling tipi: weird\n"},
      {R"({"type":"Answer","peerId":"AB12"})", "bilinmeyen widget signaling tipi: Answer\n"},
      {R"({"type":"answer","peerId":"-- !!"})", "gecersiz peer id\n"},
      {R"({"type":"answer"})", "gecersiz peer id\n"},
  };
  for (const auto& [body, text] : cases) {
    const ControlRouteAnswer answer = call("POST", "/widget/signaling", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, text) << body;
  }
  for (const std::string bad : {"{", "[]", R"({"type":5,"peerId":"AB12"})"}) {
    const ControlRouteAnswer answer = call("POST", "/widget/signaling", bad);
    EXPECT_EQ(answer.status, 400) << bad;
    // The wording for malformed bodies is left open; the test asks just for some text.
    EXPECT_FALSE(answer.body.empty());
  }
}

TEST_F(ControlRoutesTest, ConnectedFromTheWidgetMarksTheSessionConnected) {
  auto events = std::make_shared<testing::EventRecorder>();
  app->setUIContext(events);
  // The unknown field "extra" is ignored, and the peer id is stored in capitals.
  EXPECT_EQ(
      call("POST", "/widget/signaling", R"({"type":"connected","peerId":"ab12","extra":1})").status,
      204);
  const ConnectionState state = app->GetState();
  EXPECT_TRUE(state.Connected);
  EXPECT_EQ(state.PeerID, "AB12");
  EXPECT_EQ(state.Role, "host");
  EXPECT_TRUE(log.contains("[Service] Widget session connected: AB12"));
  EXPECT_EQ(events->named("state:update").size(), 1u);

  // A desktop owner passes a widget's offer to its interface.
  EXPECT_EQ(call("POST", "/widget/signaling", R"({"type":"offer","peerId":"AB12","payload":"{}"})")
                .status,
            204);
  // The sender's id moves from "peerId" to "from", and the payload is handed on as the string it
  // was.
  const auto offers = events->named("signaling:offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].arg, Json::parse(R"({"from":"AB12","payload":"{}"})"));
  EXPECT_TRUE(log.contains("[Service] Widget offer proxy (TCP fallback): AB12"));
}

TEST_F(ControlRoutesTest, WidgetActions) {
  ControlRouteAnswer unknown = call("POST", "/widget/action", R"({"action":"Open-Panel"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "bilinmeyen widget aksiyonu: Open-Panel\n");
  // The bound method gives the same text as the route, which adds the line break.
  EXPECT_EQ(app->WidgetAction("reboot").error(), "bilinmeyen widget aksiyonu: reboot");

  EXPECT_EQ(call("POST", "/widget/action", R"({"action":"open-panel"})").status, 204);
  EXPECT_EQ(call("POST", "/widget/action", R"({"action":"pause-signaling"})").status, 204);
  // The pause is checked through its own route, so the action and the reading route are shown to
  // share one flag.
  EXPECT_TRUE(Json::parse(call("GET", "/widget/is-paused").body)["paused"].get<bool>());
  EXPECT_EQ(call("POST", "/widget/action", R"({"action":"resume-signaling"})").status, 204);
  EXPECT_EQ(call("GET", "/widget/is-paused").body, "{\"paused\":false}\n");
  EXPECT_EQ(call("POST", "/widget/action", R"({"action":"stop-service"})").status, 204);
  std::lock_guard lock(app->mu);
  // The action requests the stop; ending the service is left to whoever watches this stop source.
  EXPECT_TRUE(app->serviceStopChan.stop_requested());
}

TEST_F(ControlRoutesTest, StateIsTheOwnersSessionState) {
  {
    std::lock_guard lock(app->mu);
    // The empty field between status and audioActive has no key in the expected answer.
    app->state = ConnectionState{"MYID", true, "AB12", "host", "connected", "", true};
  }
  EXPECT_EQ(
      call("GET", "/widget/state").body,
      R"({"myId":"MYID","connected":true,"peerId":"AB12","role":"host","status":"connected","audioActive":true})"
      "\n");
}

TEST_F(ControlRoutesTest, StatsAreTheHostPagesLastReportedFigures) {
  // The figures are held outside the App, so they are reported here without touching it and the
  // route still finds them.
  hostPageStreamFigures().report(15, 420);
  const ControlRouteAnswer answer = call("GET", "/widget/stats");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_EQ(answer.body, "{\"fps\":15,\"kb\":420}\n");
}

TEST_F(ControlRoutesTest, CheckUpdatesIsTrueOnlyForExactlyTrue) {
  // Keeps the machine-wide preference file of this test inside its own folder.
  testing::ScopedEnv machineData("ProgramData", appData.file("programdata"));
  // The value must be the lower-case word "true", and when the key is repeated the first one
  // counts: true followed by false is true, the reverse is false.
  for (const auto& [query, expected] :
       std::vector<std::pair<std::string, bool>>{{"?enabled=true", true},
                                                 {"?enabled=TRUE", false},
                                                 {"", false},
                                                 {"?enabled=1", false},
                                                 {"?enabled=true&enabled=false", true},
                                                 {"?enabled=false&enabled=true", false}}) {
    EXPECT_EQ(call("POST", "/service/config/check-updates" + query).status, 204);
    // Compared as an optional, so a stored false is told apart from a preference that was not set.
    EXPECT_EQ(app->devicesCopy().checkUpdates, std::optional<bool>(expected)) << query;
    // What the service reads when it decides whether to open its update window.
    EXPECT_EQ(isCheckUpdatesPreferenceEnabled(), expected) << query;
  }
  EXPECT_TRUE(log.contains("[Service] Check-updates configuration updated via HTTP: false"));
}

// A preference whose file could not be written is not answered 204: the caller hears why.
// The files are placed under a regular file, so even root cannot create them.
TEST_F(ControlRoutesTest, PreferencesThatCannotBeStoredAreAnswered500) {
  testing::writeFile(appData.file("not-a-folder"), "");
  {
    std::lock_guard lock(app->mu);
    app->storePath = appData.file("not-a-folder/devices.json");
  }
  const ControlRouteAnswer checkUpdates =
      call("POST", "/service/config/check-updates?enabled=true");
  EXPECT_EQ(checkUpdates.status, 500);
  // rfind from position 0 compared with 0 means "starts with". What follows the prefix is the
  // system's reason, which may differ.
  EXPECT_EQ(checkUpdates.body.rfind("check-updates preference not saved: ", 0), 0u)
      << checkUpdates.body;

  // Overrides the fixture's APPDATA for the rest of the test, so the codec preference also meets a
  // regular file where it needs a folder.
  testing::ScopedEnv unwritable("APPDATA", appData.file("not-a-folder"));
  const ControlRouteAnswer codec = call("POST", "/service/config/corvane?enabled=true");
  EXPECT_EQ(codec.status, 500);
  EXPECT_EQ(codec.body.rfind("codec preference not saved to ", 0), 0u) << codec.body;
  EXPECT_FALSE(SetGlobalUseCorvaneCodec(false).ok());
}

TEST_F(ControlRoutesTest, InjectInputOnThisProcessDisplay) {
  EXPECT_EQ(call("POST", "/service/inject-input", R"({"type":"move","x":0.5,"y":0.5})").status,
            204);
  // Fractions are scaled to the last pixel and cut: 0.5 of 1919 is 959.5 and gives 959, 0.5 of
  // 1079 is 539.5 and gives 539.
  EXPECT_EQ(input->events(), std::vector<std::string>{"cursor 959,539"});
  const ControlRouteAnswer bad =
      call("POST", "/service/inject-input", R"({"type":"wheel","delta":1.5})");
  // A fraction of a wheel step is a malformed message, answered 400 before anything is injected.
  EXPECT_EQ(bad.status, 400);
  // Both ways of placing the pointer have to fail, or the second could still carry out the move.
  input->failCursorWith("no X");
  input->failAbsoluteWith("no X");
  const ControlRouteAnswer failed =
      call("POST", "/service/inject-input", R"({"type":"move","x":0,"y":0})");
  // The message is valid this time and the input layer fails, hence 500 with the layer's own text.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "no X\n");
}

}  // namespace
}  // namespace parlune
