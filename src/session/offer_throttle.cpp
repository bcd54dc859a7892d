#include "session/offer_throttle.h"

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
  if (static_cast<int>(tally.failures.size()) < limit || now < tally.blockedUntil) return;
  tally.blockedUntil = now + tally.nextBackoff;
  tally.nextBackoff *= 2;
  // The failures that led here are paid for; the next back-off needs a new series.
  tally.failures.clear();
}

void OfferThrottle::forgetQuietPeers(Clock::time_point now) {
  // Peer codes come from outside: the table must not grow with every code ever tried.
  std::erase_if(peers_, [now](const auto& entry) {
    const Tally& tally = entry.second;
    return now >= tally.blockedUntil && now - tally.lastFailure >= kForgetAfter;
  });
}

bool OfferThrottle::blocked(const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (now < everyone_.blockedUntil) return true;
  const auto found = peers_.find(peer);
  return found != peers_.end() && now < found->second.blockedUntil;
}

void OfferThrottle::recordFailure(const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mu_);
  forgetQuietPeers(now);
  countFailure(peers_[peer], kPeerLimit, now);
  countFailure(everyone_, kGlobalLimit, now);
}

void OfferThrottle::recordSuccess(const std::string& peer) {
  std::lock_guard lock(mu_);
  peers_.erase(peer);
}

}  // namespace parlune
