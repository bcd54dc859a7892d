#pragma once
// Small helpers shared by the parlune-server tests: joining as an installation, which names
// its device key and signs the server's challenge with it.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  // The service's share from its last refusal of this viewer's offer: the next password
  // proof answers it without another bare offer, as a viewer retrying a password does.
  std::string hostShare;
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

// The reason the server gives a sender it closes for flooding a code.
inline std::string targetFloodReason(const std::string& code) {
  return "too many messages to " + code + " from all senders";
}

// Every sender sends `rounds` offers of 60 KB each to the code, which together far exceed
// what the receiver's send queue may hold (1 MiB); answers how many senders the server
// closed for flooding the code (each waited for 300 ms at most).
inline int floodWithLargeOffers(std::vector<Joined>& senders, const std::string& code,
                                int rounds = 3) {
  const std::string offer = R"({"type":"offer","to":")" + code + R"(","payload":")" +
                            std::string(60 * 1024, 'x') + R"("})";
  for (int round = 0; round < rounds; ++round) {
    for (Joined& sender : senders) {
      if (sender.client) sender.client->send(offer);
    }
  }
  int closedForFlooding = 0;
  for (Joined& sender : senders) {
    if (!sender.client) continue;
    const WsCloseInfo closed = sender.client->waitClosed(std::chrono::milliseconds(300));
    if (closed.closed && closed.code == 1008 && closed.reason == targetFloodReason(code)) {
      ++closedForFlooding;
    }
  }
  return closedForFlooding;
}

// After a flood at the receiver's code: it gets what was let through and is still
// connected; once the code's budget has filled again (within a second), a new sender
// reaches it; the server never dropped it.
inline void expectFloodedReceiverServed(const ParluneServerProcess& server, Joined& receiver) {
  int received = 0;
  while (receiver.client->read(std::chrono::milliseconds(500))) ++received;
  EXPECT_GT(received, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Joined viewer = joinAs(server.port(), "late-viewer");
  ASSERT_TRUE(viewer.client &&
              viewer.client->send(R"({"type":"offer","to":")" + receiver.code + R"("})"));
  EXPECT_EQ(receiver.client->readJson().value("from", ""), viewer.code);
  EXPECT_EQ(server.log().find("disconnect " + receiver.code), std::string::npos) << server.log();
}

inline bool isCodeShaped(const std::string& code) {
  if (code.size() != kDeviceCodeLength) return false;
  for (char c : code) {
    if (kDeviceCodeAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace parlune::testing
