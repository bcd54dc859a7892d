#pragma once
// Talking to the update endpoints: the current version, the installer's file name (with
// its fallbacks to the configured defaults) and the helpers that clean what the endpoints
// answer before it is logged or used as a file name.

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "net/http_get.h"

namespace parlune {

// The result of CheckUpdate as the interface reads it.
struct UpdateInfo {
  bool required = false;
  std::string localVersion;
  std::string remoteVersion;
  std::string error;  // left out of the JSON when empty
};
void to_json(Json& j, const UpdateInfo& info);

// The payload of "update:status".
struct UpdateStatusPayload {
  bool active = false;
  std::string message;
  bool error = false;  // left out of the JSON when false
};
void to_json(Json& j, const UpdateStatusPayload& payload);

inline constexpr const char* kDesktopInstallerEndpoint = "desktop_installer.php";
inline constexpr const char* kServiceInstallerEndpoint = "service_installer.php";

// GET <base>/version.php (15 s): the version with surrounding white space removed.
Result<std::string> fetchRemoteAppVersion();

// The version endpoint's answer as fetchRemoteAppVersion reads it (kept apart from the
// request so the reading can be tested and fuzzed without a server).
Result<std::string> readRemoteVersionAnswer(const HttpResponse& response);

// An update only moves forward: the remote version must sort after the local one in the
// order of Debian versions (debian_version.h); an older, equal or unreadable one is none.
bool isUpdateRequired(const std::string& localVersion, const std::string& remoteVersion);

// "ok", "yes", "evet" or "tamam", trimmed and in any letter case.
bool isUpdateAcceptedChoice(const std::string& answer);

// GET <base>/<endpoint> (15 s): the installer's file name from the JSON answer, a bare
// file name, or the endpoint's configured default when the answer is unusable.
Result<std::string> fetchInstallerFilename(const std::string& endpoint);

// An installer-name endpoint's answer as fetchInstallerFilename reads it; `url` is the
// address asked, named in errors and log lines.
Result<std::string> readInstallerFilenameAnswer(const std::string& endpoint, const std::string& url,
                                                const HttpResponse& response);

// The last path element of a name the endpoint gave (backslashes count as separators);
// empty for "", "." and "..".
std::string sanitizeInstallerFilename(const std::string& name);

// White space runs folded to one blank, cut to 180 bytes followed by "...".
std::string cleanResponsePreview(const std::string& body);

// <base>/<name> with the name path-escaped.
std::string installerDownloadURL(const std::string& fileName);

// The name percent-escaped as one path segment.
std::string pathEscape(const std::string& segment);

}  // namespace parlune
