// Two installations meet through the real parlune-server over wss:// (a test authority
// given through SSL_CERT_FILE): codes confirmed by the server, offer, answer, candidates and
// disconnect relayed between the connection loops, the server's peer_not_found, and the
// ICE lists of its /ice.php over https. Each test runs in a private copy of the test
// program: the confirmed codes are stored beside the executable.

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "core/settings.h"
#include "identity/device_code.h"
#include "platform/fake/fake_hardware.h"
#include "signaling/ice_config.h"
#include "signaling/peer_refusal.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/private_copy.h"
#include "support/signaling_harness.h"
#include "support/test_certificates.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::ScopedEnv;
using testing::stateIs;

// One installation with its connection loop running.
class Installation {
 public:
  // The name only tells the installations of a test apart: each has a key of its own.
  explicit Installation(const std::string& /*name*/) {
    Platform platform;
    platform.hardware = std::make_shared<FakeHardwareInfo>();
    app = std::make_unique<App>(LaunchConfig{}, platform);
    app->setUIContext(events);
    auto key = std::make_shared<const DeviceKey>(DeviceKey::generate().value());
    code = key->deviceCode().value();
    {
      std::lock_guard lock(app->mu);
      app->deviceKey = key;
      app->deviceID = code;
      app->myID = code;
      app->state.MyID = code;
    }
    loop = std::jthread([this](std::stop_token stop) { app->connectToSignalingServer(stop); });
  }
  ~Installation() {
    loop.request_stop();
    loop.join();
  }

  std::optional<testing::RecordedEvent> waitFor(const std::string& name,
                                                const std::function<bool(const Json&)>& check,
                                                std::size_t from = 0) {
    return events->waitFor(name, check, 10s, from);
  }

  std::string code;  // the code derived from the device key
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::unique_ptr<App> app;
  std::jthread loop;
};

// The server over TLS with an ICE list and a TURN secret; the program's settings point at
// it. Only the test authority is trusted (no system store), so every connection proves
// that the chain and the host name were checked.
class SecureServer {
 public:
  SecureServer()
      : certificates_(testing::makeTestCertificates(folder_.path())),
        trust_("SSL_CERT_FILE", certificates_.caFile),
        noSystemStore_("SSL_CERT_DIR", folder_.file("no-such-folder")),
        server_({"--tls-cert", certificates_.serverCert, "--tls-key", certificates_.serverKey,
                 "--ice-config", writeICEConfig(folder_.file("ice.json")), "--turn-secret",
                 "test-turn-secret"}) {
    const std::string authority = "localhost:" + std::to_string(server_.port());
    mutableSettings().signalingServer = "wss://" + authority + "/ws";
    mutableSettings().serverURL = "https://" + authority + "/";
    mutableSettings().userID.clear();
  }
  ~SecureServer() { mutableSettings() = saved_; }

  testing::ParluneServerProcess& process() { return server_; }

 private:
  static std::string writeICEConfig(const std::string& path) {
    testing::writeFile(path, R"({"udp": [{"urls": [" stun:stun.test.invalid:3478 ", " "]},
                                         {"urls": ["turn:turn.test.invalid:3478?transport=udp"]}],
                                 "tcp": []})");
    return path;
  }

  const Settings saved_ = settings();
  testing::TempDir folder_;
  testing::TestCertificates certificates_;
  ScopedEnv trust_;
  ScopedEnv noSystemStore_;
  ScopedEnv noProxy_{"https_proxy", std::nullopt};
  ScopedEnv noProxyUpper_{"HTTPS_PROXY", std::nullopt};
  testing::ParluneServerProcess server_;
};

TEST(AgainstParluneServer, TwoInstallationsMeetAndEndTheirSession) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  SecureServer server;
  testing::LogCapture log;
  Installation host("host-install-1");
  Installation viewer("viewer-install-2");

  // The server confirms each installation's own derived code.
  auto hostIdle = host.waitFor("state:update", stateIs("idle"));
  auto viewerIdle = viewer.waitFor("state:update", stateIs("idle"));
  ASSERT_TRUE(hostIdle && viewerIdle) << log.text() << server.process().log();
  EXPECT_EQ(hostIdle->arg["myId"], host.code);
  EXPECT_EQ(viewerIdle->arg["myId"], viewer.code);

  // Offer to the host's code typed in lower case with blanks.
  std::string typed = " " + host.code + " ";
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(viewer.app->SendOffer(typed, R"({"type":"offer","sdp":"v=0\r\n"})").ok());
  // The viewer's interface hears at once that it waits for the host.
  EXPECT_TRUE(viewer.waitFor("state:update", stateIs("connecting")));
  auto offer = host.waitFor("signaling:offer", nullptr);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->arg, Json({{"from", viewer.code},
                              {"payload", {{"type", "offer"}, {"sdp", "v=0\r\n"}}}}));
  const ConnectionState hosting = host.app->GetState();
  EXPECT_EQ(hosting.Status, "connecting");
  EXPECT_EQ(hosting.Role, "host");
  EXPECT_EQ(hosting.PeerID, viewer.code);

  ASSERT_TRUE(host.app->SendAnswer(viewer.code, R"({"type":"answer","sdp":"v=0"})").ok());
  auto answer = viewer.waitFor("signaling:answer", nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->arg["from"], host.code);
  EXPECT_EQ(answer->arg["payload"]["type"], "answer");

  ASSERT_TRUE(viewer.app->SendICECandidate(host.code, R"({"candidate":"v1"})").ok());
  ASSERT_TRUE(host.app->SendICECandidate(viewer.code, R"({"candidate":"h1"})").ok());
  auto toHost = host.waitFor("signaling:ice", nullptr);
  auto toViewer = viewer.waitFor("signaling:ice", nullptr);
  ASSERT_TRUE(toHost && toViewer);
  EXPECT_EQ(toHost->arg["payload"]["candidate"], "v1");
  EXPECT_EQ(toViewer->arg["payload"]["candidate"], "h1");

  viewer.app->SetConnected(host.code, "viewer");
  host.app->SetConnected(viewer.code, "host");
  EXPECT_EQ(host.app->GetDeviceDirectory().recentDevices->at(0).id, viewer.code);

  const std::size_t mark = host.events->size();
  viewer.app->Disconnect();
  auto ended = host.waitFor("signaling:disconnect", nullptr, mark);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->arg, Json({{"from", viewer.code}}));
  EXPECT_TRUE(host.waitFor("state:update", stateIs("idle"), mark));
  EXPECT_FALSE(host.app->GetState().Connected);
  EXPECT_EQ(viewer.app->GetState().Status, "idle");
}

