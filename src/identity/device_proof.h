#pragma once
// Ownership of a device code. Every installation holds an Ed25519 key pair made from a
// random secret of its own; its device code is derived from the public key, so the
// signaling server can check a claimed code against the key, and a connection proves it
// holds the secret by signing a fresh nonce the server sent it. Knowing the code, the
// public key or anything about the machine is not enough to answer a challenge.
// The signaling server uses the same file, so both ends derive and check alike.

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

inline constexpr std::size_t kDeviceKeyBytes = 32;        // an Ed25519 public key, and a seed
inline constexpr std::size_t kDeviceSignatureBytes = 64;  // an Ed25519 signature
inline constexpr std::size_t kChallengeNonceBytes = 32;

// The device code of a raw 32-byte public key, under the given prefix (the configured one
// by default): eight characters of the device-code alphabet.
Result<std::string> deviceCodeOfPublicKey(std::string_view publicKey);
Result<std::string> deviceCodeOfPublicKey(std::string_view publicKey, std::string_view prefix);

// The bytes a connection signs for a challenge: a fixed context (so a signature made for
// anything else never passes as a proof) followed by the server's nonce.
std::string proofMessage(std::string_view nonce);

// Whether signature is publicKey's signature of proofMessage(nonce). Every malformed input
// (wrong sizes, not a key) is simply false.
bool verifyDeviceProof(std::string_view publicKey, std::string_view nonce,
                       std::string_view signature);

// An installation's key pair. The seed is the secret: it never leaves the installation's
// identity file and this object.
class DeviceKey {
 public:
  // A new key pair from the system's random source.
  static Result<DeviceKey> generate();
  // The key pair of a stored 32-byte seed.
  static Result<DeviceKey> fromSeed(std::string_view seed);

  const std::string& seed() const { return seed_; }
  const std::string& publicKey() const { return publicKey_; }
  // The device code derived from the public key under the configured prefix.
  Result<std::string> deviceCode() const { return deviceCodeOfPublicKey(publicKey_); }
  // The signature answering a challenge with this nonce.
  Result<std::string> signChallenge(std::string_view nonce) const;

 private:
  DeviceKey(std::string seed, std::string publicKey)
      : seed_(std::move(seed)), publicKey_(std::move(publicKey)) {}
  std::string seed_;
  std::string publicKey_;
};

}  // namespace parlune
