// The service's decisions on a viewer's offer, with a real signaling connection to a
// test WebSocket server and the stored password and widget launch replaced: refusals, their
// reasons and the password proofs they start, the guessing protection, the nine launch arguments
// without the offer (collected once over the control socket), launch failures, candidates kept for
// the widget, and the hand-on of a relay-only offer to the widget that already runs for the viewer.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "app/app.h"
#include "core/file_io.h"
#include "identity/local_crypto.h"
#include "identity/spake2.h"
#include "local/widget_client.h"
#include "service/password_guess_limit.h"
#include "session/offer_proof.h"
#include "session/service_offer.h"
#include "session/service_webrtc.h"
#include "signaling/signaling_connection.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/offer_prover.h"
#include "support/test_support.h"
#include "support/ws_test_server.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr const char* kViewer = "VIEWER12";
constexpr const char* kService = "SERVICE1";
constexpr const char* kPassword = "right-password";
// The viewer's description: the proof covers its fingerprint.
constexpr const char* kSdp = "v=0\r\na=fingerprint:sha-256 0A:1B:2C\r\n";

// An offer; a null proof leaves "spake2" out.
std::string offerPayload(const Json& proof, const std::string& mode = "udp",
                         const std::string& sdp = kSdp) {
  Json offer{
      {"mode", mode}, {"description", {{"type", "offer"}, {"sdp", sdp}}}, {"requireConsent", true}};
  if (!proof.is_null()) offer["spake2"] = proof;
  return offer.dump();
}

