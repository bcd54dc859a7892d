#include "connection_limits.h"

#include <algorithm>

namespace parlune::server {

struct AddressCounts {
  unsigned maxPerAddress = 0;
  std::mutex mu;
  std::unordered_map<std::string, unsigned> open;  // guarded by mu
};

AddressLimiter::AddressLimiter(unsigned maxPerAddress) : counts_(std::make_shared<AddressCounts>()) {
  counts_->maxPerAddress = maxPerAddress;
}

AddressLimiter::Slot AddressLimiter::acquire(const std::string& address) {
  Slot slot;
  slot.counts_ = counts_;
  slot.address_ = address;
  std::lock_guard lock(counts_->mu);
  unsigned& open = counts_->open[address];
  ++open;
  slot.admitted_ = counts_->maxPerAddress == 0 || open <= counts_->maxPerAddress;
  return slot;
}

AddressLimiter::Slot& AddressLimiter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    Slot old(std::move(*this));
    counts_ = std::move(other.counts_);
    address_ = std::move(other.address_);
    admitted_ = other.admitted_;
  }
  return *this;
}

AddressLimiter::Slot::~Slot() {
  if (!counts_) return;
  std::lock_guard lock(counts_->mu);
  auto it = counts_->open.find(address_);
  if (it != counts_->open.end() && --it->second == 0) counts_->open.erase(it);
}

MessageRateLimiter::MessageRateLimiter(unsigned perSecond)
    : perSecond_(perSecond), tokens_(perSecond) {}

bool MessageRateLimiter::allow(std::chrono::steady_clock::time_point now) {
  if (perSecond_ <= 0) return true;
  if (last_ != std::chrono::steady_clock::time_point{}) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(perSecond_, tokens_ + elapsed * perSecond_);
  }
  last_ = now;
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

}  // namespace parlune::server
