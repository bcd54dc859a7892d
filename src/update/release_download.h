#pragma once
// Fetching one update package with its signed manifest and checking it, so that what is
// left in the update folder afterwards is either a package that may be installed or
// nothing at all.

#include <string>

#include "core/result.h"
#include "update/installer.h"
#include "update/package_manifest.h"

namespace parlune {

// Downloads <fileName>.manifest and its .manifest.sig beside target, checks them against
// the configured update key and `expected`, then downloads the package (cut off at the
// manifest's size) and checks its size and SHA-256. On any failure every file it wrote is
// removed and the error says what was refused.
Status downloadCheckedRelease(const std::string& fileName, const std::string& target,
                              const ExpectedRelease& expected,
                              const DownloadProgress& progress = {});

}  // namespace parlune
