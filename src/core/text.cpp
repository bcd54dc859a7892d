/*
 * Trims, compares and converts byte strings without consulting the locale. White space is
 * recognized directly in its UTF-8 bytes, from the front by one helper and from the back by
 * another that reuses the first. Case changes touch ASCII letters only, and hexadecimal conversion
 * works byte by byte.
 */
#include "core/text.h"

#include <algorithm>

namespace parlune {
namespace {

// Length of the white-space character at text[i] (0 when it is not one).
std::size_t spaceLength(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Each multi-byte case checks the remaining length before it looks ahead, so a sequence cut off
  // at the end of the text counts as no space.
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto d = static_cast<unsigned char>(text[i + 1]);
    if (d == 0x85 || d == 0xA0) return 2;  // NEL, NBSP
  }
  if (c == 0xE1 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9A &&
      static_cast<unsigned char>(text[i + 2]) == 0x80) {
    return 3;  // U+1680
  }
  if (c == 0xE2 && i + 2 < text.size()) {
    const auto d = static_cast<unsigned char>(text[i + 1]);
    const auto e = static_cast<unsigned char>(text[i + 2]);
    if (d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (d == 0x81 && e == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      static_cast<unsigned char>(text[i + 2]) == 0x80) {
    return 3;  // U+3000
  }
  return 0;
}

// Length of a white-space character ending at text[end - 1] (0 when none).
std::size_t spaceLengthBefore(std::string_view text, std::size_t end) {
  // UTF-8 cannot be measured backwards directly, so each possible start is tried. For E2 80 A9 the
  // starts at A9 and 80 give 0, and the start at E2 gives 3, which equals the length tried.
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (spaceLength(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::string trimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = spaceLength(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Stopping at begin keeps the subtraction below from going negative; a text of white space alone
  // ends with both at its size and yields an empty string.
  while (end > begin) {
    const std::size_t n = spaceLengthBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string toLowerASCII(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 sequences survive.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

std::string toUpperASCII(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  });
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr shortens the count to what is there, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: the unsigned subtraction would wrap for a suffix longer than
  // the text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return toLowerASCII(a) == toLowerASCII(b);
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A signed char could give a negative table index. Byte 0xAF becomes "af".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool fromHex(std::string_view text, std::string& bytes) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // "4f" gives 4 and 15, so (4 << 4) | 15 = 79.
    out += static_cast<char>((high << 4) | low);
  }
  // Assigned only after every pair has parsed, which is what leaves the caller's bytes untouched
  // on failure.
  bytes = std::move(out);
  return true;
}

}  // namespace parlune
