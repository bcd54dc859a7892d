/*
 * Turns text from outside into canonical IDs and derives the short device code from an install ID.
 * Both sanitisers trim the text, walk it one code point at a time through decodeRune, fold case,
 * and keep only a small ASCII set. stableDeviceID runs the install sanitiser itself, so
 * differently typed forms of one ID give the same code.
 */
#include "identity/device_code.h"

#include <openssl/sha.h>

#include "build_config.h"
#include "core/text.h"

namespace parlune {
namespace {

// Reads the code point at text[i]; returns its length in bytes (1 for an invalid byte).
std::size_t decodeRune(std::string_view text, std::size_t i, char32_t& rune) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 1;
  // A sequence cut off by the end of the text counts as one invalid byte, so the loop below never
  // reads past it.
  if (length == 1 || i + length > text.size()) {
    rune = lead < 0x80 ? lead : 0xFFFD;
    return 1;
  }
  // Keeps the payload bits of the lead byte: for length 2 the mask is 0x1F, for 3 it is 0x0F, for
  // 4 it is 0x07.
  rune = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      rune = 0xFFFD;
      return 1;
    }
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  return length;
}

}  // namespace

std::string_view deviceCodePrefix() {
  return PARLUNE_DEVICE_CODE_PREFIX;
}

std::string sanitizeInstallID(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  std::string out;
  // The limit counts kept characters, not input bytes, so dropped ones use up none of the 64.
  for (std::size_t i = 0; i < trimmed.size() && out.size() < kMaxInstallIDLength;) {
    char32_t rune = 0;
    i += decodeRune(trimmed, i, rune);
    // Two non-ASCII letters lower-case to ASCII ones (KELVIN SIGN, DOTTED CAPITAL I).
    if (rune == 0x212A) rune = 'k';
    if (rune == 0x130) rune = 'i';
    if (rune >= 'A' && rune <= 'Z') rune += 32;
    if ((rune >= 'a' && rune <= 'z') || (rune >= '0' && rune <= '9') || rune == '-' ||
        rune == '_') {
      out += static_cast<char>(rune);
    }
  }
  return out;
}

std::string sanitizeDeviceID(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  std::string out;
  // The index advances by whole code points, so the bytes of a dropped letter are never examined
  // singly.
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t rune = 0;
    i += decodeRune(trimmed, i, rune);
    // Two non-ASCII letters upper-case to ASCII ones (DOTLESS I, LONG S).
    if (rune == 0x131) rune = 'I';
    if (rune == 0x17F) rune = 'S';
    if (rune >= 'a' && rune <= 'z') rune -= 32;
    if ((rune >= 'A' && rune <= 'Z') || (rune >= '0' && rune <= '9')) {
      out += static_cast<char>(rune);
    }
  }
  return out;
}

Result<std::string> stableDeviceID(std::string_view installID, std::string_view prefix) {
  const std::string clean = sanitizeInstallID(installID);
  // Without this check every unusable ID would hash the prefix alone and share one code.
  if (clean.empty()) return Error("bos install id");
  std::string input(prefix);
  input += clean;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::string code;
  for (std::size_t i = 0; i < kDeviceCodeLength; ++i) {
    // The low five bits index the 32-character alphabet: digest byte 0xE3 gives 3, which is 'D'.
    code += kDeviceCodeAlphabet[digest[i] & 0x1F];
  }
  return code;
}

Result<std::string> stableDeviceID(std::string_view installID) {
  return stableDeviceID(installID, deviceCodePrefix());
}

}  // namespace parlune
