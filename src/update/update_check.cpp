/*
 * Sends the update requests through httpGet with one shared timeout and judges the answers in
 * separate functions that take the response as a value. A version answer must be a JSON object
 * with ok set to true, otherwise it is an error. An installer-name answer is read more leniently:
 * as JSON, then as a bare file name, then as the endpoint's configured default. Names taken from
 * an answer are reduced to their last path element, and percent-escaping happens only when a
 * download URL is built.
 */
#include "update/update_check.h"

#include <chrono>
#include <optional>

#include "core/go_format.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/http_get.h"
#include "update/debian_version.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

constexpr auto kLookupTimeout = 15s;
constexpr std::size_t kInstallerAnswerLimit = 65536;  // bytes of a successful name answer read
constexpr std::size_t kFailureAnswerLimit = 512;      // bytes of an error answer read
constexpr std::size_t kPreviewLimit = 180;

bool isASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// An endpoint that is neither of the two gives an empty string, which the caller takes as having
// no default and turns into an error.
std::string defaultInstallerFilename(const std::string& endpoint) {
  if (endpoint == kDesktopInstallerEndpoint) return settings().defaultDesktopInstallerFilename;
  if (endpoint == kServiceInstallerEndpoint) return settings().defaultServiceInstallerFilename;
  return {};
}

// The installer answer {"ok": bool, "file": text}; nullopt when the body is not such an
// object (a JSON null counts as an object with neither field, as a decoder into a record
// would take it).
struct InstallerAnswer {
  bool ok = false;
  std::string file;
};
std::optional<InstallerAnswer> decodeInstallerAnswer(const std::string& body) {
  // With exceptions switched off, a parse failure gives a discarded value instead of throwing.
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  InstallerAnswer answer;
  if (json.is_null()) return answer;
  if (!json.is_object()) return std::nullopt;
  // A missing or null field keeps its default, while a wrong type rejects the whole answer:
  // {"ok":true,"file":5} gives nullopt, but {"file":"a.deb"} gives an answer with ok=false.
  if (auto ok = json.find("ok"); ok != json.end() && !ok->is_null()) {
    if (!ok->is_boolean()) return std::nullopt;
    answer.ok = ok->get<bool>();
  }
  if (auto file = json.find("file"); file != json.end() && !file->is_null()) {
    if (!file->is_string()) return std::nullopt;
    answer.file = file->get<std::string>();
  }
  return answer;
}

}  // namespace

void to_json(Json& j, const UpdateInfo& info) {
  j = Json{{"required", info.required},
           {"localVersion", info.localVersion},
           {"remoteVersion", info.remoteVersion}};
  if (!info.error.empty()) j["error"] = info.error;
}

void to_json(Json& j, const UpdateStatusPayload& payload) {
  j = Json{{"active", payload.active}, {"message", payload.message}};
  if (payload.error) j["error"] = true;
}

Result<std::string> fetchRemoteAppVersion() {
  auto response = httpGet(serverBaseURL() + "/version.php", kLookupTimeout);
  if (!response.ok()) return Error(response.error());
  return readRemoteVersionAnswer(response.value());
}

Result<std::string> readRemoteVersionAnswer(const HttpResponse& response) {
  if (response.statusCode >= 300) {
    return Error(goFormat("version check failed: %s", response.status));
  }
  Json json = Json::parse(response.body, nullptr, false);
  if (json.is_discarded()) return Error("version endpoint answer is not JSON");
  if (!json.is_null() && !json.is_object()) {
    return Error("version endpoint answer is not a JSON object");
  }
  // These defaults serve JSON null and absent fields alike, so both null and {} end in the
  // ok=false error below.
  bool ok = false;
  std::string version;
  if (json.is_object()) {
    if (auto field = json.find("ok"); field != json.end() && !field->is_null()) {
      if (!field->is_boolean()) return Error("version endpoint field \"ok\" is not a boolean");
      ok = field->get<bool>();
    }
    if (auto field = json.find("version"); field != json.end() && !field->is_null()) {
      if (!field->is_string()) return Error("version endpoint field \"version\" is not a text");
      version = field->get<std::string>();
    }
  }
  if (!ok) return Error("version endpoint returned ok=false");
  logf("remote version endpoint returned: %s", version);
  // An ok answer without a version succeeds with an empty string, which isUpdateRequired takes as
  // no update.
  return trimSpace(version);
}

