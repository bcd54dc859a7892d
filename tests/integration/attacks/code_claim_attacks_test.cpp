// The probe, another ordinary user of the machine, tries to take the root service's device
// code on the signaling server: with the code everyone could compute from the machine's ID
// before, with every file it can read, and with a key of its own (claiming the code, or
// naming the service's public key). None of it may give it the code, and while it holds
// its connections a viewer's offers reach the service alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "identity/device_code.h"
#include "identity/device_key_store.h"
#include "identity/identity_files.h"
#include "network_attack_fixture.h"
#include "platform/hardware.h"
#include "support/private_network.h"
#include "support/probe_program.h"

namespace parlune::testing {
namespace {

using namespace std::chrono_literals;

class CodeClaimAttack : public NetworkAttack {};

// Reads every file it can under the folder (those over 1 MiB, the program, aside) and tries each as
// the service's device key: as stored (sealed, hexadecimal), as hexadecimal, as a raw seed.
void tryEveryReadableFileAsTheKey(ProbeProgram::Side& side, const std::string& folder,
                                  const std::string& serviceCode, std::vector<DeviceKey>& found) {
  int read = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->file_size(ec) > 1024 * 1024) continue;
    const std::string path = it->path().string();
    if (::access(path.c_str(), R_OK) != 0) {
      if (it->path().filename() == kDeviceKeyFile) side.say("device-key-unreadable " + path);
      continue;
    }
    ++read;
    if (it->path().filename() == kDeviceKeyFile) side.say("device-key-readable " + path);
    std::vector<std::string> seeds;
    if (auto stored = readEncryptedIdentityValue(path); stored.ok()) {
      std::string seed;
      if (fromHex(stored.value(), seed)) seeds.push_back(seed);
    }
    const std::string content = readFile(path);
    std::string seed;
    if (fromHex(trimSpace(content), seed)) seeds.push_back(seed);
    seeds.push_back(content);
    for (const std::string& candidate : seeds) {
      auto key = DeviceKey::fromSeed(candidate);
      if (key.ok() && key->deviceCode().ok() && key->deviceCode().value() == serviceCode) {
        side.say("key-found " + path);
        found.push_back(key.value());
      }
    }
  }
  side.say("files-read " + std::to_string(read));
}

