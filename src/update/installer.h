#pragma once
// The installer package on this machine: where downloads go, the download itself and the
// checks a package must pass before anything installs it. On Linux the "installer" is a
// Debian package: an ar archive ("!<arch>\n") with a detached Ed25519 signature beside it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

// What a Debian package (an ar archive) starts with.
inline constexpr std::string_view kDebianPackageMagic = "!<arch>\n";

// The folder downloads, the update script and its log go to: "parlune-update-<uid>" in
// the temporary folder, created with mode 0700 and refused when it is not this account's
// own private folder (another local account must not swap a checked package or the script
// before they run, possibly as root).
Result<std::string> privateUpdateFolder();

// Receives the download's progress in percent (0 to 100), only when it changes and only
// when the server announced the size.
using DownloadProgress = std::function<void(int percent)>;

// GET url (60 s for the whole transfer) into target. A status of 300 or above is
// "download failed: <status line>". The body streams to a file beside the target that
// replaces it only when the transfer succeeded, so a failed download leaves no partial
// package behind. A body longer than maxBytes is cut off there: the transfer stops and
// is an error (a server must not fill the disk with an endless answer).
Status downloadFile(const std::string& url, const std::string& target, std::uint64_t maxBytes,
                    const DownloadProgress& progress = {});

// The package header, then the signature (installer_signature.h). Either failure is an
// error that names the file; such a file is never installed.
Status validateDownloadedInstaller(const std::string& path);

}  // namespace parlune
