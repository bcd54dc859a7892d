// The host's check of a viewer's password proof: the text both programs bind into the
// confirmations, which proofs a pending run accepts (once, in time, for its viewer and the
// description the proof came with), and the bound on the table of pending runs.

#include "session/offer_proof.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/json.h"
#include "identity/local_crypto.h"
#include "session/service_offer.h"
#include "support/offer_prover.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using Clock = PendingProofRuns::Clock;

constexpr const char* kHost = "SERVICE1";
constexpr const char* kViewer = "VIEWER12";
constexpr const char* kPassword = "doğru-parola";

// Two descriptions as a browser writes them: the same fingerprint in every media section.
const std::string kSdp =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=fingerprint:sha-256 ab:cd:EF:01\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"
    "a=fingerprint:sha-256 AB:CD:EF:01\r\n";
const std::string kOtherSdp =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=fingerprint:sha-256 12:34:56:78\r\n";

TEST(OfferProof, FingerprintTextIsTheOneBothProgramsBind) {
  struct Case {
    const char* name;
    std::string sdp;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"repeated in each section, case differs", kSdp, "sha-256 AB:CD:EF:01"},
      // The same description is checked by frontend/src/session/offerProof.test.ts.
      {"two, sorted, blanks and line ends of either kind",
       "v=0\na=fingerprint:SHA-256  ff:00 \r\na=fingerprint:sha-1\t0a:0b\r\n",
       "sha-1 0A:0B\nsha-256 FF:00"},
      {"none", "v=0\r\nm=audio 9 RTP/AVP 0\r\n", ""},
      {"a value without its digest is left out", "a=fingerprint:sha-256\r\n", ""},
      {"only at the start of a line", "a=x a=fingerprint:sha-256 AA\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(offerFingerprints(c.sdp), c.text) << c.name;
  EXPECT_EQ(offerPasswordSalt(" service-1 "), "parlune unattended password:SERVICE1");
}

TEST(OfferProof, TheConfirmationIsTheOneThePageComputesForTheSameRun) {
  // The same values are checked by frontend/src/session/offerProof.test.ts.
  const std::string w = spake2PasswordScalar("gözetimsiz-e2e", offerPasswordSalt(kHost)).value();
  auto a = Spake2::startWithScalar(Spake2Role::A, w, kViewer, kHost, std::string(32, '\x11'));
  auto b = Spake2::startWithScalar(Spake2Role::B, w, kViewer, kHost, std::string(32, '\x22'));
  ASSERT_TRUE(a.ok() && b.ok());
  auto keys = a->finish(b->share(), offerFingerprints(kSdp));
  ASSERT_TRUE(keys.ok()) << keys.error();
  std::string hex;
  for (unsigned char byte : keys->confirmationA) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 0xf];
  }
  EXPECT_EQ(hex, "81930c68812414933cf52a636401edc5ae88684c409482735cc3a02e52bc2fe7");
}

// One offer's way through the host's check, from the refusal that started the run.
struct ProofCase {
  const char* name;
  std::string viewerPassword = kPassword;  // what the viewer's user typed
  std::string provedSdp = kSdp;            // what the viewer's proof covers
  std::string offeredSdp = kSdp;           // what the offer carries
  std::string provedBy = kViewer;          // the code the viewer proves as
  std::string sentBy = kViewer;            // the code the server stamps on the offer
  bool runStarted = true;
  int earlierChecks = 0;  // the same offer checked before (a replay)
  std::chrono::seconds later{0};
  // Changes to the offer's JSON after the proof was made.
  std::function<void(Json& offer)> tamper = nullptr;
  bool accepted = false;
};

