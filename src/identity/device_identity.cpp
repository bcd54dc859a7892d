/*
 * Finds or creates an installation's stored identity values and works out the computer's display
 * name. The install ID path tries the encrypted file, then the two legacy files, then the hardware
 * ID or a random UUID, and stores what it found before returning it. App::initializeDeviceIdentity
 * uses none of that: it takes the device key and publishes the code derived from it in the App.
 * The folder lookup is passed in as a function, so callers decide where the files are.
 */
#include "identity/device_identity.h"

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "core/file_io.h"
#include "core/go_format.h"
#include "core/json.h"
#include "core/text.h"
#include "identity/device_code.h"
#include "identity/device_key_store.h"
#include "identity/identity_files.h"
#include "identity/local_crypto.h"

namespace parlune {
namespace {

// An unset variable and a blank one both come back as empty, so callers need only one test.
std::string envTrimmed(const char* name) {
  const char* value = std::getenv(name);
  return value ? trimSpace(value) : std::string();
}

// The legacy identity record; only install_id is used.
Result<std::string> installIDFromLegacyJSON(const std::string& content) {
  try {
    const Json record = Json::parse(content);
    if (!record.is_object()) return Error("install.json is not an object");
    const auto id = record.find("install_id");
    // A record without an ID is not an error; the empty text tells the caller to go on looking.
    if (id == record.end() || id->is_null()) return std::string();
    if (!id->is_string()) return Error("install.json: install_id is not a text");
    return id->get<std::string>();
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace

HardwareInfo& hardwareOf(App& app) {
  return app.platform().hardware ? *app.platform().hardware : systemHardwareInfo();
}

HardwareInfo& systemHardwareInfo() {
  // Created on the first call and shared by later ones; the language makes this initialisation
  // thread-safe.
  static const std::unique_ptr<HardwareInfo> hardware = CreateHardwareInfo();
  return *hardware;
}

Result<std::string> getSystemHardwareID(HardwareInfo& hardware) {
  auto id = hardware.hardwareID();
  if (!id.ok()) return id;
  if (id.value().empty()) return Error("empty hardware id");
  return id;
}

// Random bytes are used only when the hardware ID cannot be read or is empty.
Result<std::string> newInstallID(HardwareInfo& hardware) {
  if (auto hardwareID = getSystemHardwareID(hardware); hardwareID.ok()) return hardwareID;
  auto bytes = randomBytes(16);
  if (!bytes.ok()) return bytes;
  std::string& b = bytes.value();
  // Sets the UUID version: the high four bits become 4, so 0xAB turns into 0x4B.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  // Sets the UUID variant: the top two bits become 10, so 0xFF turns into 0xBF.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  std::string id;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    // The inner cast matters where char is signed: without it byte 0xF0 would print as fffffff0.
    id += goFormat("%02x", static_cast<unsigned>(static_cast<unsigned char>(b[i])));
  }
  return id;
}

Result<std::string> loadLegacyPlainInstallCode(const IdentityPathsFn& paths) {
  auto candidates = paths(kLegacyInstallTextFile);
  if (!candidates.ok()) return Error(candidates.error());
  for (const auto& path : candidates.value()) {
    auto content = readWholeFile(path);
    // A missing or unreadable file is no failure, since the next folder may have one.
    if (!content.ok()) continue;
    std::string id = sanitizeInstallID(content.value());
    if (!id.empty()) return id;
  }
  return std::string();
}

Result<std::string> loadLegacyInstallID(const IdentityPathsFn& paths) {
  auto candidates = paths(kLegacyInstallJSONFile);
  if (!candidates.ok()) return Error(candidates.error());
  for (const auto& path : candidates.value()) {
    auto content = readWholeFile(path);
    if (!content.ok()) continue;
    auto id = installIDFromLegacyJSON(content.value());
    // Damaged JSON in one folder does not stop the search in the others.
    if (!id.ok()) continue;
    std::string clean = sanitizeInstallID(id.value());
    if (!clean.empty()) return clean;
  }
  return std::string();
}

Result<std::string> loadOrCreateInstallID(HardwareInfo& hardware, const IdentityPathsFn& paths) {
  auto stored = paths(kInstallCodeFile);
  if (!stored.ok()) return Error(stored.error());
  for (const auto& path : stored.value()) {
    // Unreadable or undecryptable files (another secret, damage) are passed over silently.
    auto id = readEncryptedIdentityValue(
        path, [](const std::string& text) { return sanitizeInstallID(text); });
    if (id.ok() && !id.value().empty()) return id;
  }
  std::string id;
  // The legacy readers fail only when no identity folder can be named, which the first
  // step has ruled out; a failure there counts as "nothing found".
  if (auto plain = loadLegacyPlainInstallCode(paths); plain.ok()) id = plain.value();
  // The plain text file has priority; the JSON record is read only when that gave nothing.
  if (id.empty()) {
    if (auto legacy = loadLegacyInstallID(paths); legacy.ok()) id = legacy.value();
  }
  if (id.empty()) {
    auto created = newInstallID(hardware);
    if (!created.ok()) return created;
    id = created.value();
  }
  // The ID may be random, so one that could not be stored would differ on the next run. That is
  // why a failed write returns an error and not the ID.
  if (Status written = writeEncryptedIdentityValueToAny(stored.value(), id); !written.ok()) {
    return Error(written.error());
  }
  return id;
}

Status persistInstallDeviceCode(const std::string& code, const IdentityPathsFn& paths) {
  // The code is stored in its canonical form: "ab-12" is written as AB12.
  const std::string clean = sanitizeDeviceID(code);
  if (clean.empty()) return Status::success();
  auto candidates = paths(kDeviceCodeFile);
  if (!candidates.ok()) return Error(candidates.error());
  return writeEncryptedIdentityValueToAny(candidates.value(), clean);
}

Status persistInstallDeviceCode(const std::string& code) {
  return persistInstallDeviceCode(code, identityPaths);
}

// Builds the name from the most reliable source down. A computer PC7 joined to domain CORP gives
// CORP\PC7, and the environment is asked about the domain only when the machine reports none.
std::string getActiveDirectoryDeviceName(HardwareInfo& hardware) {
  std::string name = envTrimmed("COMPUTERNAME");
  if (name.empty()) {
    if (auto host = hardware.hostName(); host.ok()) name = trimSpace(host.value());
  }
  if (auto join = hardware.domainJoin(); join.ok()) {
    const std::string domain = trimSpace(join->name);
    if (join->joinedToDomain && !domain.empty()) {
      // Without a computer name the domain alone is still returned.
      return name.empty() ? domain : domain + "\\" + name;
    }
  }
  const std::string dnsDomain = envTrimmed("USERDNSDOMAIN");
  const std::string userDomain = envTrimmed("USERDOMAIN");
  if (!dnsDomain.empty() && !name.empty()) {
    // With a DNS domain but no user domain the name takes the dotted form, PC7.corp.local for
    // example.
    return userDomain.empty() ? name + "." + dnsDomain : userDomain + "\\" + name;
  }
  // For a local account USERDOMAIN is the computer's own name, and qualifying with it would give
  // PC7\PC7.
  if (!userDomain.empty() && !name.empty() && !equalsIgnoreCase(userDomain, name)) {
    return userDomain + "\\" + name;
  }
  return name;
}

// The key and its code are both obtained before the lock is taken, so a failure leaves the App's
// members untouched and no file work happens under mu.
Status App::initializeDeviceIdentity() {
  auto key = loadOrCreateDeviceKey(identityPaths);
  if (!key.ok()) return Error(key.error());
  auto code = key->deviceCode();
  if (!code.ok()) return Error(code.error());
  std::lock_guard lock(mu);
  // Shared as const, so a holder can go on using the key without mu but cannot change it.
  deviceKey = std::make_shared<const DeviceKey>(std::move(key.value()));
  deviceID = code.value();
  myID = code.value();
  state.MyID = code.value();
  // A status that was set earlier is kept.
  if (state.Status.empty()) state.Status = "idle";
  return Status::success();
}

}  // namespace parlune
