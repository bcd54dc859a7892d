/*
 * Checks detached Ed25519 signatures with OpenSSL. A key travels as the text of a setting, and
 * loadPublicKey turns it into a key object each time one is needed. The package check goes from
 * configuredUpdateKey through verifyPackageSignatureWithKey, which reads the files, to
 * verifyDetachedSignature, which tests bytes in memory. Failures come back as errors, so success
 * means that a key was loaded and the signature matched.
 */
#include "update/installer_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "core/file_io.h"
#include "core/text.h"
#include "identity/local_crypto.h"
#include "platform/folders.h"

namespace parlune {
namespace {

constexpr std::size_t kEd25519SignatureBytes = 64;
constexpr std::size_t kEd25519KeyBytes = 32;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr keyFromPEM(const std::string& pem) {
  // The BIO reads pem's bytes in place, so pem must outlive it. A text without a public key block,
  // such as a private key, gives a null KeyPtr, which loadPublicKey reports.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return {nullptr, EVP_PKEY_free};
  return {PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

// A .env value holds one line: a PEM text may arrive with its line breaks written as "\n".
std::string unescapeLineBreaks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Tries the forms in a fixed order: PEM text, existing path, Base64. Base64 may contain a slash
// too, so a value with one that names no existing path is still decoded; a bare file name without
// a slash is never looked up as a file.
Result<KeyPtr> loadPublicKey(const std::string& setting) {
  const std::string value = trimSpace(setting);
  if (value.empty()) {
    return Error(std::string("no update signing key configured (") + kUpdatePublicKeySetting + ")");
  }
  KeyPtr key(nullptr, EVP_PKEY_free);
  if (startsWith(value, "-----BEGIN")) {
    key = keyFromPEM(unescapeLineBreaks(value));
  } else if (value.find('/') != std::string::npos && pathExists(value)) {
    auto pem = readWholeFile(value);
    if (!pem.ok()) return Error("update signing key unreadable: " + pem.error());
    key = keyFromPEM(pem.value());
  } else if (auto raw = base64Decode(value); raw.ok()) {
    const std::string& bytes = raw.value();
    if (bytes.size() == kEd25519KeyBytes) {
      key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size()));
    } else {
      // d2i_PUBKEY moves the pointer it is given, hence the separate variable.
      const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
      key.reset(d2i_PUBKEY(nullptr, &der, static_cast<long>(bytes.size())));
    }
  }
  if (!key) return Error("update signing key is not a readable public key");
  // PEM and DER can carry other key types, such as RSA, so the type is checked after loading.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return Error("update signing key is not an Ed25519 key");
  }
  return key;
}

}  // namespace

std::string signaturePathFor(const std::string& packagePath) {
  return packagePath + ".sig";
}

std::string configuredUpdateKey() {
  const char* setting = std::getenv(kUpdatePublicKeySetting);
  // A variable that is set but empty counts as unset.
  if (setting && *setting) return setting;
  // An installed package carries its publisher's key beside the program.
  if (auto folder = executableFolder(); folder.ok()) {
    const std::string path = folder.value() + "/" + kShippedPublicKeyName;
    if (pathExists(path)) return path;
  }
  return {};
}

Status verifyPackageSignature(const std::string& packagePath) {
  return verifyPackageSignatureWithKey(packagePath, configuredUpdateKey());
}

Status verifyDetachedSignature(std::string_view data, std::string_view signature,
                               const std::string& keySetting) {
  auto key = loadPublicKey(keySetting);
  if (!key.ok()) return Error(key.error());
  if (signature.size() != kEd25519SignatureBytes) {
    return Error("the signature is not a 64-byte Ed25519 signature");
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named, and the data goes to EVP_DigestVerify in
  // a single call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
    return Error("signature check could not start");
  }
  const int verified = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Only 1 means a match; 0 and negative results end here alike. verifyPackageSignatureWithKey
  // compares this exact text, so change both together.
  if (verified != 1) return Error("signature does not match");
  return Status::success();
}

Status verifyPackageSignatureWithKey(const std::string& packagePath,
                                     const std::string& keySetting) {
  // Loaded here only to report a key problem before the signature and package are read;
  // verifyDetachedSignature loads the key again from the setting.
  auto key = loadPublicKey(keySetting);
  if (!key.ok()) return Error(key.error());
  const std::string sigPath = signaturePathFor(packagePath);
  auto signature = readWholeFile(sigPath);
  if (!signature.ok()) return Error("signature file unreadable: " + signature.error());
  if (signature->size() != kEd25519SignatureBytes) {
    return Error("signature file " + sigPath + " does not hold a 64-byte Ed25519 signature");
  }
  auto package = readWholeFile(packagePath);
  if (!package.ok()) return Error("package unreadable: " + package.error());
  if (Status verified = verifyDetachedSignature(package.value(), signature.value(), keySetting);
      !verified.ok()) {
    return Error(verified.error() == "signature does not match"
                     ? "signature does not match the package"
                     : verified.error());
  }
  return Status::success();
}

}  // namespace parlune
