#pragma once
// The signaling hub: assigns each connection the code it is reachable under and passes
// messages between codes, through the presence bus when several instances share the work.
//
// Codes: a connection that proved it holds a device key (it signed this connection's
// challenge) gets the code derived from that public key, unless it claimed another code or
// a live connection of another key holds it; a newer connection with the same key takes the
// code over and the older one is closed. Every other connection gets a fresh, free code
// from the same alphabet.
//
// Floods: each code may receive so many messages and bytes per second from all senders
// together; a local sender over that budget is closed, so that others' volume never fills
// the receiver's send queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection_limits.h"
#include "envelope.h"
#include "peer.h"
#include "presence_bus.h"

namespace parlune::server {

struct JoinRequest {
  std::string provenKey;    // a raw public key whose proof verified; empty without one
  std::string claimedCode;  // sanitised; may be empty
};

inline constexpr const char* kReplacedReason = "replaced by a newer connection of this installation";

class SignalingHub {
 public:
  SignalingHub() = default;
  SignalingHub(const SignalingHub&) = delete;
  SignalingHub& operator=(const SignalingHub&) = delete;

  // Set once before the first connection; without it this instance is alone.
  void setBus(PresenceBus* bus) { bus_ = bus; }
  // Set once before the first connection; 0 turns a limit off.
  void setTargetLimits(unsigned messagesPerSecond, std::size_t bytesPerSecond) {
    targetMessagesPerSecond_ = messagesPerSecond;
    targetBytesPerSecond_ = bytesPerSecond;
  }

  // Finds the peer's code and then admits or dismisses it (maybe later, on the bus thread).
  void join(const std::shared_ptr<Peer>& peer, const JoinRequest& request);
  // Gives up the peer's code (idempotent); called when its connection ends.
  void leave(Peer& peer);
  // Passes one message of the peer on to its addressee.
  void route(Peer& from, const Envelope& envelope);

  // Arrivals from the bus.
  void deliverLocal(const std::string& toCode, const std::string& fromCode,
                    std::shared_ptr<const std::string> message);
  void peerNotFound(const std::string& fromCode, const std::string& toCode);
  void evictLocal(const std::string& code, std::uint64_t connectionID, const std::string& reason);

  struct LocalCode {
    std::string code;
    std::uint64_t connectionID = 0;
    std::string installTag;
  };
  // Codes held here (for the bus's refresh of its registry).
  std::vector<LocalCode> localCodes() const;
  // Closes every connection (shutdown).
  void dismissAll(const std::string& reason);

  // A fresh code: eight characters from the device-code alphabet, uniformly random.
  static std::string randomCode();
  // The installation's tag kept beside its code: a digest of its whole public key, so that
  // another key whose code happens to be the same is not taken for the same installation.
  static std::string installTag(const std::string& publicKey);
  // The close reason of a sender over a code's budget.
  static std::string targetFloodReason(const std::string& code);

 private:
  struct Entry {
    std::weak_ptr<Peer> peer;
    std::uint64_t connectionID = 0;
    std::string installTag;
    TargetBudget budget;  // what the code may still receive
  };
  Entry makeEntry(const std::shared_ptr<Peer>& peer) const;
  // The local holder of a code when the message fits its budget; nullptr (and *overBudget
  // set) when it does not; nullptr when nobody here holds it.
  std::shared_ptr<Peer> localTarget(const std::string& code, std::size_t bytes, bool* overBudget);

  void joinAlone(const std::shared_ptr<Peer>& peer, const std::string& preferred);
  void joinThroughBus(const std::shared_ptr<Peer>& peer, const std::string& preferred);

  PresenceBus* bus_ = nullptr;
  unsigned targetMessagesPerSecond_ = 0;
  std::size_t targetBytesPerSecond_ = 0;
  std::atomic<std::uint64_t> nextConnectionID_{1};
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> codes_;  // guarded by mu_
};

}  // namespace parlune::server
