#pragma once
// Test helpers for update packages: a throwaway Ed25519 key that signs like
// `openssl pkeyutl -sign -rawin` (the raw 64-byte signature), and a minimal file that
// starts like a Debian package.

#include <string>

namespace parlune::testing {

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh random key
  const std::string& publicPem() const { return publicPem_; }
  const std::string& privatePem() const { return privatePem_; }
  std::string sign(const std::string& data) const;
  // Writes data to path and its signature to path + ".sig".
  void writeSigned(const std::string& path, const std::string& data) const;
  // As scripts/package publishes a release: the package, its ".sig", and the signed
  // manifest (".manifest", ".manifest.sig") naming package and version.
  void writeRelease(const std::string& path, const std::string& data, const std::string& package,
                    const std::string& version) const;
  // The manifest text scripts/package writes for data.
  static std::string manifestFor(const std::string& data, const std::string& package,
                                 const std::string& version);

 private:
  std::string privatePem_;
  std::string publicPem_;
};

// The SHA-256 of data as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& data);

// "!<arch>\n" followed by the given text: enough for the header check.
std::string fakeDebianPackage(const std::string& content);

}  // namespace parlune::testing
