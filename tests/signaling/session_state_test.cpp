// Received signaling messages and the session operations, without a connection: the
// state they leave and the events they emit. Each test runs in a private copy, since the
// welcome code and the connection log are written to files.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "core/file_io.h"
#include "identity/device_identity.h"
#include "identity/identity_files.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/private_copy.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using testing::EventRecorder;
using testing::LogCapture;
using testing::privateCopyFolder;

class SessionStateTest : public ::testing::Test {
 protected:
  void SetUp() override { use(LaunchConfig{}); }

  void use(const LaunchConfig& config) {
    app = std::make_unique<App>(config);
    app->setUIContext(events);
    std::lock_guard lock(app->mu);
    app->deviceID = "DERIVED2";
    app->myID = "DERIVED2";
    app->state.MyID = "DERIVED2";
  }
  void receive(const std::string& type, const std::string& from, const std::string& payload) {
    app->handleSignalingMessage(type, from, "DERIVED2", payload);
  }
  // A session in progress, to see what each message keeps and clears.
  void setSession() {
    std::lock_guard lock(app->mu);
    app->state.Connected = true;
    app->state.PeerID = "PEER1234";
    app->state.Role = "host";
    app->state.Status = "connected";
    app->state.AudioActive = true;
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> names;
    for (const auto& e : events->all()) names.push_back(e.name);
    return names;
  }

  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::unique_ptr<App> app;
  LogCapture log;
};

TEST_F(SessionStateTest, WelcomeSetsTheCodeInUse) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  {
    std::lock_guard lock(app->mu);
    app->state.PeerID = "PEER1234";
    app->state.Role = "viewer";
    app->state.Status = "error";
    app->state.Error = "Bağlantı kesildi";
  }
  receive("welcome", "", R"({"id":"ab-12 cd"})");
  const ConnectionState state = app->GetState();
  EXPECT_EQ(state, (ConnectionState{"AB12CD", false, "", "", "idle", "", false}));
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->myID, "AB12CD");
    EXPECT_EQ(app->deviceID, "DERIVED2");
  }
  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(events->all()[0].arg,
            Json::parse(R"({"myId":"AB12CD","connected":false,"status":"idle"})"));
  EXPECT_TRUE(log.contains("Cihaz bağlantı kodu: AB12CD"));
  EXPECT_TRUE(log.contains("Kimlik alındı: AB12CD"));
  EXPECT_EQ(readEncryptedIdentityValue(privateCopyFolder() + "/device-code.dat").value(), "AB12CD");

  for (const std::string payload : {R"({"id":""})", R"({"other":"x"})", "null"}) {
    receive("welcome", "", payload);
    EXPECT_EQ(app->GetState().MyID, "DERIVED2") << payload;
  }
}

// A reconnection to the server (the welcome that follows it) leaves a session that is up
// alone: it runs peer to peer, and the service widget would end itself on an idle state.
TEST_F(SessionStateTest, WelcomeDuringAConnectedSessionKeepsTheSession) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  setSession();
  receive("welcome", "", R"({"id":"NEWCODE9"})");
  EXPECT_EQ(app->GetState(),
            (ConnectionState{"NEWCODE9", true, "PEER1234", "host", "connected", "", true}));
  ASSERT_EQ(events->all().size(), 1u);
  EXPECT_EQ(events->all()[0].arg.value("status", ""), "connected");

  // A session that is still being set up starts anew, as after any other reconnection.
  {
    std::lock_guard lock(app->mu);
    app->state.Connected = false;
    app->state.Status = "connecting";
  }
  receive("welcome", "", R"({"id":"NEWCODE9"})");
  EXPECT_EQ(app->GetState(), (ConnectionState{"NEWCODE9", false, "", "", "idle", "", false}));
}

TEST_F(SessionStateTest, WelcomeThatIsNotAnObjectOfTextsChangesNothing) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  for (const std::string payload : {R"({"id":5})", "", "[\"AB12\"]"}) {
    receive("welcome", "", payload);
  }
  EXPECT_EQ(log.count("Welcome payload parse error:"), 3u);
  EXPECT_EQ(app->GetState().MyID, "DERIVED2");
  EXPECT_TRUE(events->all().empty());
  EXPECT_FALSE(pathExists(privateCopyFolder() + "/device-code.dat"));
}

