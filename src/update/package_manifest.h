#pragma once
// The signed description of an update package. A signature over the package bytes alone
// says only that the publisher made the file at some time: an older package, or the
// service package offered as the desktop update, would pass it too. So beside each
// package the publisher signs a small manifest
//
//   <package>.manifest      {"package": "parlune", "version": "1.2.0", "sha256": "<hex>",
//                            "size": 123456}
//   <package>.manifest.sig  the raw 64-byte Ed25519 signature of the manifest's bytes
//
// and a package is installed only when the manifest verifies, names the package this
// program expects, a version newer than its own, and the downloaded file's size and hash.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

struct PackageManifest {
  std::string package;
  std::string version;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// The most a manifest and its signature may be: anything longer is not one.
inline constexpr std::uint64_t kManifestByteLimit = 4096;
inline constexpr std::uint64_t kManifestSignatureByteLimit = 64;

std::string manifestPathFor(const std::string& packagePath);
std::string manifestSignaturePathFor(const std::string& packagePath);

// Verifies the signature of the manifest's exact bytes with the key the setting names
// (installer_signature.h), then reads it. Unknown fields are ignored; a missing or
// mistyped one is an error.
Result<PackageManifest> readSignedManifest(std::string_view manifest, std::string_view signature,
                                           const std::string& keySetting);

// What the installing program accepts.
struct ExpectedRelease {
  std::string package;         // "parlune" or "parlune-service"
  std::string currentVersion;  // the program's own version
  // An update must be newer than the program; an installation of a portable copy may also
  // install the same version it runs, never an older one.
  bool acceptSameVersion = false;
};

// Refuses the other package, an older (or, for an update, equal) version, a version
// that is not one.
Status checkManifestFor(const PackageManifest& manifest, const ExpectedRelease& expected);

// The downloaded file against the manifest: a Debian package of exactly the stated size
// whose SHA-256 is the stated one. The file is read in pieces, never whole.
Status checkPackageFile(const std::string& path, const PackageManifest& manifest);

}  // namespace parlune
