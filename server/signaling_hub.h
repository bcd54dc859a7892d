#pragma once
// The signaling hub: assigns each connection the code it is reachable under and passes
// messages between codes, through the presence bus when several instances share the work.
//
// Codes: a connection whose claimed id is the code derived from its install_id gets that
// code, unless a live connection of another installation holds it; a newer connection of
// the same installation takes the code over and the older one is closed. Every other
// connection gets a fresh, free code from the same alphabet.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "envelope.h"
#include "peer.h"
#include "presence_bus.h"

namespace parlune::server {

struct JoinRequest {
  std::string installID;    // sanitised; may be empty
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
  // The installation's tag kept beside its code (a digest, so the registry holds no install ID).
  static std::string installTag(const std::string& installID);

 private:
  struct Entry {
    std::weak_ptr<Peer> peer;
    std::uint64_t connectionID = 0;
    std::string installTag;
  };

  void joinAlone(const std::shared_ptr<Peer>& peer, const std::string& preferred);
  void joinThroughBus(const std::shared_ptr<Peer>& peer, const std::string& preferred);

  PresenceBus* bus_ = nullptr;
  std::atomic<std::uint64_t> nextConnectionID_{1};
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> codes_;  // guarded by mu_
};

}  // namespace parlune::server
