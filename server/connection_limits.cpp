/*
 * Counts open connections per address and in total, and meters messages with a token bucket.
 * Acquiring counts a connection and returns a slot, whose destruction takes the count off again.
 * Limiter and slots share ownership of the counts, so a slot may outlive its limiter.
 */
#include "connection_limits.h"

#include <algorithm>

namespace parlune::server {

struct AddressCounts {
  unsigned maxPerAddress = 0;
  unsigned maxTotal = 0;
  std::mutex mu;
  std::unordered_map<std::string, unsigned> open;  // guarded by mu
  unsigned total = 0;                              // guarded by mu
};

AddressLimiter::AddressLimiter(unsigned maxPerAddress, unsigned maxTotal)
    : counts_(std::make_shared<AddressCounts>()) {
  counts_->maxPerAddress = maxPerAddress;
  counts_->maxTotal = maxTotal;
}

const char* AddressLimiter::Slot::refusalText() const {
  switch (refusal_) {
    case Refusal::None:
      return "";
    case Refusal::TooManyFromAddress:
      return "too many connections from this address";
    case Refusal::ServerFull:
      return "server full: too many connections";
  }
  return "";
}

AddressLimiter::Slot AddressLimiter::acquire(const std::string& address) {
  Slot slot;
  slot.counts_ = counts_;
  slot.address_ = address;
  std::lock_guard lock(counts_->mu);
  unsigned& open = counts_->open[address];
  // Counted before the check, so a refused connection also counts until its slot is destroyed:
  // with maxPerAddress 2, a third makes open 3 and is refused.
  ++open;
  ++counts_->total;
  if (counts_->maxTotal != 0 && counts_->total > counts_->maxTotal) {
    slot.refusal_ = Refusal::ServerFull;
  } else if (counts_->maxPerAddress != 0 && open > counts_->maxPerAddress) {
    slot.refusal_ = Refusal::TooManyFromAddress;
  } else {
    slot.refusal_ = Refusal::None;
  }
  return slot;
}

AddressLimiter::Slot& AddressLimiter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // Releases the connection held so far when this block ends; other is left with null counts_,
    // so its destructor releases nothing.
    Slot old(std::move(*this));
    counts_ = std::move(other.counts_);
    address_ = std::move(other.address_);
    refusal_ = other.refusal_;
  }
  return *this;
}

AddressLimiter::Slot::~Slot() {
  if (!counts_) return;
  std::lock_guard lock(counts_->mu);
  --counts_->total;
  auto it = counts_->open.find(address_);
  // Dropping zero entries keeps the map from growing with every address ever seen.
  if (it != counts_->open.end() && --it->second == 0) counts_->open.erase(it);
}

MessageRateLimiter::MessageRateLimiter(double perSecond) : perSecond_(perSecond), tokens_(perSecond) {}

bool MessageRateLimiter::allow(std::chrono::steady_clock::time_point now, double cost) {
  if (perSecond_ <= 0) return true;
  if (last_ != std::chrono::steady_clock::time_point{}) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    // At 10 per second, 3 tokens become 8 after half a second, and 10, the cap, after two.
    tokens_ = std::min(perSecond_, tokens_ + elapsed * perSecond_);
  }
  last_ = now;
  if (tokens_ < cost) return false;
  tokens_ -= cost;
  return true;
}

}  // namespace parlune::server