TEST_F(SessionStateTest, OfferAnswerAndCandidatesReachTheInterface) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  receive("offer", "ab12cd34", R"({"type":"offer","sdp":"v=0"})");
  const ConnectionState state = app->GetState();
  EXPECT_EQ(state.Status, "connecting");
  EXPECT_EQ(state.PeerID, "ab12cd34");  // as received
  EXPECT_EQ(state.Role, "host");
  receive("answer", "AB12CD34", R"({"type":"answer"})");
  receive("ice-candidate", "AB12CD34", R"({"candidate":"c","sdpMid":"0"})");
  receive("ice-candidate", "AB12CD34", "");
  receive("unknown-type", "AB12CD34", "{}");
  EXPECT_EQ(eventNames(),
            (std::vector<std::string>{"state:update", "signaling:offer", "signaling:answer",
                                      "signaling:ice", "signaling:ice"}));
  const auto all = events->all();
  EXPECT_EQ(all[1].arg,
            Json::parse(R"({"from":"ab12cd34","payload":{"type":"offer","sdp":"v=0"}})"));
  EXPECT_EQ(all[3].arg["payload"]["sdpMid"], "0");
  EXPECT_TRUE(all[4].arg["payload"].is_null());
  EXPECT_EQ(app->GetState().Status, "connecting");  // an answer does not change the state
  EXPECT_TRUE(log.contains("Gelen bağlantı isteği: ab12cd34"));
  EXPECT_TRUE(log.contains("Answer alındı: AB12CD34"));
  EXPECT_TRUE(log.contains("ICE candidate alındı: AB12CD34"));
}

TEST_F(SessionStateTest, ServiceModeHandsOffersAndCandidatesToTheServicePeer) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  LaunchConfig service;
  service.service = true;
  use(service);
  receive("offer", "AB12CD34", R"({"mode":"udp"})");
  receive("ice-candidate", "AB12CD34", R"({"candidate":"c"})");
  EXPECT_TRUE(events->all().empty());
  EXPECT_EQ(app->GetState().Status, "idle");
  EXPECT_TRUE(log.contains("Service offer alındı: AB12CD34"));
  EXPECT_FALSE(log.contains("ICE candidate alındı"));
}

TEST_F(SessionStateTest, DisconnectFromAnyPeerEndsTheSession) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  setSession();
  receive("disconnect", "SOMEONE9", "");
  EXPECT_EQ(app->GetState(), (ConnectionState{"DERIVED2", false, "", "", "idle", "", true}));
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"state:update", "signaling:disconnect"}));
  EXPECT_EQ(events->all()[1].arg, Json::parse(R"({"from":"SOMEONE9"})"));
  EXPECT_TRUE(log.contains("Disconnect alindi: SOMEONE9"));
}

TEST_F(SessionStateTest, DisconnectPassesARefusalOnAndIgnoresAnUnreadableReason) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"reason":"rejected"})", R"({"from":"SOMEONE9","reason":"rejected"})"},
      {R"({"reason":""})", R"({"from":"SOMEONE9"})"},
      {R"({"reason":5})", R"({"from":"SOMEONE9"})"},
      {R"("rejected")", R"({"from":"SOMEONE9"})"},
  };
  for (const auto& [payload, event] : cases) {
    events->clear();
    setSession();
    receive("disconnect", "SOMEONE9", payload);
    EXPECT_EQ(app->GetState().Status, "idle") << payload;
    ASSERT_EQ(eventNames(), (std::vector<std::string>{"state:update", "signaling:disconnect"}))
        << payload;
    EXPECT_EQ(events->all()[1].arg, Json::parse(event)) << payload;
  }
}

TEST_F(SessionStateTest, AnOfferToTheOwnCodeIsRefusedBeforeItLeaves) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  const ConnectionState before = app->GetState();
  // No connection: any other code would wait 30 s for one; the own code fails at once.
  EXPECT_EQ(app->SendOffer("derived-2", "{}").error(), "kendi cihaz kodunuza baglanamazsiniz");
  EXPECT_EQ(app->GetState(), before);
  EXPECT_TRUE(events->all().empty());
}

struct ErrorCase {
  const char* label;
  const char* payload;
  const char* shownError;     // nullptr: ignored
  const char* passwordEvent;  // what the page is told (JSON); nullptr: nothing
};

