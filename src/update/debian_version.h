#pragma once
// Debian package versions ([epoch:]upstream[-revision]) and their order, as
// `dpkg --compare-versions` sees it: the epoch first, then the upstream version and the
// revision, each compared in alternating runs of non-digits (letters before other signs,
// "~" before everything, even the end) and numbers.

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

struct DebianVersion {
  unsigned long epoch = 0;
  std::string upstream;
  std::string revision;  // empty when the version has none
};

// The parts of a version; an error for text dpkg would not take as a version (empty, a
// bad epoch, a character outside letters, digits and ".+~-:", an upstream part that does
// not start with a digit).
Result<DebianVersion> parseDebianVersion(std::string_view text);

// Negative, zero or positive as a sorts before, equal to or after b.
int compareDebianVersions(const DebianVersion& a, const DebianVersion& b);

// The same for two texts; an error when either is not a version.
Result<int> compareDebianVersions(std::string_view a, std::string_view b);

}  // namespace parlune
