#include "service/service_password.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "core/text.h"
#include "platform/folders.h"
#include "service/machine_protection.h"

namespace parlune {
namespace {

constexpr const char* kFileName = "service-password.dat";
constexpr const char* kMachineFolderName = "Parlune Desktop";  // under ProgramData
// Only the owner may read the file: the protection binds it to the machine, not to an
// account, so a file readable by everyone would hand the password to every local user.
constexpr mode_t kPasswordFileMode = 0600;

// The stored text as it is in the file, unprotected when it is in the protected form.
Result<std::string> readStoredPassword() {
  auto path = servicePasswordPath();
  if (!path.ok()) return Error(path.error());
  auto content = readWholeFile(path.value().string());
  if (!content.ok()) return content;
  std::string text = content.value();
  // A file whose content does not unprotect holds the password as plain text, the form
  // older installations wrote.
  if (auto opened = unprotectForMachine(text); opened.ok()) text = std::move(opened.value());
  return trimSpace(text);
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> digestOf(const std::string& text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

Result<std::filesystem::path> servicePasswordPath() {
  if (const std::string machine = machineDataFolder(); !machine.empty()) {
    return std::filesystem::path(machine) / kMachineFolderName / kFileName;
  }
  auto roaming = roamingAppDataFolder();
  if (!roaming.ok()) return Error(roaming.error());
  return std::filesystem::path(roaming.value()) / kUserFolderName / kFileName;
}

Status saveServicePassword(const std::string& password) {
  auto path = servicePasswordPath();
  if (!path.ok()) return Error(path.error());
  const std::string file = path.value().string();
  if (std::string error = makeDirectories(path.value().parent_path().string()); !error.empty()) {
    return Error(error);
  }
  if (password.empty()) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return Error("remove " + file + ": " + std::strerror(errno));
    }
    return Status::success();
  }
  auto sealed = protectForMachine(password);
  if (!sealed.ok()) return Error(sealed.error());
  return writeFileAtomically(file, sealed.value(), kPasswordFileMode);
}

Status checkNewServicePassword(const std::string& password) {
  // Characters, not bytes: "ğ" is one character of a Turkish password. Continuation
  // bytes of UTF-8 sequences are not counted.
  const auto characters =
      static_cast<std::size_t>(std::count_if(password.begin(), password.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
      }));
  if (!password.empty() && characters < kMinimumServicePasswordLength) {
    return Error("Şifre en az " + std::to_string(kMinimumServicePasswordLength) +
                 " karakter olmalıdır.");
  }
  return Status::success();
}

Status setNewServicePassword(const std::string& password) {
  if (Status allowed = checkNewServicePassword(password); !allowed.ok()) return allowed;
  return saveServicePassword(password);
}

bool checkServicePassword(const std::string& offered) {
  auto stored = readStoredPassword();
  if (!stored.ok() || stored.value().empty()) return false;
  // Compared through fixed-size digests in constant time, so neither the position of the
  // first differing byte nor the stored length shows in the time a check takes.
  const auto storedDigest = digestOf(stored.value());
  const auto offeredDigest = digestOf(offered);
  return CRYPTO_memcmp(storedDigest.data(), offeredDigest.data(), storedDigest.size()) == 0;
}

std::string GetServicePassword() {
  auto stored = readStoredPassword();
  return stored.ok() ? stored.value() : std::string();
}

}  // namespace parlune