bool isUpdateRequired(const std::string& localVersion, const std::string& remoteVersion) {
  if (remoteVersion.empty()) return false;
  // The remote version is the first operand, so a positive order means it sorts later. Debian
  // ordering compares digit runs as numbers: remote 1.10 against local 1.9 requires an update.
  auto order = compareDebianVersions(remoteVersion, localVersion);
  if (!order.ok()) {
    logLine("[Update] version endpoint answer is not a version:", order.error());
    return false;
  }
  return order.value() > 0;
}

bool isUpdateAcceptedChoice(const std::string& answer) {
  const std::string choice = toLowerASCII(trimSpace(answer));
  return choice == "ok" || choice == "yes" || choice == "evet" || choice == "tamam";
}

Result<std::string> fetchInstallerFilename(const std::string& endpoint) {
  const std::string url = serverBaseURL() + "/" + endpoint;
  auto response = httpGet(url, kLookupTimeout);
  // A failed request is an error here; the configured default stands in only for an answer that
  // arrived but was unusable.
  if (!response.ok()) return Error(response.error());
  return readInstallerFilenameAnswer(endpoint, url, response.value());
}

Result<std::string> readInstallerFilenameAnswer(const std::string& endpoint, const std::string& url,
                                                const HttpResponse& response) {
  const std::string fallback = defaultInstallerFilename(endpoint);
  if (response.statusCode >= 300) {
    const std::string preview = cleanResponsePreview(response.body.substr(0, kFailureAnswerLimit));
    if (fallback.empty()) {
      return Error(goFormat("installer lookup failed: %s %s", response.status, preview));
    }
    logf("installer lookup failed (%s), using default filename %q. body=%q", response.status,
         fallback, preview);
    return fallback;
  }
  // The cut comes before parsing, so a JSON object running past the limit becomes unreadable and
  // is treated like other non-JSON bodies.
  const std::string body = response.body.substr(0, kInstallerAnswerLimit);
  if (auto answer = decodeInstallerAnswer(body)) {
    // A JSON answer that was read but refuses, or names no usable file, is an error even when a
    // default exists.
    if (!answer->ok) return Error("installer endpoint returned ok=false");
    std::string name = sanitizeInstallerFilename(answer->file);
    if (name.empty()) return Error("installer filename is empty");
    return name;
  }
  // An endpoint may answer with the bare file name; anything with markup is an error page.
  const std::string trimmed = trimSpace(body);
  // The markup test looks at the whole text because taking the last path element can drop the
  // sign: "a<b/c" is reduced to "c".
  if (std::string name = sanitizeInstallerFilename(trimmed);
      !name.empty() && trimmed.find('<') == std::string::npos) {
    return name;
  }
  const std::string preview = cleanResponsePreview(body);
  if (fallback.empty()) {
    return Error(goFormat("installer endpoint JSON donmedi: %s %s", url, preview));
  }
  logf("installer endpoint returned non-json, using default filename %q. endpoint=%s body=%q",
       fallback, url, preview);
  return fallback;
}

std::string sanitizeInstallerFilename(const std::string& name) {
  std::string path = trimSpace(name);
  if (path.empty()) return {};
  // Example: "C:\pkg\app.deb/" turns into "C:/pkg/app.deb/", loses its trailing slash and gives
  // "app.deb", while "a/.." ends at ".." and gives an empty name.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Only separators: no file name at all (a lone "/" would name the folder itself).
  if (path.empty()) return {};
  const std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base == "." || base == "..") return {};
  return base;
}

std::string cleanResponsePreview(const std::string& body) {
  std::string folded;
  bool inSpace = false;
  for (char c : trimSpace(body)) {
    if (isASCIISpace(c)) {
      inSpace = true;
      continue;
    }
    // The pending blank is written only once another character follows, so "a \r\n b" becomes "a
    // b" and the preview stays on one line.
    if (inSpace && !folded.empty()) folded += ' ';
    inSpace = false;
    folded += c;
  }
  if (folded.size() > kPreviewLimit) folded = folded.substr(0, kPreviewLimit) + "...";
  return folded;
}

std::string pathEscape(const std::string& segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that c >> 4 stays within 0 to 15: byte 0xC3 gives the digits 12 and 3,
  // hence "%C3". A negative char would index before the table.
  for (unsigned char c : segment) {
    // The slash and the percent sign are not in this set: "a b/c" becomes "a%20b%2Fc", and a name
    // that is already escaped gets escaped a second time.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' ||
                       c == '+' || c == ':' || c == '=' || c == '@';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string installerDownloadURL(const std::string& fileName) {
  return serverBaseURL() + "/" + pathEscape(fileName);
}

}  // namespace parlune