class SignalingErrors : public SessionStateTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SignalingErrors, ShowTheKnownReasons) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  const ErrorCase& c = GetParam();
  setSession();
  const ConnectionState before = app->GetState();
  receive("error", "AB12CD34", c.payload);
  ConnectionState expected = before;
  if (c.shownError) {
    expected.Status = "error";
    expected.Error = c.shownError;
  }
  EXPECT_EQ(app->GetState(), expected);
  if (!c.shownError) {
    EXPECT_TRUE(events->all().empty());
    return;
  }
  const auto all = events->all();
  ASSERT_EQ(all.size(), c.passwordEvent ? 2u : 1u);
  EXPECT_EQ(all[0].name, "state:update");
  EXPECT_EQ(all[0].arg["error"], c.shownError);
  if (c.passwordEvent) {
    EXPECT_EQ(all[1].name, "signaling:password_error");
    EXPECT_EQ(all[1].arg, Json::parse(c.passwordEvent));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalingErrors,
    ::testing::Values(
        ErrorCase{"PeerNotFound", R"({"reason":"peer_not_found","id":"ZX98CV76"})",
                  "'ZX98CV76' ID'li kullanici bulunamadi.", nullptr},
        ErrorCase{"PeerNotFoundWithoutID", R"({"reason":"peer_not_found"})",
                  "'' ID'li kullanici bulunamadi.", nullptr},
        ErrorCase{"PasswordRequired", R"({"reason":"password_required"})",
                  "Şifre gerekli (Servis bağlantısı için şifre girmelisiniz).",
                  R"({"reason":"password_required"})"},
        ErrorCase{"InvalidPassword", R"({"reason":"invalid_password"})",
                  "Geçersiz şifre (Servis bağlantı şifresi hatalı).",
                  R"({"reason":"invalid_password"})"},
        // The host's share reaches the page, for the proof of the password the
        // user is asked for; nothing else of the host's error does.
        ErrorCase{"PasswordRequiredWithShare",
                  R"({"reason":"password_required","spake2":{"share":"QUJD","x":1},"note":"y"})",
                  "Şifre gerekli (Servis bağlantısı için şifre girmelisiniz).",
                  R"({"reason":"password_required","spake2":{"share":"QUJD"}})"},
        ErrorCase{"InvalidPasswordWithShareOfTheWrongType",
                  R"({"reason":"invalid_password","spake2":{"share":5}})",
                  "Geçersiz şifre (Servis bağlantı şifresi hatalı).",
                  R"({"reason":"invalid_password"})"},
        ErrorCase{"OtherReason", R"({"reason":"busy"})", nullptr, nullptr},
        ErrorCase{"NumberInsteadOfText", R"({"reason":"peer_not_found","id":7})", nullptr, nullptr},
        ErrorCase{"ReasonThatIsNoText", R"({"reason":["invalid_password"]})", nullptr, nullptr},
        ErrorCase{"NoPayload", "", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SessionStateTest, SetConnectedRecordsTheSession) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  app->SetConnected(" ab12cd34 ", "viewer");
  const ConnectionState state = app->GetState();
  EXPECT_TRUE(state.Connected);
  EXPECT_EQ(state.Status, "connected");
  EXPECT_EQ(state.PeerID, "AB12CD34");
  EXPECT_EQ(state.Role, "viewer");
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"devices:update", "state:update"}));
  const DeviceDirectory directory = app->GetDeviceDirectory();
  ASSERT_EQ(directory.recentDevices->size(), 1u);
  EXPECT_EQ(directory.recentDevices->at(0).lastRole, "viewer");
  const std::string connectionLog =
      testing::readFile(std::string(std::getenv("APPDATA")) + "/logs.txt");
  EXPECT_NE(connectionLog.find("Connection Established - PeerID: AB12CD34, Role: viewer"),
            std::string::npos)
      << connectionLog;
}

TEST_F(SessionStateTest, DisconnectWithoutSessionSendsNothingButResets) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  {
    std::lock_guard lock(app->mu);
    app->state.Status = "error";
    app->state.Error = "old";
  }
  app->Disconnect();  // no peer: nothing to send, so no wait for a connection
  EXPECT_EQ(app->GetState(), (ConnectionState{"DERIVED2", false, "", "", "idle", "", false}));
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"state:update", "signaling:disconnect"}));
  EXPECT_TRUE(events->all()[1].arg.is_null());
  EXPECT_FALSE(log.contains("disconnect signal failed:"));
}

