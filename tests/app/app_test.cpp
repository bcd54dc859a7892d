/*
 * Exercises App without a real window: its defaults and JSON forms, event delivery through a
 * UIContext, calls by name through the bound method table, and the files behind the codec
 * preference and the connection log. Tests that touch files point APPDATA at a temporary folder
 * for their own duration. The codec preference belongs to the process and not to an App, so tests
 * that depend on it set it first, and several switch it off again at the end.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <regex>

#include "bridge/bound_methods.h"
#include "core/video_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

TEST(App, FreshObjectDefaults) {
  App app(LaunchConfig{});
  EXPECT_EQ(app.screenConfigCopy(), (ScreenConfig{15, 60}));
  EXPECT_EQ(app.bitDepthValue(), 32);
  EXPECT_EQ(app.stateCopy().Status, "idle");
  EXPECT_TRUE(app.pendingICECopy().empty());
  const Json devices = app.devicesCopy();
  EXPECT_EQ(devices["savedDevices"], Json::array());
  EXPECT_EQ(devices["recentDevices"], Json::array());
  EXPECT_FALSE(app.serviceStopChan.stop_requested());
}

TEST(App, RuntimeModeOfTheMainWindowLeavesOutOptionalKeys) {
  // The JSON is compared as text, which fixes the key order too; an optional key such as tray must
  // be absent, not false.
  App app(LaunchConfig{});
  EXPECT_EQ(Json(app.GetRuntimeMode()).dump(),
            R"({"widget":false,"controlSocket":"","peerId":"","role":""})");
}

TEST(App, RuntimeModeCopiesTheLaunchConfiguration) {
  LaunchConfig config;
  config.widget = true;
  config.widgetControlSocket = "http://127.0.0.1:4000";
  config.widgetPeerID = "ABCD2345";
  config.widgetRole = "host";
  config.widgetOfferFrom = "WXYZ6789";
  // The payload is itself JSON but travels as a string, so the expected text shows its quotes
  // escaped and no nested object.
  config.widgetOfferPayload = R"({"mode":"tcp"})";
  config.updateCheck = true;
  config.updateServiceTarget = true;
  config.tray = true;
  App app(config);
  EXPECT_EQ(Json(app.GetRuntimeMode()).dump(),
            R"({"widget":true,"controlSocket":"http://127.0.0.1:4000","peerId":"ABCD2345",)"
            R"("role":"host","offerFrom":"WXYZ6789","offerPayload":"{\"mode\":\"tcp\"}",)"
            R"("updateCheck":true,"updateServiceTarget":true,"tray":true})");
}

TEST(App, ConnectionStateJsonOmitsEmptyMembers) {
  ConnectionState s;
  s.MyID = "ABCD2345";
  s.Status = "idle";
  EXPECT_EQ(Json(s).dump(), R"({"myId":"ABCD2345","connected":false,"status":"idle"})");
  // The members filled in now have fixed places in the text: peerId and role before status, error
  // and audioActive after it.
  s.PeerID = "P";
  s.Role = "viewer";
  s.Error = "e";
  s.AudioActive = true;
  EXPECT_EQ(Json(s).dump(), R"({"myId":"ABCD2345","connected":false,"peerId":"P","role":"viewer",)"
                            R"("status":"idle","error":"e","audioActive":true})");
}

// Events reach the page only through a window context.
class RecordingContext final : public UIContext {
 public:
  std::vector<std::pair<std::string, Json>> events;
  void emit(const std::string& event, const Json& arg) override { events.emplace_back(event, arg); }
};

TEST(App, EmitsOnlyWithAWindowContext) {
  App app(LaunchConfig{});
  app.emit("state:update", Json::object());  // headless: nothing, no crash
  auto context = std::make_shared<RecordingContext>();
  app.setUIContext(context);
  app.emit("devices:update", Json{{"a", 1}});
  // A count of one also shows that the event emitted before the context was set was dropped, not
  // queued for later delivery.
  ASSERT_EQ(context->events.size(), 1u);
  EXPECT_EQ(context->events[0].first, "devices:update");
}

// Member order matters: APPDATA points at the folder before the App is built, and the table is
// made from the finished App. Destruction runs in reverse, so the table goes first and the folder
// last.
class BoundMethodsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv appData{"APPDATA", dir.path()};
  App app{LaunchConfig{}};
  BoundMethodTable table = makeBoundMethodTable(app);
};

TEST_F(BoundMethodsTest, GreetRoundTrip) {
  auto result = table.call("Greet", Json::array({"Ali"}));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "Merhaba Ali! Parlune hazir.");
}

TEST_F(BoundMethodsTest, ArgumentErrorsAndUnknownNamesFailWithoutCalling) {
  // The first two calls fail for different reasons, a missing argument and a number where Greet
  // takes text. The third asks for an unregistered name and fixes the error text word for word.
  EXPECT_FALSE(table.call("Greet", Json::array()).ok());
  EXPECT_FALSE(table.call("Greet", Json::array({5})).ok());
  EXPECT_EQ(table.call("startup", Json::array()).error(), "unknown method startup");
}

// Looks the names up without calling the methods. A newly bound method is covered here once its
// name is added to the list, and a failing lookup prints the name concerned.
TEST_F(BoundMethodsTest, EveryBoundMethodIsRegistered) {
  for (const char* name : {"CheckUpdate",
                           "ClientLog",
                           "DeleteSavedDevice",
                           "Disconnect",
                           "DisconnectPeer",
                           "GetAudioDevices",
                           "GetAudioSettings",
                           "GetBitDepth",
                           "GetCheckUpdates",
                           "GetDeviceDirectory",
                           "GetDisplayIndex",
                           "GetDisplayInfo",
                           "GetFPS",
                           "GetICEConfig",
                           "GetQuality",
                           "GetRuntimeMode",
                           "GetScreenConfig",
                           "GetServicePassword",
                           "GetState",
                           "GetTargetHeight",
                           "GetThemeSettings",
                           "GetUseCorvaneCodec",
                           "GetWidgetParentState",
                           "GetWidgetParentStats",
                           "Greet",
                           "HandleRemoteInput",
                           "HideWindow",
                           "IsPortable",
                           "IsSignalingPaused",
                           "OnDataChannelMessage",
                           "OnDataChannelOpen",
                           "OpenWidget",
                           "PauseSignaling",
                           "PollWidgetICE",
                           "RejectPeer",
                           "ReportStreamStats",
                           "ResumeSignaling",
                           "SaveAudioSettings",
                           "SaveDevice",
                           "SaveThemeSettings",
                           "SendAnswer",
                           "SendICECandidate",
                           "SendOffer",
                           "SendSignalingError",
                           "SetBitDepth",
                           "SetCheckUpdates",
                           "SetConnected",
                           "SetDisplayIndex",
                           "SetScreenConfig",
                           "SetServicePassword",
                           "SetTargetHeight",
                           "SetUseCorvaneCodec",
                           "StartInstallation",
                           "StartUpdate",
                           "StopScreenStream",
                           "StopService",
                           "ToggleAudioStream",
                           "WidgetAction"}) {
    EXPECT_TRUE(table.has(name)) << name;
  }
}

// Follows the setting through the bound getter, the stored text and the codec name
// ProbeSelectedCodec reports. Switching it off writes "false" and does not delete the file.
TEST_F(BoundMethodsTest, CodecPreferenceStoredInItsFile) {
  ASSERT_TRUE(table.call("SetUseCorvaneCodec", Json::array({true})).ok());
  EXPECT_EQ(table.call("GetUseCorvaneCodec", Json::array()).value(), true);
  EXPECT_EQ(testing::readFile(dir.file("parlune_corvane.dat")), "true");
  EXPECT_EQ(ProbeSelectedCodec(), "Corvane");
  ASSERT_TRUE(table.call("SetUseCorvaneCodec", Json::array({false})).ok());
  EXPECT_EQ(testing::readFile(dir.file("parlune_corvane.dat")), "false");
  EXPECT_EQ(ProbeSelectedCodec(), "software-fallback (JPEG/PNG)");
}

// The name becomes part of the test's name through the generator below, so it has to be unique and
// made of letters, digits or underscores; content goes into the file as it stands.
struct PreferenceFileCase {
  const char* name;
  const char* content;
  bool expected;
};

class CodecPreferenceFileTest : public ::testing::TestWithParam<PreferenceFileCase> {};

TEST_P(CodecPreferenceFileTest, OnlyTrimmedLowerCaseTrueMeansOn) {
  testing::TempDir dir;
  testing::ScopedEnv appData("APPDATA", dir.path());
  // Starts from the opposite of the expected value, so a load that changes nothing fails: for
  // "TRUE" the preference is first on and loading must turn it off. The setter stores its value as
  // well, so the case's content has to be written after it.
  ASSERT_TRUE(SetGlobalUseCorvaneCodec(!GetParam().expected).ok());
  testing::writeFile(dir.file("parlune_corvane.dat"), GetParam().content);
  loadCorvaneSetting();
  EXPECT_EQ(GetGlobalUseCorvaneCodec(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CodecPreferenceFileTest,
                         ::testing::Values(PreferenceFileCase{"True", "true", true},
                                           PreferenceFileCase{"TrueLineBreak", "true\n", true},
                                           PreferenceFileCase{"Capitals", "TRUE", false},
                                           PreferenceFileCase{"Yes", "yes", false},
                                           PreferenceFileCase{"False", "false", false}),
                         [](const auto& info) { return info.param.name; });

// A preference that could not be stored is an error of the bound method, not a success
// (the page would otherwise show a setting that is gone after a restart).
TEST(BoundMethods, PreferencesThatCannotBeStoredFail) {
  testing::TempDir dir;
  // A plain file stands where the folder should be, so nothing can be created below it, even when
  // the tests run as root.
  testing::writeFile(dir.file("not-a-folder"), "");
  testing::ScopedEnv appData("APPDATA", dir.file("not-a-folder"));
  testing::ScopedEnv programData("ProgramData", dir.file("not-a-folder"));
  App app{LaunchConfig{}};
  {
    // The inner scope releases app.mu before the bound methods run, as one that locks it could
    // otherwise block.
    std::lock_guard lock(app.mu);
    app.storePath = dir.file("not-a-folder/devices.json");
  }
  BoundMethodTable table = makeBoundMethodTable(app);
  auto codec = table.call("SetUseCorvaneCodec", Json::array({true}));
  ASSERT_FALSE(codec.ok());
  EXPECT_NE(codec.error().find("codec preference not saved"), std::string::npos) << codec.error();
  auto checkUpdates = table.call("SetCheckUpdates", Json::array({false}));
  ASSERT_FALSE(checkUpdates.ok());
  EXPECT_NE(checkUpdates.error().find("not saved"), std::string::npos) << checkUpdates.error();
  testing::TempDir writable;
  // Overrides the blocked APPDATA for the rest of the test, so the closing reset can be stored and
  // the process-wide preference ends up off.
  testing::ScopedEnv appDataBack("APPDATA", writable.path());
  EXPECT_TRUE(SetGlobalUseCorvaneCodec(false).ok());
}

TEST(ConnectionLog, AppendsOneLinePerSession) {
  testing::TempDir dir;
  testing::ScopedEnv appData("APPDATA", dir.path());
  // The expected lines name Corvane, so the preference has to be on before the log is written.
  ASSERT_TRUE(SetGlobalUseCorvaneCodec(true).ok());
  App app{LaunchConfig{}};
  app.writeConnectionCodecLog("ABCD2345", "host");
  app.writeConnectionCodecLog("WXYZ6789", "viewer");
  EXPECT_TRUE(SetGlobalUseCorvaneCodec(false).ok());
  const std::string log = testing::readFile(dir.file("logs.txt"));
  const std::string ts = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\])";
  const std::regex expected(ts + " Connection Established - PeerID: ABCD2345, Role: host, " +
                            "Selected Codec: Corvane\n" + ts +
                            " Connection Established - PeerID: WXYZ6789, Role: viewer, " +
                            "Selected Codec: Corvane\n");
  // regex_match has to cover the whole file, so a missing line break, a third line or a second
  // call that overwrote the first would fail; only the time stamps may vary.
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

}  // namespace
}  // namespace parlune
