#pragma once
// The check that stands in for a code-signing check of the installer: a detached Ed25519
// signature ("<package>.sig", the raw 64 bytes) over the whole package, verified with the
// public key the installation is configured with (PARLUNE_UPDATE_PUBLIC_KEY).

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

// The setting that names the key: a path to a PEM file, a PEM text, or Base64 of the raw
// 32-byte key or of its DER SubjectPublicKeyInfo. Unset, the key is the file
// "update-key.pem" beside the executable (the packages install it there); without either,
// no package is accepted.
inline constexpr const char* kUpdatePublicKeySetting = "PARLUNE_UPDATE_PUBLIC_KEY";
inline constexpr const char* kShippedPublicKeyName = "update-key.pem";

// The signature file that belongs to a package.
std::string signaturePathFor(const std::string& packagePath);

// Verifies packagePath against signaturePathFor(packagePath) with the configured key. The
// error says why (no key configured, unreadable or malformed key or signature, mismatch).
Status verifyPackageSignature(const std::string& packagePath);

// The same check against a key given as the setting's value (tests, tools).
Status verifyPackageSignatureWithKey(const std::string& packagePath, const std::string& keySetting);

// The key in force as a setting's value: PARLUNE_UPDATE_PUBLIC_KEY, else the path of the
// shipped key file beside the executable, else empty (no key: nothing verifies).
std::string configuredUpdateKey();

// Verifies a raw 64-byte Ed25519 signature of data with the key the setting names.
Status verifyDetachedSignature(std::string_view data, std::string_view signature,
                               const std::string& keySetting);

}  // namespace parlune
