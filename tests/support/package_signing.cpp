/*
 * Generates an Ed25519 key pair with OpenSSL, keeps both halves as PEM text and signs test data
 * with it. Signing parses the private PEM again each time, so the object holds no OpenSSL handle
 * and can be copied freely. A release consists of four files made from the same data: the package,
 * its signature, the manifest and the manifest's signature.
 */
#include "support/package_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

#include "support/test_support.h"

namespace parlune::testing {
namespace {

// The memory belongs to the BIO, so the text is copied out before the caller frees it. The
// explicit size means no ending NUL is needed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The BIO reads the bytes of pem in place, so pem must outlive the parsing.
KeyPtr readPrivate(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

}  // namespace

TestSigningKey::TestSigningKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  std::unique_ptr<BIO, decltype(&BIO_free)> priv(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub.get(), key.get());
  privatePem_ = bioText(priv.get());
  publicPem_ = bioText(pub.get());
}

std::string TestSigningKey::sign(const std::string& data) const {
  KeyPtr key = readPrivate(privatePem_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes long. length passes the room available in and the bytes
  // written out.
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // No digest is named because Ed25519 hashes internally. It also takes the message in one call,
  // so the one-shot EVP_DigestSign is used instead of update and final.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  signature.resize(length);
  return signature;
}

void TestSigningKey::writeSigned(const std::string& path, const std::string& data) const {
  writeFile(path, data);
  writeFile(path + ".sig", sign(data));
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hash;
  for (unsigned char byte : digest) {
    // The high four bits come first: byte 0xaf becomes "af" and 0x05 becomes "05", so two digits
    // are written per byte.
    hash += kDigits[byte >> 4];
    hash += kDigits[byte & 15];
  }
  return hash;
}

std::string TestSigningKey::manifestFor(const std::string& data, const std::string& package,
                                        const std::string& version) {
  const std::string hash = sha256Hex(data);
  // The values are inserted without JSON escaping, so package and version must not contain quotes
  // or backslashes.
  return "{\"package\":\"" + package + "\",\"version\":\"" + version + "\",\"sha256\":\"" + hash +
         "\",\"size\":" + std::to_string(data.size()) + "}\n";
}

void TestSigningKey::writeRelease(const std::string& path, const std::string& data,
                                  const std::string& package, const std::string& version) const {
  writeSigned(path, data);
  const std::string manifest = manifestFor(data, package, version);
  writeFile(path + ".manifest", manifest);
  // The signature covers the exact bytes written above, including the final newline, so the
  // manifest is built once and used for both files.
  writeFile(path + ".manifest.sig", sign(manifest));
}

std::string fakeDebianPackage(const std::string& content) {
  return "!<arch>\n" + content;
}

}  // namespace parlune::testing
