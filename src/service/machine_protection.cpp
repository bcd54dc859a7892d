#include "service/machine_protection.h"

#include "identity/local_crypto.h"
#include "platform/machine_secret.h"

namespace parlune {
namespace {

// Separates this use of the machine secret from every other one: the same machine ID
// never yields the same key for two purposes.
constexpr std::string_view kLabel = "parlune machine-scope protection v1:";

std::string keyMaterial(std::string_view machineSecret) {
  std::string material(kLabel);
  material += machineSecret;
  return material;
}

}  // namespace

Result<std::string> protectForMachine(std::string_view plain, std::string_view machineSecret) {
  return encryptLocalCodeValue(plain, keyMaterial(machineSecret));
}

Result<std::string> unprotectForMachine(std::string_view sealed, std::string_view machineSecret) {
  return decryptLocalCodeValue(sealed, keyMaterial(machineSecret));
}

Result<std::string> protectForMachine(std::string_view plain) {
  auto secret = machineSecret();
  if (!secret.ok()) return secret;
  return protectForMachine(plain, secret.value());
}

Result<std::string> unprotectForMachine(std::string_view sealed) {
  auto secret = machineSecret();
  if (!secret.ok()) return secret;
  return unprotectForMachine(sealed, secret.value());
}

}  // namespace parlune
