#pragma once
// The limit on service password guesses for the whole installation. The per-code and
// per-minute limits of OfferThrottle live in memory and a viewer that reconnects gets a
// fresh device code, so they alone let a patient guesser try thousands of passwords a
// day. This limit counts every wrong password offered to this service, whoever sent it,
// and keeps its count in a root-only file beside the password so that a service restart
// does not reset it either.
//
// The first kFreeGuesses wrong passwords in a row cost nothing; each further one blocks
// every password check for kFirstBackoff, doubling up to kLongestBackoff. A right
// password, or kForgetAfter without a wrong one, clears the count. A block holds for the
// owner as well: the service cannot tell the owner from a guesser without checking the
// password, and a check during a block would let the guesser go on. The longest block is
// an hour, so an owner under attack waits at most that long.

#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/result.h"

namespace parlune {

class PasswordGuessLimit {
 public:
  // Wall-clock time: the count outlives the process, and with it the steady clock.
  using Clock = std::chrono::system_clock;

  static constexpr int kFreeGuesses = 10;
  static constexpr std::chrono::seconds kFirstBackoff{30};
  static constexpr std::chrono::seconds kLongestBackoff{3600};
  static constexpr std::chrono::hours kForgetAfter{24};

  // Reads the count from stateFile; a missing file is a clean count. A file that cannot
  // be read is logged and taken as a count with no free guess left, so damage to the
  // file never buys a guesser a fresh allowance.
  explicit PasswordGuessLimit(std::filesystem::path stateFile);

  // Whether password checks are refused at `now`.
  bool blocked(Clock::time_point now);
  // A wrong password; the new count is written before this returns.
  Status recordWrongGuess(Clock::time_point now);
  // The right password: the count is cleared (and the file with it).
  Status recordRightGuess();

 private:
  Status saveLocked() const;

  const std::filesystem::path stateFile_;
  std::mutex mu_;
  int wrongGuesses_ = 0;              // guarded by mu_: in a row, since the last clearing
  Clock::time_point lastWrong_{};     // guarded by mu_
  Clock::time_point blockedUntil_{};  // guarded by mu_
};

// The state file of the service's limit: beside the service password.
Result<std::filesystem::path> passwordGuessStatePath();

}  // namespace parlune
