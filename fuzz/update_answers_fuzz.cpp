// The update endpoints' answers: "/version.php" and the two installer-name endpoints, read
// by the same functions the update check uses once the request is done. The input is the
// status line ("200 OK"; its leading number is the status code, 200 when there is none),
// a newline, then the body. What the reading accepts must be safe to use:
//  - a version comes only from a successful answer whose JSON says "ok": true, and has no
//    surrounding white space;
//  - an installer name is one path element (no separator, not "." or ".."), never empty;
//    with a configured default the lookup fails only on "ok": false or an empty name;
//  - the download address keeps the name inside one path segment and decodes back to it;
//  - error previews are one line of at most 180 bytes plus "...".

#include <charconv>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "update/update_check.h"

namespace {

using namespace parlune;

HttpResponse responseFrom(std::string_view input) {
  HttpResponse response;
  const std::size_t newline = input.find('\n');
  response.status = std::string(input.substr(0, newline));
  response.body = newline == std::string_view::npos ? "" : std::string(input.substr(newline + 1));
  long code = 200;
  const std::string& line = response.status;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), code);
  (void)end;
  response.statusCode = error == std::errc() ? code : 200;
  return response;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes pathEscape; false on anything pathEscape never writes.
bool unescapeSegment(std::string_view escaped, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '/' || c == '?' || c == '#' || c == ' ') return false;
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 >= escaped.size()) return false;
    const int high = hexValue(escaped[i + 1]);
    const int low = hexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

void checkPreview(const std::string& body) {
  const std::string preview = cleanResponsePreview(body);
  fuzz::expect(preview.size() <= 183, "a preview longer than 180 bytes and \"...\"");
  fuzz::expect(preview.find("  ") == std::string::npos, "white space not folded");
  for (const char c : preview) {
    fuzz::expect(c != '\n' && c != '\r' && c != '\t' && c != '\v' && c != '\f',
                 "a preview spans lines");
  }
}

void checkInstallerName(const std::string& name) {
  fuzz::expect(!name.empty(), "an empty installer name was accepted");
  fuzz::expect(name.find('/') == std::string::npos && name.find('\\') == std::string::npos,
               "an installer name with a path separator");
  fuzz::expect(name != "." && name != "..", "an installer name that names a folder");
  const std::string url = installerDownloadURL(name);
  const std::string base = serverBaseURL() + "/";
  fuzz::expect(url.compare(0, base.size(), base) == 0, "the download leaves the server's base");
  std::string decoded;
  fuzz::expect(unescapeSegment(std::string_view(url).substr(base.size()), decoded) &&
                   decoded == name,
               "the escaped name is not one segment that decodes back");
}

bool saysOk(const std::string& body) {
  const Json json = Json::parse(body, nullptr, false);
  if (!json.is_object()) return false;
  const auto ok = json.find("ok");
  return ok != json.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLog();
  const HttpResponse response =
      responseFrom(std::string_view(reinterpret_cast<const char*>(data), size));

  if (auto version = readRemoteVersionAnswer(response); version.ok()) {
    fuzz::expect(response.statusCode < 300, "a failed status gave a version");
    fuzz::expect(saysOk(response.body), "a version from an answer without \"ok\": true");
    fuzz::expect(version.value() == trimSpace(version.value()), "an untrimmed version");
  }

  // With a configured default (the desktop installer) and without one (an unknown name).
  const std::string fallback = settings().defaultDesktopInstallerFilename;
  const std::string base = serverBaseURL();
  auto withDefault = readInstallerFilenameAnswer(kDesktopInstallerEndpoint,
                                                 base + "/" + kDesktopInstallerEndpoint, response);
  if (withDefault.ok()) {
    checkInstallerName(withDefault.value());
  } else {
    fuzz::expect(response.statusCode < 300, "a failed status did not fall back to the default");
    const std::string& error = withDefault.error();
    fuzz::expect(error == "installer endpoint returned ok=false" ||
                     error == "installer filename is empty",
                 "a lookup with a default failed otherwise than on the answer's own word");
  }
  auto withoutDefault =
      readInstallerFilenameAnswer("other_installer.php", base + "/other_installer.php", response);
  if (withoutDefault.ok()) {
    checkInstallerName(withoutDefault.value());
    fuzz::expect(withDefault.ok() && withDefault.value() == withoutDefault.value(),
                 "the default changed a name the endpoint gave");
  }

  checkPreview(response.body);
  return 0;
}
