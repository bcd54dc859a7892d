#include "identity/device_key_store.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/logging.h"
#include "core/text.h"
#include "identity/identity_files.h"

namespace parlune {
namespace {

// A stored seed is 64 hexadecimal digits; anything else in the file is not a key.
Result<DeviceKey> readDeviceKey(const std::string& path) {
  auto text = readEncryptedIdentityValue(path);
  if (!text.ok()) return Error(text.error());
  std::string seed;
  if (!fromHex(text.value(), seed)) return Error(path + " does not hold a device key");
  auto key = DeviceKey::fromSeed(seed);
  if (!key.ok()) return Error(path + ": " + key.error());
  // The secret is this account's alone: a file that another account could read (a copy,
  // a restored backup) is narrowed before it is used.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
    if (::chmod(path.c_str(), 0600) != 0) return Error(path + " cannot be made private");
  }
  return key;
}

// The install ID of an older version is no use now; its files go once the key is stored.
void retireInstallIDFiles(const IdentityPathsFn& paths) {
  auto stored = paths(kInstallCodeFile);
  if (!stored.ok()) return;
  for (const auto& path : stored.value()) {
    std::error_code ignored;
    if (std::filesystem::remove(path, ignored))
      logLine("[Identity] retired old install ID file", path);
  }
}

}  // namespace

Result<DeviceKey> loadOrCreateDeviceKey(const IdentityPathsFn& paths) {
  auto candidates = paths(kDeviceKeyFile);
  if (!candidates.ok()) return Error(candidates.error());
  for (const auto& path : candidates.value()) {
    // Missing, unreadable or damaged files are passed over: the next folder may hold the key.
    auto key = readDeviceKey(path);
    if (key.ok()) return key;
  }
  auto created = DeviceKey::generate();
  if (!created.ok()) return created;
  if (Status written = writeEncryptedIdentityValueToAny(candidates.value(), toHex(created->seed()));
      !written.ok()) {
    return Error(written.error());
  }
  retireInstallIDFiles(paths);
  return created;
}

}  // namespace parlune