TEST(AgainstParluneServer, AHostRefusalReachesTheViewerWithItsReason) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  SecureServer server;
  Installation host("host-install-5");
  Installation viewer("viewer-install-5");
  ASSERT_TRUE(host.waitFor("state:update", stateIs("idle")));
  ASSERT_TRUE(viewer.waitFor("state:update", stateIs("idle")));
  ASSERT_TRUE(viewer.app->SendOffer(host.code, R"({"type":"offer","sdp":"v=0\r\n"})").ok());
  ASSERT_TRUE(host.waitFor("signaling:offer", nullptr));
  const std::size_t mark = viewer.events->size();
  rejectPeer(*host.app, viewer.code);
  auto refused = viewer.waitFor("signaling:disconnect", nullptr, mark);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->arg, Json({{"from", host.code}, {"reason", "rejected"}}));
  EXPECT_EQ(viewer.app->GetState().Status, "idle");
  EXPECT_EQ(host.app->GetState().Status, "idle");
}

TEST(AgainstParluneServer, OfferToACodeNobodyHoldsIsReported) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  SecureServer server;
  Installation viewer("viewer-install-3");
  ASSERT_TRUE(viewer.waitFor("state:update", stateIs("idle")));
  ASSERT_TRUE(viewer.app->SendOffer("zzzz2345", R"({"type":"offer"})").ok());
  EXPECT_TRUE(viewer.waitFor("state:update",
                             stateIs("error", "'ZZZZ2345' ID'li kullanici bulunamadi.")));
  EXPECT_TRUE(viewer.events->named("signaling:password_error").empty());
}

TEST(AgainstParluneServer, ServerGoingAwayIsReportedAndTheLoopRetries) {
  PARLUNE_RUN_IN_PRIVATE_COPY();
  SecureServer server;
  testing::LogCapture log;
  Installation host("host-install-4");
  ASSERT_TRUE(host.waitFor("state:update", stateIs("idle")));
  const std::size_t mark = host.events->size();
  server.process().stop();
  EXPECT_TRUE(host.waitFor("state:update",
                           stateIs("error", "Bağlantı kesildi. Yeniden bağlanılıyor..."), mark));
  EXPECT_TRUE(host.waitFor("state:update", stateIs("error", "Sunucuya bağlanılamıyor."), mark));
  EXPECT_EQ(host.app->GetState().MyID, host.code);
  EXPECT_EQ(host.app->SendSignalingError("PEER2345", R"({"reason":"invalid_password"})").error(),
            "signaling server'a bagli degilsiniz");
  EXPECT_TRUE(log.contains("Signaling bağlantısı başarısız, 3s sonra tekrar denenecek:"));
}

TEST(AgainstParluneServer, ICEListsComeFromTheServerOverHttps) {
  SecureServer server;
  testing::LogCapture log;
  App app{LaunchConfig{}};
  const ICEConfig config = app.GetICEConfig();
  EXPECT_FALSE(log.contains("ice config fetch failed")) << log.text();
  ASSERT_EQ(config.UDP.size(), 2u);
  EXPECT_EQ(config.UDP[0].URLs, std::vector<std::string>{"stun:stun.test.invalid:3478"});
  EXPECT_TRUE(config.UDP[0].Username.empty());
  // The server gives the TURN entry time-limited credentials from its shared secret.
  EXPECT_EQ(config.UDP[1].URLs,
            std::vector<std::string>{"turn:turn.test.invalid:3478?transport=udp"});
  EXPECT_FALSE(config.UDP[1].Username.empty());
  EXPECT_FALSE(config.UDP[1].Credential.empty());
  EXPECT_EQ(config.TCP, defaultICEConfig().TCP);  // an empty list falls back to its default
}

}  // namespace
}  // namespace parlune
