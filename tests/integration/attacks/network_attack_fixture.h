#pragma once
// What the network attack tests share: the probe account and a folder others may enter,
// the real parlune-server with the real service behind it, the probe's ways of joining, and
// the one place that knows how a viewer's offer carries the unattended password.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../server/server_test_util.h"
#include "core/text.h"
#include "identity/device_proof.h"
#include "identity/local_crypto.h"
#include "identity/spake2.h"
#include "support/headless_service.h"
#include "support/offer_prover.h"
#include "support/other_user.h"
#include "support/signaling_harness.h"
#include "support/test_support.h"

namespace parlune::testing {

inline constexpr const char* kAttackedServicePassword = "unattended-secret";

// The service's refusal of an offer within `wait` (its payload: {"reason", "spake2"}), or
// nothing when none came in time (the offer was accepted, or its refusal was one of those
// the service drops unanswered).
inline std::optional<Json> refusalFrom(Joined& viewer, const std::string& serviceCode,
                                       std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto text = viewer.client->read(std::max(left, std::chrono::milliseconds(1)));
    if (!text) continue;
    try {
      const Json message = Json::parse(*text);
      if (message.value("type", "") != "error" || message.value("from", "") != serviceCode) {
        continue;
      }
      Json reason = message["payload"];
      if (reason.is_string()) reason = Json::parse(reason.get<std::string>());
      return reason.is_object() ? reason : Json{{"reason", "error"}};
    } catch (const Json::exception&) {
    }
  }
  return std::nullopt;
}

// A share that is a point of the curve but comes from no run of the service's: a proof
// made against it is a guess the service cannot confirm.
inline std::string strayHostShare() {
  auto run = Spake2::start(Spake2Role::B, std::string(32, '\x01'), "A", "B");
  return run.ok() ? base64Encode(run->share()) : "";
}

// Sends a viewer's offer to the service with the password (none at all when nullopt) and
// answers the service's refusal's reason ("password_required", "invalid_password"); empty
// text when none came within `wait` (the offer was accepted, or its refusal was dropped
// unanswered); "not sent" when the connection is gone. A password is proved as a viewer
// proves it: a bare offer fetches the service's share, a second offer carries the proof.
// With no wait (a flood) there is no time for the share: the proof is made against a
// stray one, a wrong guess all the same. The tests send every guess and the owner's
// password through here, so how the password travels is known in this one place.
inline std::string offerWithPassword(Joined& viewer, const std::string& serviceCode,
                                     const std::optional<std::string>& password,
                                     std::chrono::milliseconds wait = std::chrono::seconds(3)) {
  const std::string sdp =
      "v=0\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 "
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
      "23:45:67:89\r\n";
  const auto send = [&](const std::optional<Json>& proof) {
    Json payload{{"mode", "udp"},
                 {"description", {{"type", "offer"}, {"sdp", sdp}}},
                 {"requireConsent", true}};
    if (proof) payload["spake2"] = *proof;
    const Json offer{{"type", "offer"}, {"to", serviceCode}, {"payload", payload}};
    return viewer.client && viewer.client->send(offer.dump());
  };
  const auto reasonOf = [](const std::optional<Json>& refusal) {
    return refusal ? refusal->value("reason", "error") : std::string();
  };
  const auto proofWith = [&](const std::string& share) -> std::optional<Json> {
    auto proof = proveOffer(*password, viewer.code, serviceCode, share, sdp);
    if (!proof.ok()) return std::nullopt;
    return proof.value();
  };

  if (!password || wait.count() == 0) {
    if (!send(password ? proofWith(strayHostShare()) : std::nullopt)) return "not sent";
    return wait.count() == 0 ? "" : reasonOf(refusalFrom(viewer, serviceCode, wait));
  }
  if (viewer.hostShare.empty()) {
    if (!send(std::nullopt)) return "not sent";
    const auto first = refusalFrom(viewer, serviceCode, wait);
    if (!first) return "";
    viewer.hostShare = hostShareOf(*first);
    if (viewer.hostShare.empty()) return reasonOf(first);
  }
  // Each share serves one proof; a refusal brings the next.
  const std::string share = std::exchange(viewer.hostShare, std::string());
  if (!send(proofWith(share))) return "not sent";
  const auto refusal = refusalFrom(viewer, serviceCode, wait);
  if (refusal) viewer.hostShare = hostShareOf(*refusal);
  return reasonOf(refusal);
}

// A join that names no key is never challenged; the signer is there for the form.
inline std::string noSignature(const std::string&) {
  return std::string();
}

// A connection without a key (the server hands it a fresh code), from the source address.
inline Joined joinFrom(unsigned short port, const std::string& sourceAddress) {
  WsConnectOptions options;
  options.sourceAddress = sourceAddress;
  return joinWithProof(port, options, noSignature);
}

// A connection with a key of its own, made now: it claims the code derived from the key.
inline Joined joinWithFreshKey(unsigned short port) {
  const DeviceKey key = DeviceKey::generate().value();
  WsConnectOptions options;
  options.target = "/ws?id=" + key.deviceCode().value() + "&key=" + toHex(key.publicKey());
  return joinWithProof(port, options,
                       [&](const std::string& nonce) { return key.signChallenge(nonce).value(); });
}

class NetworkAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    probe = otherUser(&why);
    if (probe.name.empty()) GTEST_SKIP() << why;
    // Root's folders as an installation has them: others may enter and read what the
    // programs leave readable, so only the programs' own protections keep the probe out.
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  }

  // Starts the server (with its limits as deployed) and the service, its password set.
  void startServerAndService() {
    server = std::make_unique<ParluneServerProcess>();
    service = std::make_unique<HeadlessService>(base.path(), server->port());
    const ProcessResult set = service->setPassword(kAttackedServicePassword);
    ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
    ASSERT_TRUE(service->start()) << service->log();
    serviceCode = service->code();
    ASSERT_TRUE(isCodeShaped(serviceCode)) << serviceCode;
  }

  // The service's connection to the server ended (the server closed it, or it reconnected).
  bool serviceWasDisconnected() const {
    return server->log().find("disconnect " + serviceCode) != std::string::npos ||
           service->welcomes() != 1;
  }

  OtherUser probe;
  TempDir base;
  std::unique_ptr<ParluneServerProcess> server;
  std::unique_ptr<HeadlessService> service;
  std::string serviceCode;
};

}  // namespace parlune::testing
