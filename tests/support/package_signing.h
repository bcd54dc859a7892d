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

 private:
  std::string privatePem_;
  std::string publicPem_;
};

// "!<arch>\n" followed by the given text: enough for the header check.
std::string fakeDebianPackage(const std::string& content);

}  // namespace parlune::testing
