/*
 * Turns short texts into authenticated, printable ciphertext and back, and supplies the Base64 and
 * random bytes this needs. Encryption hashes the secret into a key, draws a nonce, seals the text
 * and encodes nonce, ciphertext and tag as one string; decryption takes the same layout apart in
 * the same order. The overloads without a secret fetch the configured one and pass it on, so both
 * forms share one implementation.
 */
#include "identity/local_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <memory>
#include <vector>

#include "core/go_format.h"
#include "core/settings.h"
#include "core/text.h"

namespace parlune {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Hashing gives the 32 bytes AES-256 needs from a secret of whatever length. The same secret
// yields the same key, so the key itself need not be stored.
std::array<unsigned char, 32> keyFromSecret(std::string_view secret) {
  std::array<unsigned char, 32> key{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), key.data());
  return key;
}

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would
    // otherwise be sign-extended and overwrite its neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes are placed as the high bytes of a group. The single byte "M"
    // (0x4D) becomes 0x4D0000, whose first two six-bit pieces are 19 and 16, giving "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  // Line breaks are ignored, as standard decoders do; anything else outside the
  // alphabet, or padding in the wrong place, is an error naming the byte offset.
  std::string clean;
  // Maps each kept character to its place in the original text, so that errors count the skipped
  // line breaks too.
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    clean += text[i];
    offsets.push_back(i);
  }
  const auto corrupt = [&](std::size_t index) {
    const std::size_t offset = index < offsets.size() ? offsets[index] : text.size();
    return Error(goFormat("illegal base64 data at input byte %d", offset));
  };
  // An incomplete last group is reported at its first character. "QUJD\nRA" keeps 6 characters, so
  // the index is 4 and the reported offset 5.
  if (clean.size() % 4 != 0) return corrupt(clean.size() / 4 * 4);
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    unsigned value = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at the end.
        if (i + 4 != clean.size() || k < 2) return corrupt(i + k);
        if (k == 2 && clean[i + 3] != '=') return corrupt(i + k);
        ++padding;
        // Padding still shifts in six zero bits, so the real bytes stay at the top of the 24-bit
        // value, where the output step expects them.
        value <<= 6;
        continue;
      }
      if (padding > 0) return corrupt(i + k);
      const std::size_t index = kAlphabet.find(c);
      if (index == std::string_view::npos) return corrupt(i + k);
      value = (value << 6) | static_cast<unsigned>(index);
    }
    out += static_cast<char>((value >> 16) & 0xFF);
    // Each padding character drops one byte: "TQ==" has two and yields only the top byte, 0x4D.
    if (padding < 2) out += static_cast<char>((value >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(value & 0xFF);
  }
  return out;
}

Result<std::string> randomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // A count of zero skips the generator and gives an empty string.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return Error("crypto/rand: random source unavailable");
  }
  return bytes;
}

Result<std::string> encryptLocalCodeValue(std::string_view text, std::string_view secret) {
  const auto key = keyFromSecret(secret);
  // The nonce must be fresh for every call, since reusing one under the same key breaks GCM. It
  // also makes equal texts encrypt to different values.
  auto nonce = randomBytes(kNonceSize);
  if (!nonce.ok()) return nonce;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM ciphertext is as long as its text, so the tag starts exactly at text.size().
  std::string sealed(text.size() + kTagSize, '\0');
  int length = 0;
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // The order is fixed: choose the cipher, set the nonce length, then load key and nonce, which
  // are read using that length. The tag exists only after the final call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytesOf(nonce.value())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &length, bytesOf(text), static_cast<int>(text.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + text.size()) != 1) {
    return Error("cipher: encryption failed");
  }
  return base64Encode(nonce.value() + sealed);
}

Result<std::string> decryptLocalCodeValue(std::string_view fileContent, std::string_view secret) {
  const std::string trimmed = trimSpace(fileContent);
  if (trimmed.empty()) return Error("empty encrypted payload");
  auto decoded = base64Decode(trimmed);
  if (!decoded.ok()) return decoded;
  const std::string& data = decoded.value();
  if (data.size() < kNonceSize) return Error("encrypted payload too short");
  const auto key = keyFromSecret(secret);
  const std::string_view nonce = std::string_view(data).substr(0, kNonceSize);
  const std::string_view sealed = std::string_view(data).substr(kNonceSize);
  // The shortest valid payload is 28 bytes, the nonce and tag of an empty text. One of 20 bytes
  // passes the nonce check but leaves 8 here, and gets the same error as a failed tag.
  if (sealed.size() < kTagSize) return Error("cipher: message authentication failed");
  const std::size_t plainSize = sealed.size() - kTagSize;
  std::string plain(plainSize, '\0');
  // A copy, because the call that sets the tag takes a pointer to non-const data.
  std::string tag(sealed.substr(plainSize));
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The update call writes plaintext before anything is authenticated; the final call compares the
  // tag, which must be set by then. So the text is returned only after the whole chain succeeds,
  // and a wrong secret or a changed byte ends in the error.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytesOf(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &length, bytesOf(sealed), static_cast<int>(plainSize)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + length, &length) != 1) {
    return Error("cipher: message authentication failed");
  }
  return plain;
}

// The secret is fetched at each call. Values sealed under an earlier secret no longer decrypt once
// the setting changes.
Result<std::string> encryptLocalCodeValue(std::string_view text) {
  return encryptLocalCodeValue(text, settings().localCodeEncryptionSecret);
}

Result<std::string> decryptLocalCodeValue(std::string_view fileContent) {
  return decryptLocalCodeValue(fileContent, settings().localCodeEncryptionSecret);
}

}  // namespace parlune