// A proof that matches no run of the service: a guess made without asking for one.
Json unaskedProof(const std::string& viewer, const std::string& password) {
  PendingProofRuns elsewhere;
  const std::string w = spake2PasswordScalar(password, offerPasswordSalt(kService)).value();
  const std::string share =
      base64Encode(elsewhere.start(viewer, w, kService, PendingProofRuns::Clock::now()).value());
  return testing::proveOffer(password, viewer, kService, share, kSdp).value();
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
    calls->storedPassword = [] { return std::string(kPassword); };
    calls->launchUserSession = [this](const std::vector<std::string>& args) -> Status {
      std::lock_guard lock(launchMu);
      launches.push_back(args);
      if (!launchFailure.empty()) return Error(launchFailure);
      return Status::success();
    };
    std::lock_guard lock(app->mu);
    app->sigConn = conn.value();
    app->myID = kService;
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
  // The payloads of the first `expected` error messages the service sent, in order.
  std::vector<Json> sentErrors(std::size_t expected) {
    std::vector<Json> errors;
    waitUntil([&] {
      errors = errorsFrom(0);
      return errors.size() >= expected;
    });
    for (const Json& error : errors) EXPECT_EQ(error["to"], kViewer);
    std::vector<Json> payloads;
    for (const Json& error : errors) payloads.push_back(error["payload"]);
    return payloads;
  }
  // How many messages the server holds once everything the service wrote so far has
  // arrived. The service writes synchronously on one connection, so a marker written now
  // arrives after all of it; counting without it races the messages still on their way.
  std::size_t settledCount() {
    std::shared_ptr<SignalingConnection> conn;
    {
      std::lock_guard lock(app->mu);
      conn = app->sigConn;
    }
    const std::string marker = Json{{"type", "test-marker"}, {"n", ++markers}}.dump();
    EXPECT_TRUE(conn->writeText(marker).ok());
    std::size_t count = 0;
    waitUntil([&] {
      const auto received = server.received();
      for (std::size_t i = received.size(); i-- > 0;) {
        if (received[i].data == marker) {
          count = i + 1;
          return true;
        }
      }
      return false;
    });
    return count;
  }
  // The first error to `viewer` among the messages from index `from` on, once it arrived.
  Json nextErrorTo(const std::string& viewer, std::size_t from) {
    Json found;
    waitUntil([&] {
      for (const Json& error : errorsFrom(from)) {
        if (error["to"] == viewer) {
          found = error["payload"];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The share of the refusal sent to this viewer after the first `before` messages.
  std::string refusalShare(const std::string& viewer, std::size_t before) {
    const Json refusal = nextErrorTo(viewer, before);
    return refusal.is_null() ? std::string() : testing::hostShareOf(refusal);
  }
  // What a viewer does: an offer without a proof, then, with the share of the refusal, an
  // offer with the proof of `password`. Returns the second, not yet sent.
  std::string provenOffer(const std::string& viewer, const std::string& password,
                          const std::string& mode = "udp") {
    const std::size_t before = settledCount();
    app->handleServiceOffer(viewer, offerPayload(nullptr, mode));
    return offerProving(viewer, password, refusalShare(viewer, before), mode);
  }
  std::string offerProving(const std::string& viewer, const std::string& password,
                           const std::string& share, const std::string& mode = "udp") {
    auto proof = testing::proveOffer(password, viewer, kService, share, kSdp);
    EXPECT_TRUE(proof.ok()) << proof.error();
    return offerPayload(proof.ok() ? proof.value() : Json(nullptr), mode);
  }
  std::size_t launchCount() {
    std::lock_guard lock(launchMu);
    return launches.size();
  }

  std::vector<Json> errorsFrom(std::size_t from) {
    std::vector<Json> errors;
    const auto received = server.received();
    for (std::size_t i = from; i < received.size(); ++i) {
      Json json = Json::parse(received[i].data);
      if (json["type"] == "error") errors.push_back(std::move(json));
    }
    return errors;
  }
  static void waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "waited 5 s for the service's messages";
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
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
  int markers = 0;
  testing::LogCapture log;
};

// Every refusal carries the share of a fresh run for the viewer's next proof; the reason
// tells whether a proof was missing or wrong.
TEST_F(ServiceOfferFlowTest, MissingOrWrongProofsAreRefusedWithTheirReasonAndAFreshShare) {
  app->handleServiceOffer("viewer-12", offerPayload(nullptr));
  const std::string first = refusalShare(kViewer, 0);
  app->handleServiceOffer(kViewer, offerProving(kViewer, "wrong-password", first));
  // A viewer that still sends the password in the clear offers no proof at all.
  app->handleServiceOffer(
      kViewer,
      R"({"mode":"udp","description":{"type":"offer","sdp":"v=0\r\n"},"password":"right-password"})");
  const auto errors = sentErrors(3);
  ASSERT_EQ(errors.size(), 3u);
  const std::vector<std::string> reasons = {"password_required", "invalid_password",
                                            "password_required"};
  std::set<std::string> shares;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i]["reason"], reasons[i]) << i;
    EXPECT_EQ(errors[i].size(), 2u) << errors[i].dump();
    const auto share = base64Decode(testing::hostShareOf(errors[i]));
    ASSERT_TRUE(share.ok()) << errors[i].dump();
    EXPECT_EQ(share->size(), 65u) << "an uncompressed point";
    shares.insert(share.value());
  }
  EXPECT_EQ(shares.size(), 3u) << "each refusal starts a run of its own";
  EXPECT_EQ(app->pendingProofs->size(), 1u) << "one run per viewer";
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_EQ(log.count("[Service] Sifre doğrulaması basarisiz veya eksik: VIEWER12"), 3u);
  EXPECT_FALSE(log.contains(kPassword));
  EXPECT_EQ(app->GetState().Status, "idle");

  // Offers that cannot be read, or from nobody, are only logged.
  app->handleServiceOffer("--", offerPayload(nullptr));
  app->handleServiceOffer(kViewer, "{not json");
  app->handleServiceOffer(kViewer, R"({"description":{"type":"offer","sdp":"v=0"},"spake2":"x"})");
  EXPECT_TRUE(log.contains("[Service] offer peer id bos"));
  EXPECT_EQ(log.count("[Service] offer unmarshal error:"), 2u);
  EXPECT_EQ(launchCount(), 0u);
}

// The proof's checks one by one, through the service: each failed proof is refused as a
// wrong password would be, and only the right proof for the pending run starts a widget.
TEST_F(ServiceOfferFlowTest, OnlyTheRightProofForThePendingRunIsAccepted) {
  struct Case {
    const char* name;
    std::function<std::string()> offer;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"wrong password", [this] { return provenOffer(kViewer, "wrong-password"); }, false},
      {"proof for another description",
       [this] {
         Json offer = Json::parse(provenOffer(kViewer, kPassword));
         offer["description"]["sdp"] = "v=0\r\na=fingerprint:sha-256 FF:EE:DD\r\n";
         return offer.dump();
       },
       false},
      {"no run asked for", [] { return offerPayload(unaskedProof(kViewer, kPassword)); }, false},
      {"right password", [this] { return provenOffer(kViewer, kPassword); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own: the refusals of earlier ones would block the viewer.
    app->offerThrottle = std::make_shared<OfferThrottle>();
    const std::size_t launchesBefore = launchCount();
    const std::string offer = c.offer();
    const std::size_t sentBefore = settledCount();
    app->handleServiceOffer(kViewer, offer);
    EXPECT_EQ(launchCount() - launchesBefore, c.accepted ? 1u : 0u);
    if (!c.accepted) {
      EXPECT_EQ(nextErrorTo(kViewer, sentBefore)["reason"], "invalid_password");
    }
  }
  EXPECT_TRUE(log.contains("[Service] UDP offer servis widget'ina aktariliyor: VIEWER12"));
}

TEST_F(ServiceOfferFlowTest, AnAcceptedProofIsNotAcceptedAgain) {
  const std::string offer = provenOffer(kViewer, kPassword);
  app->handleServiceOffer(kViewer, offer);
  ASSERT_EQ(launchCount(), 1u);
  const std::size_t before = settledCount();
  app->handleServiceOffer(kViewer, offer);
  EXPECT_EQ(launchCount(), 1u) << "a replayed offer started a second widget";
  EXPECT_EQ(nextErrorTo(kViewer, before)["reason"], "invalid_password");
}

TEST_F(ServiceOfferFlowTest, AcceptedOfferStartsTheWidgetWithoutTheProof) {
  auto events = std::make_shared<testing::EventRecorder>();
  app->setUIContext(events);
  app->handleServiceOffer("viewer12", provenOffer(kViewer, kPassword, " TCP "));
  ASSERT_EQ(launchCount(), 1u);
  const std::string url = app->currentWidgetControlSocket();
  ASSERT_FALSE(url.empty()) << "the control server was started for the widget";
  const std::string forwarded =
      R"({"mode":" TCP ","description":{"type":"offer","sdp":"v=0\r\na=fingerprint:sha-256 0A:1B:2C\r\n"},"requireConsent":false})";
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
  EXPECT_FALSE(log.contains(kPassword));
  EXPECT_EQ(events->named("state:update").size(), 1u);
  EXPECT_EQ(app->pendingProofs->size(), 0u) << "the run was used";
}

TEST_F(ServiceOfferFlowTest, LaunchFailureLeavesTheStateInError) {
  {
    std::lock_guard lock(launchMu);
    launchFailure = "no graphical session";
  }
  app->handleServiceOffer(kViewer, provenOffer(kViewer, kPassword));
  const ConnectionState state = app->GetState();
  EXPECT_EQ(state.Status, "error");
  EXPECT_EQ(state.Error, "no graphical session");
  EXPECT_TRUE(log.contains("[Service] widget launch error: no graphical session"));
}

TEST_F(ServiceOfferFlowTest, RepeatedWrongPasswordsBlockThePeerUnchecked) {
  // The offer that asks for a run, then four wrong proofs, each against the share of the
  // refusal before it: five refusals.
  app->handleServiceOffer(kViewer, offerPayload(nullptr));
  std::string share = refusalShare(kViewer, 0);
  for (int i = 0; i < 4; ++i) {
    const std::size_t before = settledCount();
    app->handleServiceOffer(kViewer, offerProving(kViewer, "guess" + std::to_string(i), share));
    share = refusalShare(kViewer, before);
  }
  // Blocked now: even the right proof is refused, and not checked.
  app->handleServiceOffer(kViewer, offerProving(kViewer, kPassword, share));
  app->handleServiceOffer(kViewer, offerPayload(nullptr));
  const auto errors = sentErrors(7);
  ASSERT_EQ(errors.size(), 7u);
  EXPECT_EQ(errors[0]["reason"], "password_required");
  for (std::size_t i = 1; i < errors.size(); ++i)
    EXPECT_EQ(errors[i]["reason"], "invalid_password");
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_EQ(log.count("[Service] offer refused unchecked (too many wrong passwords): VIEWER12"),
            2u);
  // Another viewer is not affected.
  app->handleServiceOffer("OTHER123", provenOffer("OTHER123", kPassword));
  EXPECT_EQ(launchCount(), 1u);
}

TEST_F(ServiceOfferFlowTest, AFloodOfOffersWithoutAProofStartsNothingAndGetsFewAnswers) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    app->handleServiceOffer("FLOOD" + std::to_string(100 + i), offerPayload(nullptr));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(server.waitForReceived(10, 5s));
  // The burst of ten and five a second after it: far below the server's 50 a second, so
  // the service is never cut off for flooding it.
  const std::size_t answered = sentCount();
  EXPECT_LE(answered, 10 + static_cast<std::size_t>(5 * seconds) + 1) << seconds << " s";
  EXPECT_LT(answered, 300u);
  // Only an answered refusal starts a run (and reads the password for it).
  EXPECT_EQ(app->pendingProofs->size(), answered);
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_FALSE(pathExists(guessFile)) << "an offer without a proof is no guess at the password";

  // The flood blocks no one else: once the answers have room again, the owner gets in.
  std::this_thread::sleep_for(
      std::chrono::milliseconds(1000 / OfferThrottle::kRefusalsPerSecond + 50));
  app->handleServiceOffer("OWNER123", provenOffer("OWNER123", kPassword));
  EXPECT_EQ(launchCount(), 1u);
}

TEST_F(ServiceOfferFlowTest, FreshCodesAndARestartDoNotResetTheInstallationsGuessLimit) {
  // One wrong proof from each of eleven codes: no code reaches its own limit of five,
  // nor does anyone reach twenty a minute; the installation's ten free guesses are spent.
  for (int i = 0; i <= PasswordGuessLimit::kFreeGuesses; ++i) {
    const std::string code = "FRESH" + std::to_string(100 + i);
    app->handleServiceOffer(code, offerPayload(unaskedProof(code, "guess")));
  }
  // Only the installation's limit stands: the limits per code and per minute are new.
  // Each attempt is two offers: the one that asks for a run and the proof.
  app->offerThrottle = std::make_shared<OfferThrottle>();
  app->handleServiceOffer("OWNER123", provenOffer("OWNER123", kPassword));
  EXPECT_EQ(launchCount(), 0u) << "even the right password waits for the block to end";

  // A restarted service reads the count back.
  {
    std::lock_guard lock(app->mu);
    app->passwordGuessLimit = std::make_shared<PasswordGuessLimit>(guessFile);
  }
  app->offerThrottle = std::make_shared<OfferThrottle>();
  app->handleServiceOffer("OWNER123", provenOffer("OWNER123", kPassword));
  EXPECT_EQ(launchCount(), 0u);
  EXPECT_EQ(log.count("[Service] offer refused unchecked (too many wrong passwords): OWNER123"),
            4u);
}

TEST_F(ServiceOfferFlowTest, CandidatesBeforeTheWidgetWaitForItsFirstPoll) {
  app->handleServiceICECandidate("viewer12",
                                 R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 1 typ host"})");
  app->handleServiceICECandidate("VIEWER12",
                                 R"({"candidate":"candidate:2 1 udp 1 10.0.0.1 2 typ host"})");
  EXPECT_EQ(log.count("[Service] ICE bufferlandi (peer hazir degil): VIEWER12"), 2u);
  app->handleServiceOffer(kViewer, provenOffer(kViewer, kPassword));
  auto poll = pollWidgetIce(app->currentWidgetControlSocket(), kViewer);
  ASSERT_TRUE(poll.ok()) << poll.error();
  ASSERT_EQ(poll->candidates.size(), 2u);
  EXPECT_EQ(Json::parse(poll->candidates[0])["candidate"],
            "candidate:1 1 udp 1 10.0.0.1 1 typ host");
  EXPECT_FALSE(poll->offer);
  EXPECT_TRUE(pollWidgetIce(app->currentWidgetControlSocket(), kViewer)->candidates.empty());
}

TEST_F(ServiceOfferFlowTest, RelayOnlyOfferGoesToTheRunningWidget) {
  app->handleServiceOffer(kViewer, provenOffer(kViewer, kPassword));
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
  // The relay-only offer needs a proof of its own, as every offer does.
  const std::string relayOnly = provenOffer(kViewer, kPassword, "tcp");
  app->handleServiceOffer(kViewer, relayOnly);
  polling = false;
  widget.join();
  EXPECT_EQ(launchCount(), 1u) << "no second widget";
  ASSERT_TRUE(collected);
  auto offer = parseServiceOffer(*collected->offer);
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(offer->mode, "tcp");
  EXPECT_FALSE(decodeServiceOfferPayload(*collected->offer)->Proof.offered());
  EXPECT_TRUE(collected->candidates.empty()) << "candidates of the replaced connection are dropped";
  EXPECT_TRUE(log.contains("[Service] TCP fallback offer mevcut widget'a iletiliyor: VIEWER12"));

  // Nobody collects it: the service starts a new widget after all.
  app->handleServiceOffer(kViewer, provenOffer(kViewer, kPassword, "tcp"));
  EXPECT_EQ(launchCount(), 2u);
  EXPECT_TRUE(log.contains("[Service] TCP fallback widget signal error:"));
  // A second udp offer while connecting starts a second widget at once.
  app->handleServiceOffer(kViewer, provenOffer(kViewer, kPassword, "udp"));
  EXPECT_EQ(launchCount(), 3u);
}

}  // namespace
}  // namespace parlune
