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
#include <vector>

#include "../server/server_test_util.h"
#include "core/text.h"
#include "identity/device_proof.h"
#include "support/headless_service.h"
#include "support/other_user.h"
#include "support/signaling_harness.h"
#include "support/test_support.h"

namespace parlune::testing {

inline constexpr const char* kAttackedServicePassword = "unattended-secret";

// Sends a viewer's offer to the service, with the password (none at all when nullopt), and
// waits up to `wait` for the service's refusal. Answers the refusal's reason
// ("password_required", "invalid_password"); empty text when none came in time (the offer
// was accepted, or its refusal was one of those the service drops unanswered); "not sent"
// when the connection is gone. With no wait it only sends (a flood). The tests send every
// guess and the owner's password through here, so that a change in how the password
// travels is made in this one place.
inline std::string offerWithPassword(Joined& viewer, const std::string& serviceCode,
                                     const std::optional<std::string>& password,
                                     std::chrono::milliseconds wait = std::chrono::seconds(3)) {
  Json payload{{"mode", "udp"},
               {"description", {{"type", "offer"}, {"sdp", "v=0\r\ns=-\r\nt=0 0\r\n"}}},
               {"requireConsent", true}};
  if (password) payload["password"] = *password;
  const Json offer{{"type", "offer"}, {"to", serviceCode}, {"payload", payload}};
  if (!viewer.client || !viewer.client->send(offer.dump())) return "not sent";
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
      return reason.is_object() ? reason.value("reason", "error") : "error";
    } catch (const Json::exception&) {
    }
  }
  return "";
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
