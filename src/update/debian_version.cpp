/*
 * Splits a version text into epoch, upstream and revision, then orders two such versions. The text
 * overload parses both sides and passes the parts to the struct overload, which goes on to the
 * next part only while the earlier ones are equal. The parser admits a fixed character set without
 * NUL, which comparePart uses as its end mark.
 */
#include "update/debian_version.h"

#include <cerrno>
#include <cstdlib>

namespace parlune {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The weight of one character in a non-digit run: the end and digits weigh nothing,
// "~" less than that, letters their code and every other sign more than any letter.
int weight(char c) {
  if (c == '\0' || isDigit(c)) return 0;
  if (isLetter(c)) return static_cast<unsigned char>(c);
  if (c == '~') return -1;
  return static_cast<unsigned char>(c) + 256;
}

char at(std::string_view text, std::size_t i) {
  return i < text.size() ? text[i] : '\0';
}

int comparePart(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    // Goes on while either side has a non-digit. Against a digit or the end its weight always
    // differs, so neither index can leave its own run unnoticed.
    while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
      const int wa = weight(at(a, i));
      const int wb = weight(at(b, j));
      if (wa != wb) return wa - wb;
      ++i;
      ++j;
    }
    while (at(a, i) == '0') ++i;
    while (at(b, j) == '0') ++j;
    // With leading zeros gone, the longer number is the larger, so the first differing digit
    // counts only when both runs end together: 10 against 9 notes '1' - '9' = -8, yet returns 1.
    int firstDifference = 0;
    while (isDigit(at(a, i)) && isDigit(at(b, j))) {
      if (firstDifference == 0) firstDifference = at(a, i) - at(b, j);
      ++i;
      ++j;
    }
    if (isDigit(at(a, i))) return 1;  // a's number has more digits
    if (isDigit(at(b, j))) return -1;
    if (firstDifference != 0) return firstDifference;
  }
  return 0;
}

bool isVersionCharacter(char c) {
  return isDigit(c) || isLetter(c) || c == '.' || c == '+' || c == '~' || c == '-' || c == ':';
}

}  // namespace

Result<DebianVersion> parseDebianVersion(std::string_view text) {
  if (text.empty()) return Error("empty version");
  for (char c : text) {
    if (!isVersionCharacter(c))
      return Error("invalid character in version \"" + std::string(text) + "\"");
  }
  DebianVersion version;
  std::string_view rest = text;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string epoch(rest.substr(0, colon));
    if (epoch.empty()) return Error("empty epoch in version \"" + std::string(text) + "\"");
    for (char c : epoch) {
      if (!isDigit(c))
        return Error("epoch in version \"" + std::string(text) + "\" is not a number");
    }
    // strtoul sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    version.epoch = std::strtoul(epoch.c_str(), nullptr, 10);
    if (errno != 0 || version.epoch > 0x7fffffffUL) {
      return Error("epoch in version \"" + std::string(text) + "\" is too big");
    }
    rest = rest.substr(colon + 1);
  }
  // Splits at the last dash: 2.0-3-4 gives upstream 2.0-3 and revision 4.
  if (const std::size_t dash = rest.rfind('-'); dash != std::string_view::npos) {
    version.revision = std::string(rest.substr(dash + 1));
    if (version.revision.empty())
      return Error("empty revision in version \"" + std::string(text) + "\"");
    rest = rest.substr(0, dash);
  }
  if (rest.empty() || !isDigit(rest.front())) {
    return Error("version \"" + std::string(text) + "\" does not start with a digit");
  }
  if (rest.find(':') != std::string_view::npos || version.revision.find(':') != std::string::npos) {
    return Error("more than one epoch in version \"" + std::string(text) + "\"");
  }
  version.upstream = std::string(rest);
  return version;
}

int compareDebianVersions(const DebianVersion& a, const DebianVersion& b) {
  if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
  if (const int upstream = comparePart(a.upstream, b.upstream); upstream != 0) return upstream;
  // An empty revision compares equal to 0, so 1.0 and 1.0-0 rank the same.
  return comparePart(a.revision, b.revision);
}

Result<int> compareDebianVersions(std::string_view a, std::string_view b) {
  auto first = parseDebianVersion(a);
  if (!first.ok()) return Error(first.error());
  auto second = parseDebianVersion(b);
  if (!second.ok()) return Error(second.error());
  return compareDebianVersions(first.value(), second.value());
}

}  // namespace parlune
