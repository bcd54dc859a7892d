#pragma once
// Guessing protection for the service password, which any viewer on the signaling server
// may try: after 5 refused offers (a wrong password or none) from one peer code within a
// minute, or 20 wrong passwords from anyone, offers are refused without looking at the password for
// a back-off that starts at 30 seconds and doubles each time the limit is reached again (a right
// password from that peer, or a quiet hour, starts it again at 30 seconds). Refusals are answered
// at a bounded rate: a flood of refused offers must not make the service exceed the signaling
// server's message limit (50 a second per connection), which would cut the service off.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace parlune {

class OfferThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kPeerLimit = 5;
  static constexpr int kGlobalLimit = 20;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kFirstBackoff{30};
  static constexpr std::chrono::hours kForgetAfter{1};

  // Whether an offer from this peer is refused unchecked at `now`.
  bool blocked(const std::string& peer, Clock::time_point now);
  // A refused offer from this peer. Only a wrong password counts for everyone: an offer
  // without one is no guess, and every viewer starts with one, so a stranger's flood of
  // them must not hold off the owner (it blocks the stranger's own code only).
  enum class Refused { WrongPassword, NoPassword };
  void recordFailure(const std::string& peer, Clock::time_point now,
                     Refused what = Refused::WrongPassword);
  // The right password: the peer's history is forgotten.
  void recordSuccess(const std::string& peer);
  // Whether a refusal may be answered at `now`; the rest are dropped without an answer.
  // A token bucket: a burst of kRefusalBurst, then kRefusalsPerSecond.
  bool mayAnswerRefusal(Clock::time_point now);

  static constexpr std::int64_t kRefusalBurst = 10;
  static constexpr std::int64_t kRefusalsPerSecond = 5;

 private:
  struct Tally {
    std::deque<Clock::time_point> failures;  // within the window, oldest first
    Clock::time_point blockedUntil{};
    std::chrono::seconds nextBackoff = kFirstBackoff;
    Clock::time_point lastFailure{};
  };
  static void expire(Tally& tally, Clock::time_point now);
  static void countFailure(Tally& tally, int limit, Clock::time_point now);
  void forgetQuietPeers(Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Tally> peers_;  // guarded by mu_
  Tally everyone_;                      // guarded by mu_
  // In thousandths of an answer, so that the refill is exact whole-number arithmetic.
  std::int64_t refusalMilliTokens_ = kRefusalBurst * 1000;  // guarded by mu_
  Clock::time_point refusalsCountedAt_{};                   // guarded by mu_
};

}  // namespace parlune