TEST_F(SessionStateTest, SendsWithoutAConnectionFailAfterTheirWait) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  setSession();
  app->DisconnectPeer("peer1234");  // waits 5 seconds for a connection, then cleans up anyway
  EXPECT_TRUE(log.contains("disconnect signal failed: signaling server'a bagli degilsiniz"));
  EXPECT_EQ(app->GetState().Status, "idle");
  EXPECT_EQ(app->SendSignalingError("PEER1234", R"({"reason":"invalid_password"})").error(),
            "signaling server'a bagli degilsiniz");
}

TEST_F(SessionStateTest, DataChannelNotices) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  app->OnDataChannelOpen("viewer");  // only the host streams
  EXPECT_FALSE(log.contains("[Screen]"));
  EXPECT_TRUE(events->all().empty());
  app->OnDataChannelMessage("frame text");
  ASSERT_EQ(events->named("screen:frame").size(), 1u);
  EXPECT_EQ(events->named("screen:frame")[0].arg, "frame text");
}

TEST_F(SessionStateTest, WidgetRelaysToItsParent) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  LaunchConfig widget;
  widget.widget = true;
  widget.widgetControlSocket = "/nonexistent/parlune/control.sock";
  use(widget);
  // Relayed at once (nothing listens on the parent's socket), never waiting for a connection here.
  EXPECT_TRUE(app->SendAnswer("AB12CD34", "{}")
                  .error()
                  .starts_with("Post \"http://localhost/widget/signaling\": "));
  EXPECT_FALSE(app->SendICECandidate("AB12CD34", "{}").ok());
  app->PauseSignaling();
  app->StopService();
  app->SetConnected("AB12CD34", "host");
  app->Disconnect();
  EXPECT_TRUE(log.contains("widget pause-signaling proxy failed:"));
  EXPECT_TRUE(log.contains("widget stop-service proxy failed:"));
  EXPECT_TRUE(log.contains("widget connected proxy failed:"));
  EXPECT_TRUE(log.contains("widget disconnect proxy failed:"));
  std::lock_guard lock(app->mu);
  EXPECT_FALSE(app->signalingPaused);
  EXPECT_FALSE(app->serviceStopChan.stop_requested());
}

TEST_F(SessionStateTest, PauseResumeAndStopService) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  std::vector<std::uint32_t> reported;
  {
    std::lock_guard lock(app->mu);
    app->reportSvcStatus = [&](std::uint32_t s) { reported.push_back(s); };
  }
  app->PauseSignaling();
  EXPECT_TRUE(app->IsSignalingPaused());
  app->ResumeSignaling();
  EXPECT_FALSE(app->IsSignalingPaused());
  EXPECT_EQ(reported, (std::vector<std::uint32_t>{7, 4}));
  const auto all = events->all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].arg, Json::parse(R"({"myId":"DERIVED2","connected":false,"status":"offline"})"));
  EXPECT_EQ(all[1].arg["status"], "idle");

  app->StopService();
  app->StopService();  // the second call finds it stopped
  std::lock_guard lock(app->mu);
  EXPECT_TRUE(app->serviceStopChan.stop_requested());
}

TEST_F(SessionStateTest, BoundMethods) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  const BoundMethodTable table = makeBoundMethodTable(*app);
  EXPECT_EQ(table.call("GetState", Json::array()).value()["myId"], "DERIVED2");
  EXPECT_EQ(table.call("GetThemeSettings", Json::array()).value(), "futuristic");
  EXPECT_EQ(table.call("SaveDevice", Json::array({"ab 12", "x"})).error(),
            "gecerli bir cihaz kodu girin");
  EXPECT_EQ(table.call("SendOffer", Json::array({"AB12CD34"})).error(),
            "SendOffer: missing argument 2");
  EXPECT_TRUE(table.call("OnDataChannelMessage", Json::array({"x"})).ok());
  EXPECT_TRUE(table.call("GetDeviceDirectory", Json::array()).value()["savedDevices"].is_array());
  EXPECT_FALSE(table.call("IsSignalingPaused", Json::array()).value().get<bool>());
}

}  // namespace
}  // namespace parlune
