#pragma once
// Data protected in "machine scope": readable by every process of this machine (the
// background service and the programs in the user's session alike), useless on any other
// machine. The sealed form is the local value format of identity/local_crypto.h
// (Base64 of nonce, AES-256-GCM ciphertext and tag) under a key derived from the machine
// secret and a fixed label, so it carries no header of its own.

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

// Under this machine's secret (platform/machine_secret.h).
Result<std::string> protectForMachine(std::string_view plain);
Result<std::string> unprotectForMachine(std::string_view sealed);

// Under an explicit machine secret (tests: another machine's data).
Result<std::string> protectForMachine(std::string_view plain, std::string_view machineSecret);
Result<std::string> unprotectForMachine(std::string_view sealed, std::string_view machineSecret);

}  // namespace parlune
