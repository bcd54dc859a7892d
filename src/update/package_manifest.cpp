/*
 * Ties a downloaded package to a description signed by the publisher. readSignedManifest turns
 * signed bytes into a PackageManifest, checkManifestFor holds it against what the program expects,
 * and checkPackageFile holds the file against it. The last two don't look at a signature, so their
 * answer carries weight only for a manifest that came from readSignedManifest. The manifest can be
 * judged before the package is downloaded, since only checkPackageFile needs the file.
 */
#include "update/package_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/go_format.h"
#include "core/json.h"
#include "update/debian_version.h"
#include "update/installer.h"
#include "update/installer_signature.h"

namespace parlune {
namespace {

// Empty text passes, so the caller checks the length as well. Upper case is refused because
// checkPackageFile compares the hash as text with the lower-case output of hex.
bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xaf becomes af.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A missing field, one that is not a string and an empty string all give the same error.
Result<std::string> textField(const Json& json, const char* name) {
  const auto field = json.find(name);
  if (field == json.end() || !field->is_string() || field->get<std::string>().empty()) {
    return Error(std::string("update manifest has no \"") + name + "\" text");
  }
  return field->get<std::string>();
}

}  // namespace

std::string manifestPathFor(const std::string& packagePath) {
  return packagePath + ".manifest";
}

std::string manifestSignaturePathFor(const std::string& packagePath) {
  return packagePath + ".manifest.sig";
}

Result<PackageManifest> readSignedManifest(std::string_view manifest, std::string_view signature,
                                           const std::string& keySetting) {
  // Comes before parsing, so bytes with a wrong signature never reach the JSON parser.
  if (Status verified = verifyDetachedSignature(manifest, signature, keySetting); !verified.ok()) {
    return Error("update manifest signature: " + verified.error());
  }
  // With false as the last argument, a syntax error gives a discarded value instead of an
  // exception.
  const Json json = Json::parse(std::string(manifest), nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return Error("update manifest is not a JSON object");
  PackageManifest out;
  auto package = textField(json, "package");
  if (!package.ok()) return Error(package.error());
  auto version = textField(json, "version");
  if (!version.ok()) return Error(version.error());
  auto sha256 = textField(json, "sha256");
  if (!sha256.ok()) return Error(sha256.error());
  out.package = package.value();
  out.version = version.value();
  out.sha256 = sha256.value();
  if (out.sha256.size() != 64 || !isLowerHex(out.sha256)) {
    return Error("update manifest \"sha256\" is not 64 hexadecimal digits");
  }
  const auto size = json.find("size");
  // A negative number, a fraction or a quoted number is not an unsigned value and is refused like
  // a missing one.
  if (size == json.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
    return Error("update manifest has no positive \"size\"");
  }
  out.size = size->get<std::uint64_t>();
  return out;
}

Status checkManifestFor(const PackageManifest& manifest, const ExpectedRelease& expected) {
  if (manifest.package != expected.package) {
    return Error(goFormat("the update offers the package %q, this program installs %q",
                          manifest.package, expected.package));
  }
  // Against 1.2.0, an offer of 1.10.0 gives a positive order and passes, while 1.2.0~rc1 gives a
  // negative one and is refused; 1.2.0 itself gives 0 and passes only with acceptSameVersion.
  auto order = compareDebianVersions(manifest.version, expected.currentVersion);
  if (!order.ok()) return Error("update version cannot be compared: " + order.error());
  if (order.value() < 0 || (order.value() == 0 && !expected.acceptSameVersion)) {
    return Error(goFormat("the update offers version %s, not newer than this program's %s",
                          manifest.version, expected.currentVersion));
  }
  return Status::success();
}

Status checkPackageFile(const std::string& path, const PackageManifest& manifest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Error("installer dosyasi okunamadi: open " + path + ": " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return Error("SHA-256 could not start");
  }
  std::uint64_t total = 0;
  std::string head;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      return Error("installer dosyasi okunamadi: read " + path + ": " + error);
    }
    if (n == 0) break;
    // A read may return fewer than 8 bytes, so the start is gathered over several rounds: after 5
    // bytes, at most 3 more are taken.
    if (head.size() < kDebianPackageMagic.size()) {
      head.append(buffer,
                  std::min(static_cast<std::size_t>(n), kDebianPackageMagic.size() - head.size()));
    }
    total += static_cast<std::uint64_t>(n);
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A file shorter than the magic leaves head short and fails here too.
  if (head != kDebianPackageMagic)
    return Error(goFormat("indirilen dosya installer degil: %s", path));
  if (total != manifest.size) {
    return Error(goFormat("downloaded package %s has %d bytes, the manifest states %d", path,
                          static_cast<long long>(total), static_cast<long long>(manifest.size)));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digestSize) != 1) return Error("SHA-256 failed");
  // SHA-256 gives 32 bytes, so hex returns 64 digits, the length readSignedManifest demands.
  if (hex(digest, digestSize) != manifest.sha256) {
    return Error(
        goFormat("downloaded package %s does not have the SHA-256 the manifest states", path));
  }
  return Status::success();
}

}  // namespace parlune
