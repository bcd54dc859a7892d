// The service's decisions on a viewer's offer, with a real signaling connection to a
// test WebSocket server and the password check and widget launch replaced: refusals and
// their reasons, the guessing protection, the nine launch arguments without the offer
// (collected once over the control socket), launch failures, candidates kept for the widget, and
// the hand-on of a relay-only offer to the widget that already runs for the viewer.

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "core/file_io.h"
#include "local/widget_client.h"
#include "service/password_guess_limit.h"
#include "session/service_offer.h"
#include "session/service_webrtc.h"
#include "signaling/signaling_connection.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "support/ws_test_server.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr const char* kViewer = "VIEWER12";

std::string offerPayload(const std::string& password, const std::string& mode = "udp") {
  return Json{{"mode", mode},
              {"description", {{"type", "offer"}, {"sdp", "v=0\r\n"}}},
              {"requireConsent", true},
              {"password", password}}
      .dump();
}

class ServiceOfferFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LaunchConfig config;
    config.service = true;
    app = std::make_unique<App>(config);
    WebSocketDialRequest request;
    request.url = server.url();
    auto conn = SignalingConnection::dial(request);
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto calls = std::make_shared<ServiceHostCalls>();
    calls->checkPassword = [](const std::string& offered) { return offered == "right"; };
    calls->launchUserSession = [this](const std::vector<std::string>& args) -> Status {
      std::lock_guard lock(launchMu);
      launches.push_back(args);
      if (!launchFailure.empty()) return Error(launchFailure);
      return Status::success();
    };
    std::lock_guard lock(app->mu);
    app->sigConn = conn.value();
    app->myID = "SERVICE1";
    app->serviceCalls = calls;
    app->passwordGuessLimit = std::make_shared<PasswordGuessLimit>(guessFile);
  }
  void TearDown() override {
    std::shared_ptr<SignalingConnection> conn;
    {
      std::lock_guard lock(app->mu);
      conn = app->sigConn;
    }
    if (conn) conn->close();
  }
  // The payloads of the error messages the service sent, in order.
  std::vector<Json> sentErrors(std::size_t expected) {
    EXPECT_TRUE(server.waitForReceived(expected, 5s));
    std::vector<Json> errors;
    for (const auto& message : server.received()) {
      const Json json = Json::parse(message.data);
      if (json["type"] == "error") {
        EXPECT_EQ(json["to"], kViewer);
        errors.push_back(json["payload"]);
      }
    }
    return errors;
  }
  std::size_t launchCount() {
    std::lock_guard lock(launchMu);
    return launches.size();
  }

  // The messages the service sent so far (after giving them a moment to arrive).
  std::size_t sentCount() {
    std::this_thread::sleep_for(300ms);
    return server.received().size();
  }

  testing::TempDir folder;
  const std::string guessFile = folder.file("password-guesses.json");
  testing::WebSocketTestServer server;
  std::unique_ptr<App> app;
  std::mutex launchMu;
  std::vector<std::vector<std::string>> launches;  // guarded by launchMu
  std::string launchFailure;                       // guarded by launchMu
  testing::LogCapture log;
};

TEST_F(ServiceOfferFlowTest, MissingOrWrongPasswordsAreRefusedWithTheirReason) {
  app->handleServiceOffer("viewer-12", offerPayload(""));
  app->handleServiceOffer(kViewer, offerPayload("wrong"));
  const auto errors = sentErrors(2);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], Json::parse(R"({"reason":"password_required"})"));
  EXPECT_EQ(errors[1], Json::parse(R"({"reason":"invalid_password"})"));
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_EQ(log.count("[Service] Sifre doğrulaması basarisiz veya eksik: VIEWER12"), 2u);
  EXPECT_EQ(app->GetState().Status, "idle");

  // Offers that cannot be read, or from nobody, are only logged.
  app->handleServiceOffer("--", offerPayload("right"));
  app->handleServiceOffer(kViewer, "{not json");
  EXPECT_TRUE(log.contains("[Service] offer peer id bos"));
  EXPECT_TRUE(log.contains("[Service] offer unmarshal error:"));
  EXPECT_EQ(launchCount(), 0u);
}

