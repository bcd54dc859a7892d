/*
 * Limits password guessing with one failure tally per peer and one shared by everyone, and
 * separately limits how often refusals are answered. Both tallies follow the same window and
 * back-off rules, and blocked() consults both. Callers supply the time, and the public methods
 * take the mutex that the private helpers rely on.
 */
#include "session/offer_throttle.h"

#include <algorithm>

namespace parlune {

void OfferThrottle::expire(Tally& tally, Clock::time_point now) {
  while (!tally.failures.empty() && now - tally.failures.front() >= kWindow) {
    tally.failures.pop_front();
  }
  if (tally.lastFailure != Clock::time_point{} && now - tally.lastFailure >= kForgetAfter) {
    tally.nextBackoff = kFirstBackoff;
  }
}

void OfferThrottle::countFailure(Tally& tally, int limit, Clock::time_point now) {
  expire(tally, now);
  tally.failures.push_back(now);
  tally.lastFailure = now;
  // Failures during a block are stored but do not lengthen it. Those still inside the window count
  // once it ends.
  if (static_cast<int>(tally.failures.size()) < limit || now < tally.blockedUntil) return;
  tally.blockedUntil = now + tally.nextBackoff;
  // Successive blocks last 30, 60, 120 seconds and so on.
  tally.nextBackoff *= 2;
  // The failures that led here are paid for; the next back-off needs a new series.
  tally.failures.clear();
}

void OfferThrottle::forgetQuietPeers(Clock::time_point now) {
  // Peer codes come from outside: the table must not grow with every code ever tried.
  std::erase_if(peers_, [now](const auto& entry) {
    const Tally& tally = entry.second;
    // Both tests matter: the eighth back-off is 3840 seconds, longer than the quiet hour, and must
    // not be forgotten early.
    return now >= tally.blockedUntil && now - tally.lastFailure >= kForgetAfter;
  });
}

bool OfferThrottle::blocked(const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (now < everyone_.blockedUntil) return true;
  // find() rather than [] keeps a mere query from adding an entry.
  const auto found = peers_.find(peer);
  return found != peers_.end() && now < found->second.blockedUntil;
}

void OfferThrottle::recordFailure(const std::string& peer, Clock::time_point now, Refused what) {
  std::lock_guard lock(mu_);
  forgetQuietPeers(now);
  countFailure(peers_[peer], kPeerLimit, now);
  if (what == Refused::WrongPassword) countFailure(everyone_, kGlobalLimit, now);
}

void OfferThrottle::recordSuccess(const std::string& peer) {
  std::lock_guard lock(mu_);
  peers_.erase(peer);
}

bool OfferThrottle::mayAnswerRefusal(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (refusalsCountedAt_ == Clock::time_point{}) refusalsCountedAt_ = now;
  if (now > refusalsCountedAt_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - refusalsCountedAt_);
    // Only whole milliseconds are taken, so no time is lost between calls.
    refusalsCountedAt_ += elapsed;
    // Milliseconds times answers per second gives thousandths of an answer: 200 ms * 5 = 1000, one
    // answer.
    refusalMilliTokens_ =
        std::min(kRefusalBurst * 1000, refusalMilliTokens_ + elapsed.count() * kRefusalsPerSecond);
  }
  if (refusalMilliTokens_ < 1000) return false;
  refusalMilliTokens_ -= 1000;
  return true;
}

}  // namespace parlune
