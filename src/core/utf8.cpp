/*
 * Repairs UTF-8 and converts it to and from Latin-1. One strict decoder drives both functions that
 * read UTF-8: it reports a length of 0 for a malformed sequence, and the caller then substitutes
 * U+FFFD and moves on by a single byte. One encoder writes the replacement character and the
 * converted Latin-1 bytes.
 */
#include "core/utf8.h"

namespace parlune {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at text[i]; returns its length, or 0 when it is not well formed.
std::size_t decodeOne(std::string_view text, std::size_t i, char32_t& rune) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    rune = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 would exceed U+10FFFF, so both
  // fall through to the rejection.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, rune = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, rune = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    rune = (rune << 6) | (next & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800. After a rejection rune holds a partial value, so callers must check the length first.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

void appendUTF8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace

std::string toValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const std::size_t length = decodeOne(text, i, rune);
    if (length == 0) {
      appendUTF8(out, kReplacement);
      // Skipping one byte lets decoding resume at the next valid character: E2 82 41 becomes two
      // replacement characters and "A".
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string latin1ToUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast keeps bytes above 0x7F from turning negative; 0xE9 becomes C3 A9.
  for (const char c : text) appendUTF8(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    std::size_t length = decodeOne(text, i, rune);
    if (length == 0) {
      rune = kReplacement;
      length = 1;
    }
    // The replacement character lies above 0xFF, so an invalid byte also comes out as '?'.
    out += rune <= 0xFF ? static_cast<char>(rune) : '?';
    i += length;
  }
  return out;
}

}  // namespace parlune
