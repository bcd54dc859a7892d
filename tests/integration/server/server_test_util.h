#pragma once
// Small helpers shared by the parlune-server tests: joining as an installation, which names
// its device key and signs the server's challenge with it.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <string>

#include "core/text.h"
#include "identity/device_code.h"
#include "identity/device_proof.h"
#include "support/signaling_harness.h"

namespace parlune::testing {

// A test installation's key pair, made from its name so that tests can name installations.
inline DeviceKey testKey(const std::string& name) {
  unsigned char seed[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), seed);
  return DeviceKey::fromSeed(std::string(reinterpret_cast<const char*>(seed), sizeof seed)).value();
}

inline std::string derivedCode(const std::string& installation) {
  return testKey(installation).deviceCode().value();
}

// The upgrade target naming the installation's key (none when the name is empty) and a
// claimed code (none when empty).
inline std::string joinTarget(const std::string& installation, const std::string& claimedCode) {
  std::string query;
  if (!claimedCode.empty()) query += "id=" + claimedCode;
  if (!installation.empty()) {
    query +=
        (query.empty() ? "" : "&") + std::string("key=") + toHex(testKey(installation).publicKey());
  }
  return query.empty() ? "/ws" : "/ws?" + query;
}

struct Joined {
  std::unique_ptr<WsClient> client;
  std::string code;
  std::string nonce;  // the challenge answered (raw bytes), when there was one
  Json welcome;
};

// The proof message answering a challenge nonce (raw bytes) with a signature.
inline std::string proofMessage(const std::string& signature) {
  return R"({"type":"proof","payload":{"signature":")" + toHex(signature) + R"("}})";
}

// Signs a challenge nonce (raw bytes): the answer's signature.
using ChallengeSigner = std::function<std::string(const std::string& nonce)>;

inline ChallengeSigner signedBy(const std::string& installation) {
  return [installation](const std::string& nonce) {
    return testKey(installation).signChallenge(nonce).value();
  };
}

// Connects to the target; when the server sends a challenge, answers it with the signer's
// signature; reads the welcome.
inline Joined joinWithProof(unsigned short port, WsConnectOptions options,
                            const ChallengeSigner& signer) {
  auto connected = connectWebSocket(port, options);
  if (!connected.client) {
    ADD_FAILURE() << "connect failed: " << connected.error << " " << connected.httpStatus << " "
                  << connected.httpBody;
    return {};
  }
  Joined joined;
  Json first = connected.client->readJson();
  if (first.value("type", "") == "challenge") {
    fromHex(first["payload"].value("nonce", ""), joined.nonce);
    EXPECT_EQ(joined.nonce.size(), kChallengeNonceBytes) << first.dump();
    EXPECT_TRUE(connected.client->send(proofMessage(signer(joined.nonce))));
    first = connected.client->readJson();
  }
  EXPECT_EQ(first.value("type", ""), "welcome") << first.dump();
  joined.client = std::move(connected.client);
  if (first.contains("payload")) joined.code = first["payload"].value("id", "");
  joined.welcome = std::move(first);
  return joined;
}

// Connects as the installation (claiming its derived code unless told otherwise), proves
// its key and reads the welcome. An empty name connects without a key.
inline Joined joinAs(unsigned short port, const std::string& installation,
                     std::optional<std::string> claimedCode = std::nullopt,
                     WsConnectOptions options = {}) {
  options.target = joinTarget(
      installation,
      claimedCode ? *claimedCode : (installation.empty() ? "" : derivedCode(installation)));
  return joinWithProof(port, options, signedBy(installation));
}

inline bool isCodeShaped(const std::string& code) {
  if (code.size() != kDeviceCodeLength) return false;
  for (char c : code) {
    if (kDeviceCodeAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace parlune::testing
