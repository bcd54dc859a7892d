#include "signaling_hub.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "identity/device_code.h"
#include "identity/device_proof.h"
#include "server_log.h"

namespace parlune::server {

std::string SignalingHub::randomCode() {
  unsigned char bytes[kDeviceCodeLength];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The system's random source failing is not recoverable for a server that hands out codes.
    std::abort();
  }
  std::string code;
  // The alphabet has exactly 32 characters, so the low five bits pick one uniformly.
  for (unsigned char b : bytes) code += kDeviceCodeAlphabet[b & 0x1F];
  return code;
}

std::string SignalingHub::installTag(const std::string& publicKey) {
  if (publicKey.empty()) return "-";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 16; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0xF];
  }
  return tag;
}

std::string SignalingHub::targetFloodReason(const std::string& code) {
  return "too many messages to " + code + " from all senders";
}

SignalingHub::Entry SignalingHub::makeEntry(const std::shared_ptr<Peer>& peer) const {
  return Entry{peer, peer->connectionID_, peer->installTag_,
               TargetBudget(targetMessagesPerSecond_, targetBytesPerSecond_)};
}

void SignalingHub::join(const std::shared_ptr<Peer>& peer, const JoinRequest& request) {
  peer->connectionID_ = nextConnectionID_++;
  peer->installTag_ = installTag(request.provenKey);
  // Only the holder of the key that the code is derived from may have it: a claim of any
  // other code, or a connection without a proof, gets a fresh one.
  std::string preferred;
  if (!request.provenKey.empty()) {
    auto derived = deviceCodeOfPublicKey(request.provenKey);
    if (derived && *derived == request.claimedCode) {
      preferred = *derived;
    }
  }
  if (bus_) {
    joinThroughBus(peer, preferred);
  } else {
    joinAlone(peer, preferred);
  }
}

void SignalingHub::joinAlone(const std::shared_ptr<Peer>& peer, const std::string& preferred) {
  std::shared_ptr<Peer> replaced;
  bool derived = false;
  {
    std::lock_guard lock(mu_);
    if (peer->left_) return;
    if (!preferred.empty()) {
      auto it = codes_.find(preferred);
      if (it == codes_.end()) {
        derived = true;
      } else if (it->second.installTag == peer->installTag_) {
        replaced = it->second.peer.lock();
        derived = true;
      }
    }
    std::string code = preferred;
    if (!derived) {
      do {
        code = randomCode();
      } while (codes_.count(code) != 0);
    }
    peer->code_ = code;
    codes_.insert_or_assign(code, makeEntry(peer));
  }
  if (replaced) replaced->dismiss(kClosePolicy, kReplacedReason);
  peer->admit(derived);
}

void SignalingHub::joinThroughBus(const std::shared_ptr<Peer>& peer, const std::string& preferred) {
  const std::uint64_t id = peer->connectionID_;
  // The claim keeps the connection alive: nothing else holds it until it is admitted.
  bus_->claim(preferred, peer->installTag_, id, [this, peer, id, preferred](ClaimOutcome outcome) {
    if (outcome.code.empty()) {
      logLine("code claim failed: " + outcome.error);
      peer->dismiss(kCloseTryAgainLater, "signaling backend unavailable");
      return;
    }
    std::shared_ptr<Peer> replacedHere;
    {
      std::lock_guard lock(mu_);
      if (peer->left_) {
        // The connection ended while its claim was on its way.
        bus_->release(outcome.code, id);
        return;
      }
      auto it = codes_.find(outcome.code);
      if (it != codes_.end() && it->second.connectionID != id) replacedHere = it->second.peer.lock();
      peer->code_ = outcome.code;
      codes_.insert_or_assign(outcome.code, makeEntry(peer));
    }
    if (replacedHere) replacedHere->dismiss(kClosePolicy, kReplacedReason);
    if (outcome.replaced && !replacedHere) bus_->evict(*outcome.replaced, outcome.code);
    peer->admit(outcome.code == preferred);
  });
}