TEST_F(ServiceOfferFlowTest, AcceptedOfferStartsTheWidgetWithoutThePassword) {
  auto events = std::make_shared<testing::EventRecorder>();
  app->setUIContext(events);
  app->handleServiceOffer("viewer12", offerPayload("right", " TCP "));
  ASSERT_EQ(launchCount(), 1u);
  const std::string url = app->currentWidgetControlSocket();
  ASSERT_FALSE(url.empty()) << "the control server was started for the widget";
  const std::string forwarded =
      R"({"mode":" TCP ","description":{"type":"offer","sdp":"v=0\r\n"},"requireConsent":false,"password":""})";
  // Every local user reads command lines: the offer is collected once over the control
  // socket instead.
  EXPECT_EQ(launches[0], (std::vector<std::string>{"--widget", "--widget-control-socket", url,
                                                   "--widget-peer", kViewer, "--widget-role",
                                                   "host", "--widget-offer-from", kViewer}));
  auto collected = collectWidgetOffer(url, "viewer12");
  ASSERT_TRUE(collected.ok()) << collected.error();
  EXPECT_EQ(collected.value(), forwarded);
  EXPECT_FALSE(collectWidgetOffer(url, kViewer).ok()) << "handed out once";
  const ConnectionState state = app->GetState();
  EXPECT_EQ(state.Status, "connecting");
  EXPECT_EQ(state.PeerID, kViewer);
  EXPECT_EQ(state.Role, "host");
  EXPECT_TRUE(log.contains("[Service] TCP offer servis widget'ina aktariliyor: VIEWER12"));
  EXPECT_FALSE(log.contains("right"));
  EXPECT_EQ(events->named("state:update").size(), 1u);
}

TEST_F(ServiceOfferFlowTest, LaunchFailureLeavesTheStateInError) {
  {
    std::lock_guard lock(launchMu);
    launchFailure = "no graphical session";
  }
  app->handleServiceOffer(kViewer, offerPayload("right"));
  const ConnectionState state = app->GetState();
  EXPECT_EQ(state.Status, "error");
  EXPECT_EQ(state.Error, "no graphical session");
  EXPECT_TRUE(log.contains("[Service] widget launch error: no graphical session"));
}

TEST_F(ServiceOfferFlowTest, RepeatedWrongPasswordsBlockThePeerUnchecked) {
  for (int i = 0; i < 5; ++i)
    app->handleServiceOffer(kViewer, offerPayload("guess" + std::to_string(i)));
  // Blocked now: even the right password is refused, and the check is not asked.
  app->handleServiceOffer(kViewer, offerPayload("right"));
  app->handleServiceOffer(kViewer, offerPayload(""));
  const auto errors = sentErrors(7);
  ASSERT_EQ(errors.size(), 7u);
  for (const Json& error : errors) EXPECT_EQ(error["reason"], "invalid_password");
  EXPECT_EQ(launchCount(), 0u);
  // Another viewer is not affected.
  app->handleServiceOffer("OTHER123", offerPayload("right"));
  EXPECT_EQ(launchCount(), 1u);
}

TEST_F(ServiceOfferFlowTest, AFloodOfOffersWithoutAPasswordStartsNothingAndGetsFewAnswers) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    app->handleServiceOffer("FLOOD" + std::to_string(100 + i), offerPayload(""));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(server.waitForReceived(10, 5s));
  // The burst of ten and five a second after it: far below the server's 50 a second, so
  // the service is never cut off for flooding it.
  const std::size_t answered = sentCount();
  EXPECT_LE(answered, 10 + static_cast<std::size_t>(5 * seconds) + 1) << seconds << " s";
  EXPECT_LT(answered, 300u);
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_FALSE(pathExists(guessFile)) << "an empty password is no guess at it";
}

