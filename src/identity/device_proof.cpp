/*
 * Ties a device code to an Ed25519 key pair and proves possession of the key. A DeviceKey,
 * generated or rebuilt from its seed, signs a 32-byte nonce with signChallenge, and
 * verifyDeviceProof checks that signature with the public key alone. Both sides build the signed
 * bytes with proofMessage, so they cannot drift apart. The code itself is a hash of the public
 * key, computed by deviceCodeOfPublicKey.
 */
#include "identity/device_proof.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "identity/device_code.h"

namespace parlune {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Changing this text invalidates every proof: it names the purpose and the version.
constexpr std::string_view kProofContext = "parlune signaling code ownership proof v1\n";

// Only changes the pointer type for OpenSSL and copies nothing, so the text must outlive the call
// that uses it.
const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Works like stableDeviceID, except that the key goes into the hash as raw bytes and is not
// sanitised.
Result<std::string> deviceCodeOfPublicKey(std::string_view publicKey, std::string_view prefix) {
  if (publicKey.size() != kDeviceKeyBytes) return Error("device key is not 32 bytes");
  std::string input(prefix);
  // Appending a view keeps its full length, so zero bytes inside the key are hashed as well.
  input += publicKey;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytesOf(input), input.size(), digest);
  std::string code;
  // The alphabet has exactly 32 characters, so the low five bits pick one uniformly.
  for (std::size_t i = 0; i < kDeviceCodeLength; ++i) code += kDeviceCodeAlphabet[digest[i] & 0x1F];
  return code;
}

Result<std::string> deviceCodeOfPublicKey(std::string_view publicKey) {
  return deviceCodeOfPublicKey(publicKey, deviceCodePrefix());
}

std::string proofMessage(std::string_view nonce) {
  // The fixed text ahead of the nonce keeps a signature made for this purpose from fitting a
  // message that starts differently.
  std::string message(kProofContext);
  message += nonce;
  return message;
}

// Any failure, in the input or in OpenSSL, counts as not proven. True speaks for the public key
// only; whether a code belongs to that key is for the caller to compare through
// deviceCodeOfPublicKey.
bool verifyDeviceProof(std::string_view publicKey, std::string_view nonce,
                       std::string_view signature) {
  if (publicKey.size() != kDeviceKeyBytes || signature.size() != kDeviceSignatureBytes ||
      nonce.size() != kChallengeNonceBytes) {
    return false;
  }
  KeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()),
      EVP_PKEY_free);
  if (!key) return false;
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and OpenSSL rejects a separate one.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  const std::string message = proofMessage(nonce);
  // Ed25519 needs the whole message in one call. Only 1 means valid, since errors can also come
  // back as negative values.
  return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                          message.size()) == 1;
}

// The 32 random bytes are the whole secret; fromSeed derives the rest, so a new key and a reloaded
// one are built the same way.
Result<DeviceKey> DeviceKey::generate() {
  std::string seed(kDeviceKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) !=
      1) {
    return Error("system random source failed");
  }
  return fromSeed(seed);
}

Result<DeviceKey> DeviceKey::fromSeed(std::string_view seed) {
  if (seed.size() != kDeviceKeyBytes) return Error("device key secret is not 32 bytes");
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size()),
             EVP_PKEY_free);
  if (!key) return Error("device key secret is not usable");
  // The public half is computed from the seed and never supplied from outside, so the two always
  // match.
  std::string publicKey(kDeviceKeyBytes, '\0');
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  std::size_t length = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                  &length) != 1 ||
      length != kDeviceKeyBytes) {
    return Error("device public key unavailable");
  }
  return DeviceKey(std::string(seed), std::move(publicKey));
}

// Rebuilds the OpenSSL key from the seed on each call, so calls share no OpenSSL state. The nonce
// must have the exact length that verifyDeviceProof demands.
Result<std::string> DeviceKey::signChallenge(std::string_view nonce) const {
  if (nonce.size() != kChallengeNonceBytes) return Error("challenge nonce is not 32 bytes");
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed_), seed_.size()),
             EVP_PKEY_free);
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // One test covers a failed allocation, an unusable seed and a failed set-up, because the message
  // is the same for all three.
  if (!key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Error("device key cannot sign");
  }
  const std::string message = proofMessage(nonce);
  std::string signature(kDeviceSignatureBytes, '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytesOf(message), message.size()) != 1 ||
      length != kDeviceSignatureBytes) {
    return Error("device key signing failed");
  }
  return signature;
}

}  // namespace parlune
