#pragma once
// Per-connection and per-address limits.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace parlune::server {

// Open connections per source address and in all. A slot is held for a connection's whole
// life. The total stays below the process's descriptor limit, so that an over-limit
// connection can still be accepted and answered instead of waiting unaccepted.
class AddressLimiter {
 public:
  // maxTotal 0: no total limit.
  explicit AddressLimiter(unsigned maxPerAddress, unsigned maxTotal = 0);

  enum class Refusal { None, TooManyFromAddress, ServerFull };

  class Slot {
   public:
    Slot() = default;
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept;
    ~Slot();
    // Whether the connection is within the limit (an over-limit one is answered and closed).
    bool admitted() const { return refusal_ == Refusal::None; }
    Refusal refusal() const { return refusal_; }
    // The answer to an over-limit connection.
    const char* refusalText() const;

   private:
    friend class AddressLimiter;
    std::shared_ptr<struct AddressCounts> counts_;
    std::string address_;
    Refusal refusal_ = Refusal::TooManyFromAddress;
  };

  Slot acquire(const std::string& address);

 private:
  std::shared_ptr<struct AddressCounts> counts_;
};

// A rate as a token bucket holding one second's worth, so a burst (the ICE candidates of a
// new session) passes as long as the average holds: messages per second of one connection
// (cost 1 each), or bytes per second to one code. 0 per second: no limit. Not thread-safe:
// each user keeps it under its own executor or lock.
class MessageRateLimiter {
 public:
  explicit MessageRateLimiter(double perSecond);
  bool allow(std::chrono::steady_clock::time_point now, double cost = 1.0);

 private:
  double perSecond_;
  double tokens_;
  std::chrono::steady_clock::time_point last_{};
};

// What one code may receive from all senders together, so that many senders cannot fill a
// receiver's send queue: messages and bytes per second.
class TargetBudget {
 public:
  TargetBudget(unsigned messagesPerSecond, std::size_t bytesPerSecond)
      : messages_(messagesPerSecond), bytes_(static_cast<double>(bytesPerSecond)) {}
  bool allow(std::chrono::steady_clock::time_point now, std::size_t bytes) {
    // Both are checked before either is charged only when both allow: a refused message
    // costs nothing.
    MessageRateLimiter messages = messages_;
    MessageRateLimiter byteBucket = bytes_;
    if (!messages.allow(now) || !byteBucket.allow(now, static_cast<double>(bytes))) return false;
    messages_ = messages;
    bytes_ = byteBucket;
    return true;
  }

 private:
  MessageRateLimiter messages_;
  MessageRateLimiter bytes_;
};

}  // namespace parlune::server
