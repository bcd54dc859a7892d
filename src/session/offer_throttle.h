#pragma once
// Guessing protection for the service password, which any viewer on the signaling server
// may try: after 5 wrong passwords from one peer code within a minute, or 20 from anyone,
// offers are refused without looking at the password for a back-off that starts at 30
// seconds and doubles each time the limit is reached again (a right password from that
// peer, or a quiet hour, starts it again at 30 seconds).

#include <chrono>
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
  // A wrong password from this peer.
  void recordFailure(const std::string& peer, Clock::time_point now);
  // The right password: the peer's history is forgotten.
  void recordSuccess(const std::string& peer);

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
};

}  // namespace parlune
