#pragma once
// Where an installation keeps its device key: the secret seed of its Ed25519 key pair in
// device-key.dat (mode 0600) in the first identity folder that holds one, else created in
// the first that can be written. The folders are the installation's own (beside the
// executable, ProgramData, the account's config folder), so the root service and the
// desktop program of one machine keep separate keys, as they kept separate install IDs.
//
// Before, an installation was known by an install ID, mostly the machine's ID, from which
// anyone could compute its code. Such an ID proves nothing, so it is not carried over: an
// installation that has one gets a new key (and with it a new code) once, and its stored
// install ID is removed.

#include "core/result.h"
#include "identity/device_identity.h"
#include "identity/device_proof.h"

namespace parlune {

inline constexpr const char* kDeviceKeyFile = "device-key.dat";

Result<DeviceKey> loadOrCreateDeviceKey(const IdentityPathsFn& paths);

}  // namespace parlune
