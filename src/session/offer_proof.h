#pragma once
// The viewer's proof that it knows the service password, made without the password (or
// anything a guess could be tested against offline) passing through the signaling server.
//
// The host refuses an offer without a proof and sends, with the refusal, the share of a
// fresh SPAKE2 run (identity/spake2.h) in which it is B. The viewer asks its user for the
// password, runs as A against that share and offers again with its own share and
// confirmation A. The confirmations cover the DTLS fingerprints of the offer's session
// description, so a proof holds only for the offer it came with: a relay that keeps the
// proof but swaps the description (to put itself in the middle of the peer connection)
// is refused. Both programs (this one and frontend/src/session/offerProof.ts) compute the
// same salt, identities and fingerprint text.
//
// Wire form, in the error that refuses an offer:
//   {"reason": "password_required" | "invalid_password", "spake2": {"share": base64 B}}
// and in the offer that answers it:
//   {"mode", "description", "requireConsent", "spake2": {"share": base64 A, "confirm": base64}}

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "identity/spake2.h"

namespace parlune {

// The salt of the password scalar: it names the host whose password it is, so a table of
// scalars computed for one host's guesses serves no other. The code in its canonical form.
std::string offerPasswordSalt(std::string_view hostCode);

// The DTLS fingerprints of a session description ("a=fingerprint:" lines) as the text bound
// into the confirmations: one "<hash function, lower case> <digest, upper case>" per line,
// sorted, without repeats (a description repeats the same one in every media section).
// Empty when the description names none.
std::string offerFingerprints(std::string_view sdp);

// The proof an offer carries, as the base64 texts it came with.
struct OfferProof {
  std::string share;    // A's share
  std::string confirm;  // A's confirmation

  // An offer with neither member offers no proof; one with a member missing offers a proof
  // that fails.
  bool offered() const { return !share.empty() || !confirm.empty(); }
};

// The host's runs that wait for a viewer's proof: at most one per viewer (a newer refusal
// replaces the earlier run), each used once and only for kLifetime, and at most kMaxRuns in
// all, so a flood of refused offers from fresh codes cannot make the table grow. Own lock.
class PendingProofRuns {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::minutes kLifetime{2};
  static constexpr std::size_t kMaxRuns = 256;

  // Starts a run as B for the viewer `viewerCode` against the host `hostCode` with the
  // password scalar `w`, and returns its share (raw bytes) for the refusal. Expired runs go
  // first; when the table is still full, the oldest makes way.
  Result<std::string> start(const std::string& viewerCode, std::string_view w,
                            const std::string& hostCode, Clock::time_point now);

  // Whether the proof matches the viewer's pending run and the description it came with.
  // The run is used up whatever the outcome; no run, an expired one, a share that is no
  // point, unreadable base64 or a description without fingerprints are all a failed proof.
  bool accepts(const std::string& viewerCode, const OfferProof& proof, std::string_view sdp,
               Clock::time_point now);

  std::size_t size();

 private:
  struct Run {
    Spake2 spake;
    Clock::time_point started;
  };
  void dropExpired(Clock::time_point now);  // with mu_ held

  std::mutex mu_;
  std::map<std::string, Run> runs_;  // by viewer code; guarded by mu_
};

}  // namespace parlune