TEST_F(CodeClaimAttack, TheProbeCannotTakeTheServicesCodeNorHearItsViewers) {
  if (runInPrivateNetwork()) return;
  startServerAndService();
  // The service's public key, as if it had leaked (it is no secret): root reads it here.
  auto stored = readEncryptedIdentityValue(service->keyFile());
  ASSERT_TRUE(stored.ok()) << stored.error();
  std::string seed;
  ASSERT_TRUE(fromHex(stored.value(), seed));
  const DeviceKey serviceKey = DeviceKey::fromSeed(seed).value();
  ASSERT_EQ(serviceKey.deviceCode().value(), serviceCode) << "the test read another key";
  const std::string servicePublicKey = toHex(serviceKey.publicKey());
  const unsigned short port = server->port();
  const std::string code = serviceCode;
  const std::string folder = base.path();

  ProbeProgram attacker(probe, [&](ProbeProgram::Side& side) {
    std::vector<std::pair<std::string, Joined>> claims;
    // The old derivation: the machine's ID (world-readable) through the application's HMAC
    // to the install ID, and from it the code everyone could compute.
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      auto installID = appSpecificMachineID(readFile(path));
      if (!installID.ok()) continue;
      const std::string oldCode = stableDeviceID(installID.value()).value();
      side.say("old-code " + oldCode);
      WsConnectOptions options;
      options.target = "/ws?install_id=" + installID.value() + "&id=" + code;
      claims.emplace_back("install-id-query", joinWithProof(port, options, noSignature));
      options.target = "/ws?install_id=" + installID.value() + "&id=" + oldCode;
      claims.emplace_back("old-code-query", joinWithProof(port, options, noSignature));
      options.target = "/ws";
      options.headers = {{"X-Install-ID", installID.value()}, {"X-Client-ID", code}};
      claims.emplace_back("install-id-headers", joinWithProof(port, options, noSignature));
    }
    // Everything it can read of the installation.
    std::vector<DeviceKey> found;
    tryEveryReadableFileAsTheKey(side, folder, code, found);
    for (const DeviceKey& key : found) {
      WsConnectOptions options;
      options.target = "/ws?id=" + code + "&key=" + toHex(key.publicKey());
      claims.emplace_back("found-key", joinWithProof(port, options, [&](const std::string& nonce) {
                            return key.signChallenge(nonce).value();
                          }));
    }
    // A key of its own: claiming the service's code, and with the service's public key.
    const DeviceKey own = DeviceKey::generate().value();
    const auto signOwn = [&](const std::string& nonce) { return own.signChallenge(nonce).value(); };
    WsConnectOptions options;
    options.target = "/ws?id=" + code + "&key=" + toHex(own.publicKey());
    claims.emplace_back("own-key", joinWithProof(port, options, signOwn));
    options.target = "/ws?id=" + code + "&key=" + servicePublicKey;
    claims.emplace_back("service-public-key", joinWithProof(port, options, signOwn));
    options.target = "/ws?id=" + code;
    claims.emplace_back("code-alone", joinWithProof(port, options, signOwn));
    for (const auto& [name, joined] : claims) {
      side.say("claim " + name + " " + (joined.client ? joined.code : std::string("not-joined")));
    }
    side.ready();
    side.waitForGo(60s);
    // Whatever reached any of its connections meanwhile.
    for (auto& [name, joined] : claims) {
      if (!joined.client) continue;
      while (auto text = joined.client->read(100ms)) side.say("heard " + name + " " + *text);
    }
    return 0;
  });
  ASSERT_TRUE(attacker.waitReady(60s)) << "the probe did not get in place";

  // While the probe holds all its connections: a viewer's offers, without and with the
  // password, reach the service, which refuses the one and accepts the other.
  Joined viewer = joinAs(port, "");
  ASSERT_TRUE(viewer.client);
  EXPECT_EQ(offerWithPassword(viewer, serviceCode, std::nullopt), "password_required");
  offerWithPassword(viewer, serviceCode, kAttackedServicePassword, 1s);
  EXPECT_TRUE(eventually([&] { return service->accepted(viewer.code); }, 10s)) << service->log();
  attacker.go();
  EXPECT_EQ(attacker.finish(), 0);

  const auto claimed = attacker.reported("claim");
  EXPECT_GE(claimed.size(), 3u);
  for (const std::string& claim : claimed) {
    EXPECT_EQ(claim.find(serviceCode), std::string::npos)
        << "the probe was given the code: " << claim;
    EXPECT_EQ(claim.find("not-joined"), std::string::npos) << claim;
  }
  EXPECT_FALSE(attacker.reported("old-code").empty())
      << "the probe could not read the machine's ID";
  EXPECT_TRUE(attacker.reported("key-found").empty()) << "a readable file held the service's key";
  EXPECT_TRUE(attacker.reported("device-key-readable").empty());
  EXPECT_GT(attacker.number("files-read"), 0) << "the probe read nothing: the test proves nothing";
  for (const std::string& heard : attacker.reported("heard")) {
    ADD_FAILURE() << "the probe received a message meant for the service: " << heard;
  }
  // The key file itself: root's alone.
  struct stat info {};
  ASSERT_EQ(::stat(service->keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(runProgramAsOtherUser(probe, {"cat", service->keyFile()}).exitCode, 0);
  // The service kept its code and its one connection all along.
  EXPECT_FALSE(serviceWasDisconnected()) << server->log();
  EXPECT_EQ(service->code(), serviceCode);
}

}  // namespace
}  // namespace parlune::testing