TEST_F(ServiceOfferFlowTest, FreshCodesAndARestartDoNotResetTheInstallationsGuessLimit) {
  // One wrong password from each of eleven codes: no code reaches its own limit of five,
  // nor does anyone reach twenty a minute; the installation's ten free guesses are spent.
  for (int i = 0; i <= PasswordGuessLimit::kFreeGuesses; ++i) {
    app->handleServiceOffer("FRESH" + std::to_string(100 + i), offerPayload("guess"));
  }
  // Only the installation's limit stands: the limits per code and per minute are new.
  app->offerThrottle = std::make_shared<OfferThrottle>();
  app->handleServiceOffer("OWNER123", offerPayload("right"));
  EXPECT_EQ(launchCount(), 0u) << "even the right password waits for the block to end";

  // A restarted service reads the count back.
  {
    std::lock_guard lock(app->mu);
    app->passwordGuessLimit = std::make_shared<PasswordGuessLimit>(guessFile);
  }
  app->offerThrottle = std::make_shared<OfferThrottle>();
  app->handleServiceOffer("OWNER123", offerPayload("right"));
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_EQ(log.count("[Service] offer refused unchecked (too many wrong passwords): OWNER123"),
            2u);
}

TEST_F(ServiceOfferFlowTest, CandidatesBeforeTheWidgetWaitForItsFirstPoll) {
  app->handleServiceICECandidate("viewer12",
                                 R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 1 typ host"})");
  app->handleServiceICECandidate("VIEWER12",
                                 R"({"candidate":"candidate:2 1 udp 1 10.0.0.1 2 typ host"})");
  EXPECT_EQ(log.count("[Service] ICE bufferlandi (peer hazir degil): VIEWER12"), 2u);
  app->handleServiceOffer(kViewer, offerPayload("right"));
  auto poll = pollWidgetIce(app->currentWidgetControlSocket(), kViewer);
  ASSERT_TRUE(poll.ok()) << poll.error();
  ASSERT_EQ(poll->candidates.size(), 2u);
  EXPECT_EQ(Json::parse(poll->candidates[0])["candidate"],
            "candidate:1 1 udp 1 10.0.0.1 1 typ host");
  EXPECT_FALSE(poll->offer);
  EXPECT_TRUE(pollWidgetIce(app->currentWidgetControlSocket(), kViewer)->candidates.empty());
}

TEST_F(ServiceOfferFlowTest, RelayOnlyOfferGoesToTheRunningWidget) {
  app->handleServiceOffer(kViewer, offerPayload("right"));
  ASSERT_EQ(launchCount(), 1u);
  const std::string url = app->currentWidgetControlSocket();
  app->handleServiceICECandidate(kViewer, R"({"candidate":"old"})");

  // The running widget polls as it does every 300 ms.
  std::atomic<bool> polling{true};
  std::optional<WidgetIcePoll> collected;
  std::thread widget([&] {
    while (polling) {
      auto poll = pollWidgetIce(url, kViewer);
      if (poll.ok() && poll->offer) {
        collected = std::move(poll.value());
        return;
      }
      std::this_thread::sleep_for(300ms);
    }
  });
  app->handleServiceOffer(kViewer, offerPayload("right", "tcp"));
  polling = false;
  widget.join();
  EXPECT_EQ(launchCount(), 1u) << "no second widget";
  ASSERT_TRUE(collected);
  auto offer = parseServiceOffer(*collected->offer);
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(offer->mode, "tcp");
  EXPECT_EQ(decodeServiceOfferPayload(*collected->offer)->Password, "");
  EXPECT_TRUE(collected->candidates.empty()) << "candidates of the replaced connection are dropped";
  EXPECT_TRUE(log.contains("[Service] TCP fallback offer mevcut widget'a iletiliyor: VIEWER12"));

  // Nobody collects it: the service starts a new widget after all.
  app->handleServiceOffer(kViewer, offerPayload("right", "tcp"));
  EXPECT_EQ(launchCount(), 2u);
  EXPECT_TRUE(log.contains("[Service] TCP fallback widget signal error:"));
  // A second udp offer while connecting starts a second widget at once.
  app->handleServiceOffer(kViewer, offerPayload("right", "udp"));
  EXPECT_EQ(launchCount(), 3u);
}

}  // namespace
}  // namespace parlune