void SignalingHub::leave(Peer& peer) {
  bool release = false;
  {
    std::lock_guard lock(mu_);
    if (peer.left_) return;
    peer.left_ = true;
    if (peer.code_.empty()) return;
    auto it = codes_.find(peer.code_);
    if (it != codes_.end() && it->second.connectionID == peer.connectionID_) {
      codes_.erase(it);
      release = true;
    }
  }
  if (release && bus_) bus_->release(peer.code_, peer.connectionID_);
}

void SignalingHub::route(Peer& from, const Envelope& envelope) {
  if (!isRelayedType(envelope.type)) return;
  const std::string to = sanitizeDeviceID(envelope.to);
  if (to.empty()) return;
  auto message = std::make_shared<const std::string>(
      relayedMessage(envelope.type, from.code(), to, envelope.payload));
  bool overBudget = false;
  std::shared_ptr<Peer> target = localTarget(to, message->size(), &overBudget);
  if (overBudget) {
    // The sender is refused, not the receiver: its queue holds only what the budget lets in.
    logLine("flood to " + to + ": closing sender " + from.code());
    from.dismiss(kClosePolicy, targetFloodReason(to));
    return;
  }
  if (target) {
    target->deliver(std::move(message));
  } else if (bus_) {
    bus_->forward(to, from.code(), std::move(message));
  } else {
    from.deliver(std::make_shared<const std::string>(peerNotFoundMessage(to)));
  }
}

std::shared_ptr<Peer> SignalingHub::localTarget(const std::string& code, std::size_t bytes,
                                                bool* overBudget) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return nullptr;
  auto target = it->second.peer.lock();
  if (target && !it->second.budget.allow(std::chrono::steady_clock::now(), bytes)) {
    *overBudget = true;
    return nullptr;
  }
  return target;
}

void SignalingHub::deliverLocal(const std::string& toCode, const std::string& fromCode,
                                std::shared_ptr<const std::string> message) {
  bool overBudget = false;
  std::shared_ptr<Peer> target = localTarget(toCode, message->size(), &overBudget);
  // A message from another instance over the budget is dropped: its sender is not here to
  // be closed (its own instance closes it when it floods a code held there).
  if (overBudget) return;
  if (target) {
    target->deliver(std::move(message));
  } else if (!fromCode.empty() && bus_) {
    // The addressee left between the registry lookup and the delivery.
    bus_->forward(fromCode, "", std::make_shared<const std::string>(peerNotFoundMessage(toCode)));
  }
}

void SignalingHub::peerNotFound(const std::string& fromCode, const std::string& toCode) {
  if (fromCode.empty()) return;
  deliverLocal(fromCode, "", std::make_shared<const std::string>(peerNotFoundMessage(toCode)));
}

void SignalingHub::evictLocal(const std::string& code, std::uint64_t connectionID,
                              const std::string& reason) {
  std::shared_ptr<Peer> peer;
  {
    std::lock_guard lock(mu_);
    auto it = codes_.find(code);
    if (it == codes_.end() || it->second.connectionID != connectionID) return;
    peer = it->second.peer.lock();
    // The code belongs to the newer connection now: its registry entry must stay.
    codes_.erase(it);
  }
  if (peer) peer->dismiss(kClosePolicy, reason);
}

std::vector<SignalingHub::LocalCode> SignalingHub::localCodes() const {
  std::lock_guard lock(mu_);
  std::vector<LocalCode> out;
  out.reserve(codes_.size());
  for (const auto& [code, entry] : codes_) out.push_back({code, entry.connectionID, entry.installTag});
  return out;
}

void SignalingHub::dismissAll(const std::string& reason) {
  std::vector<std::shared_ptr<Peer>> peers;
  {
    std::lock_guard lock(mu_);
    for (auto& [code, entry] : codes_) {
      if (auto peer = entry.peer.lock()) peers.push_back(std::move(peer));
    }
  }
  for (auto& peer : peers) peer->dismiss(kCloseGoingAway, reason);
}

}  // namespace parlune::server