TEST(OfferProof, APendingRunAcceptsOnlyTheRightProofForItsOfferOnce) {
  const std::vector<ProofCase> cases = {
      {.name = "right password", .accepted = true},
      {.name = "wrong password", .viewerPassword = "yanlis-parola"},
      {.name = "proof made for another description", .provedSdp = kOtherSdp},
      {.name = "offer without a fingerprint", .provedSdp = "v=0\r\n", .offeredSdp = "v=0\r\n"},
      {.name = "proof of another viewer", .provedBy = "OTHER123"},
      {.name = "replayed after it was accepted", .earlierChecks = 1},
      {.name = "expired run", .later = PendingProofRuns::kLifetime + 1s},
      {.name = "within the run's time",
       .later = PendingProofRuns::kLifetime - 1s,
       .accepted = true},
      {.name = "no run", .runStarted = false},
      {.name = "clear password only",
       .tamper =
           [](Json& offer) {
             offer.erase("spake2");
             offer["password"] = kPassword;
           }},
      {.name = "clear password beside a wrong proof",
       .viewerPassword = "yanlis-parola",
       .tamper = [](Json& offer) { offer["password"] = kPassword; }},
      {.name = "confirmation cut short",
       .tamper = [](Json& offer) { offer["spake2"]["confirm"] = "AAAA"; }},
      {.name = "share that is no point",
       .tamper =
           [](Json& offer) { offer["spake2"]["share"] = base64Encode(std::string(65, '\1')); }},
      {.name = "share that is no base64",
       .tamper = [](Json& offer) { offer["spake2"]["share"] = "not base64!"; }},
      {.name = "share without a confirmation",
       .tamper = [](Json& offer) { offer["spake2"].erase("confirm"); }},
  };
  const std::string w = spake2PasswordScalar(kPassword, offerPasswordSalt(kHost)).value();
  for (const ProofCase& c : cases) {
    SCOPED_TRACE(c.name);
    PendingProofRuns runs;
    const Clock::time_point start = Clock::now();
    // The refusal's run is the host's, for the code the server named; without one, the
    // viewer proves against a share this host no longer remembers.
    PendingProofRuns forgotten;
    auto share = (c.runStarted ? runs : forgotten).start(c.sentBy, w, kHost, start);
    ASSERT_TRUE(share.ok()) << share.error();
    const std::string hostShare = base64Encode(share.value());
    auto proof = testing::proveOffer(c.viewerPassword, c.provedBy, kHost, hostShare, c.provedSdp);
    ASSERT_TRUE(proof.ok()) << proof.error();
    Json offer{{"mode", "udp"},
               {"description", {{"type", "offer"}, {"sdp", c.offeredSdp}}},
               {"requireConsent", false},
               {"spake2", proof.value()}};
    if (c.tamper) c.tamper(offer);
    auto payload = decodeServiceOfferPayload(offer.dump());
    ASSERT_TRUE(payload.ok()) << payload.error();
    for (int i = 0; i < c.earlierChecks; ++i) {
      runs.accepts(c.sentBy, payload->Proof, payload->Description.sdp, start);
    }
    EXPECT_EQ(runs.accepts(c.sentBy, payload->Proof, payload->Description.sdp, start + c.later),
              c.accepted);
    EXPECT_EQ(runs.size(), 0u) << "the run is used up either way";
  }
}

OfferProof proofOf(const Json& spake2) {
  return {spake2.value("share", ""), spake2.value("confirm", "")};
}

TEST(OfferProof, ARefusedRunCannotBeRetriedWithTheRightPassword) {
  const std::string w = spake2PasswordScalar(kPassword, offerPasswordSalt(kHost)).value();
  PendingProofRuns runs;
  const auto now = Clock::now();
  const std::string share = base64Encode(runs.start(kViewer, w, kHost, now).value());
  const Json wrong = testing::proveOffer("yanlis-parola", kViewer, kHost, share, kSdp).value();
  const Json right = testing::proveOffer(kPassword, kViewer, kHost, share, kSdp).value();
  EXPECT_FALSE(runs.accepts(kViewer, proofOf(wrong), kSdp, now));
  EXPECT_FALSE(runs.accepts(kViewer, proofOf(right), kSdp, now)) << "one guess per run";
}

TEST(OfferProof, AFloodOfRefusalsKeepsTheTableOfRunsBounded) {
  const std::string w = spake2PasswordScalar(kPassword, offerPasswordSalt(kHost)).value();
  PendingProofRuns runs;
  const auto start = Clock::now();
  // One viewer refused again and again holds one run.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(runs.start(kViewer, w, kHost, start).ok());
  EXPECT_EQ(runs.size(), 1u);
  // Fresh codes: the table stops at its bound, the oldest runs making way.
  const std::size_t flood = PendingProofRuns::kMaxRuns * 3;
  std::string lastShare;
  for (std::size_t i = 0; i < flood; ++i) {
    auto share = runs.start("FLOOD" + std::to_string(1000 + i), w, kHost,
                            start + std::chrono::milliseconds(i + 1));
    ASSERT_TRUE(share.ok());
    lastShare = base64Encode(share.value());
    ASSERT_LE(runs.size(), PendingProofRuns::kMaxRuns);
  }
  EXPECT_EQ(runs.size(), PendingProofRuns::kMaxRuns);
  const std::string newest = "FLOOD" + std::to_string(1000 + flood - 1);
  const Json proof = testing::proveOffer(kPassword, newest, kHost, lastShare, kSdp).value();
  EXPECT_TRUE(runs.accepts(newest, proofOf(proof), kSdp, start + 1s));
  // Once they have expired, the next refusal clears them all away.
  ASSERT_TRUE(runs.start(kViewer, w, kHost, start + PendingProofRuns::kLifetime + 1h).ok());
  EXPECT_EQ(runs.size(), 1u);
}

}  // namespace
}  // namespace parlune
