#pragma once
// Per-connection and per-address limits.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace parlune::server {

// Open connections per source address. A slot is held for a connection's whole life.
class AddressLimiter {
 public:
  explicit AddressLimiter(unsigned maxPerAddress);

  class Slot {
   public:
    Slot() = default;
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept;
    ~Slot();
    // Whether the connection is within the limit (an over-limit one is answered and closed).
    bool admitted() const { return admitted_; }

   private:
    friend class AddressLimiter;
    std::shared_ptr<struct AddressCounts> counts_;
    std::string address_;
    bool admitted_ = false;
  };

  Slot acquire(const std::string& address);

 private:
  std::shared_ptr<struct AddressCounts> counts_;
};

// Messages per second of one connection: a token bucket holding one second's worth, so a
// client may send a burst (the ICE candidates of a new session) as long as its average holds.
// Used on its connection's executor only.
class MessageRateLimiter {
 public:
  explicit MessageRateLimiter(unsigned perSecond);
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  double perSecond_;
  double tokens_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace parlune::server
