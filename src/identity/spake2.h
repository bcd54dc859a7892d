#pragma once
// SPAKE2 over P-256 with SHA-256, HKDF and HMAC (the SPAKE2-P256-SHA256-HKDF-HMAC suite of
// RFC 9382): two parties that share a password derive a strong shared key and confirm it to
// each other, while someone who sees or relays their messages learns nothing that lets them
// test password guesses offline. A party that runs the exchange without the password gets
// one guess per run, which the other party sees fail.
//
// Byte strings are std::string, as elsewhere in the program. Shares are uncompressed points
// (65 bytes); the shared key is 16 bytes, each confirmation 32.

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

enum class Spake2Role { A, B };

struct Spake2Keys {
  std::string sharedKey;      // Ke: for keys of what follows the exchange
  std::string confirmationA;  // the MAC A sends: B accepts A only when it matches
  std::string confirmationB;  // the MAC B sends: A accepts B only when it matches
};

class Spake2 {
 public:
  // One side of a run, with a fresh random scalar. `w` is the password scalar
  // (spake2PasswordScalar); idA and idB name the two parties and go into the transcript.
  static Result<Spake2> start(Spake2Role role, std::string_view w, std::string idA,
                              std::string idB);
  // The same with the scalar given: for known-answer tests only.
  static Result<Spake2> startWithScalar(Spake2Role role, std::string_view w, std::string idA,
                                        std::string idB, std::string_view scalar);

  // This side's share, sent to the other side.
  const std::string& share() const { return share_; }

  // The keys from the other side's share. `aad` is bound into both confirmations: two
  // parties whose aad differ (for example, who saw different DTLS fingerprints) compute
  // different confirmations and refuse each other. A share that is no point of the curve,
  // or that makes the shared point the identity, is an error.
  Result<Spake2Keys> finish(std::string_view peerShare, std::string_view aad) const;

 private:
  Spake2(Spake2Role role, std::string w, std::string idA, std::string idB, std::string scalar,
         std::string share)
      : role_(role),
        w_(std::move(w)),
        idA_(std::move(idA)),
        idB_(std::move(idB)),
        scalar_(std::move(scalar)),
        share_(std::move(share)) {}

  Spake2Role role_;
  std::string w_;  // 32 bytes, big-endian, reduced modulo the group order
  std::string idA_;
  std::string idB_;
  std::string scalar_;  // 32 bytes, big-endian: x for A, y for B
  std::string share_;
};

// The password scalar: PBKDF2-HMAC-SHA256 of the password over `salt` (kSpake2Iterations
// rounds, 64 bytes), reduced modulo the order of P-256, as 32 big-endian bytes. The salt
// names what the password protects, so one computed table serves no other installation.
inline constexpr int kSpake2Iterations = 20000;
Result<std::string> spake2PasswordScalar(std::string_view password, std::string_view salt);

// Equal in a time that does not depend on where the texts differ (lengths may show).
bool spake2ConfirmationMatches(std::string_view expected, std::string_view offered);

}  // namespace parlune
