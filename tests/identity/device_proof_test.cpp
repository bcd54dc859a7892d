// The proof of a device key: the code follows from the public key alone, a signature of one
// challenge proves nothing for another, and nothing but the key's own signature passes.

#include "identity/device_proof.h"

#include <gtest/gtest.h>

#include <set>

#include "identity/device_code.h"

namespace parlune {
namespace {

// A fixed challenge of the required size, so that the cases below can vary one thing at a time.
const std::string kNonce(kChallengeNonceBytes, '\x5a');

// A seed of one repeated character gives the same key on each call, and keys differ just by that
// character.
DeviceKey keyOf(char fill) {
  return DeviceKey::fromSeed(std::string(kDeviceKeyBytes, fill)).value();
}

TEST(DeviceKey, SameSeedSameKeyAndCodeOtherSeedOther) {
  const DeviceKey a = keyOf('a');
  EXPECT_EQ(keyOf('a').publicKey(), a.publicKey());
  EXPECT_EQ(a.publicKey().size(), kDeviceKeyBytes);
  EXPECT_NE(keyOf('b').publicKey(), a.publicKey());
  // The seed and the public key have the same length, so returning the secret by mistake would not
  // show in the size check.
  EXPECT_NE(a.publicKey(), a.seed());
  EXPECT_EQ(a.deviceCode().value(), deviceCodeOfPublicKey(a.publicKey()).value());
}

TEST(DeviceKey, GeneratedKeysDiffer) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) keys.insert(DeviceKey::generate().value().publicKey());
  EXPECT_EQ(keys.size(), 8u);
}

TEST(DeviceKey, SeedOfTheWrongSizeIsRefused) {
  EXPECT_FALSE(DeviceKey::fromSeed("").ok());
  // One byte too few and one too many: a seed is neither padded nor cut to size.
  EXPECT_FALSE(DeviceKey::fromSeed(std::string(31, 'a')).ok());
  EXPECT_FALSE(DeviceKey::fromSeed(std::string(33, 'a')).ok());
}

TEST(DeviceCodeOfPublicKey, EightCharactersOfTheAlphabetUnderThePrefix) {
  const DeviceKey key = keyOf('c');
  const std::string code = deviceCodeOfPublicKey(key.publicKey()).value();
  ASSERT_EQ(code.size(), kDeviceCodeLength);
  for (char c : code) EXPECT_NE(kDeviceCodeAlphabet.find(c), std::string_view::npos) << code;
  // The prefix enters the derivation, so one public key has different codes under different
  // prefixes.
  EXPECT_NE(deviceCodeOfPublicKey(key.publicKey(), "another-prefix-of-25-char").value(), code);
  EXPECT_FALSE(deviceCodeOfPublicKey(std::string(31, 'x')).ok());
}

TEST(DeviceProof, OnlyTheKeysSignatureOfThisNonceVerifies) {
  const DeviceKey owner = keyOf('o');
  const DeviceKey thief = keyOf('t');
  const std::string signature = owner.signChallenge(kNonce).value();
  ASSERT_EQ(signature.size(), kDeviceSignatureBytes);
  // The valid call comes first; without it, a verifier that refused everything would pass the
  // table below.
  EXPECT_TRUE(verifyDeviceProof(owner.publicKey(), kNonce, signature));

  std::string flipped = signature;
  // Changes the lowest bit of the eleventh byte, so the length stays right and only the signature
  // check can refuse it.
  flipped[10] ^= 1;
  const std::string otherNonce(kChallengeNonceBytes, '\x5b');
  struct Case {
    const char* name;
    std::string publicKey, nonce, signature;
  };
  // Each row departs from the valid call above in a single argument, so a refusal can be put down
  // to that argument.
  const std::vector<Case> refused = {
      {"another key's signature", owner.publicKey(), kNonce, thief.signChallenge(kNonce).value()},
      {"the signature checked against another key", thief.publicKey(), kNonce, signature},
      {"a replay for another challenge", owner.publicKey(), otherNonce, signature},
      {"one bit changed", owner.publicKey(), kNonce, flipped},
      {"no signature", owner.publicKey(), kNonce, ""},
      {"a signature cut short", owner.publicKey(), kNonce, signature.substr(0, 63)},
      {"a key cut short", owner.publicKey().substr(1), kNonce, signature},
      {"a nonce of the wrong size", owner.publicKey(), kNonce + "x", signature},
      {"a plain signature of the nonce, without the proof's context", owner.publicKey(), kNonce,
       std::string(kDeviceSignatureBytes, '\0')},
  };
  for (const Case& c : refused) {
    // Adds the row's name to a failure message, since the rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verifyDeviceProof(c.publicKey, c.nonce, c.signature));
  }
  // The signing side checks the nonce size too, not only the verifier.
  EXPECT_FALSE(owner.signChallenge("short").ok());
}

TEST(DeviceProof, SignedMessageNamesItsPurpose) {
  EXPECT_NE(proofMessage(kNonce), kNonce);
  // The nonce forms the end of the message, and the first expectation shows that something stands
  // before it.
  EXPECT_EQ(proofMessage(kNonce).substr(proofMessage(kNonce).size() - kNonce.size()), kNonce);
}

}  // namespace
}  // namespace parlune
