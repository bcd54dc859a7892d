/*
 * Answers plain GET requests from settings read at start and from one folder on disk. create
 * checks the ICE lists once, so that the request path can use them without checking again. answer
 * picks the endpoint by path, and a path that matches no fixed one is tried as an installer file
 * name. Such a name is decoded, opened inside the folder and tested by name and first bytes before
 * the response takes over the open descriptor. Refusals on that path all give the same 404, which
 * doesn't tell the client the reason.
 */
#include "web_endpoints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/text.h"
#include "turn_credentials.h"

namespace parlune::server {
namespace {

WebResponse textResponse(unsigned status, std::string body) {
  WebResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

WebResponse jsonResponse(const Json& value) {
  WebResponse response;
  response.contentType = "application/json";
  response.body = value.dump();
  return response;
}

WebResponse notFound() {
  return textResponse(404, "not found");
}

// Checks one list of ICEServer records: urls a list of texts, username and credential texts.
Status checkServerList(const Json& list, const std::string& name) {
  if (!list.is_array()) return Error("\"" + name + "\" must be a list");
  for (const Json& server : list) {
    if (!server.is_object()) return Error("every entry of \"" + name + "\" must be an object");
    const auto urls = server.find("urls");
    if (urls == server.end() || !urls->is_array() || urls->empty()) {
      return Error("every entry of \"" + name + "\" needs a list of \"urls\"");
    }
    for (const Json& url : *urls) {
      if (!url.is_string()) return Error("\"urls\" in \"" + name + "\" must hold texts");
    }
    // Both are optional, as STUN entries need neither; only a value of another type is refused.
    for (const char* key : {"username", "credential"}) {
      if (server.contains(key) && !server[key].is_string()) {
        return Error("\"" + std::string(key) + "\" in \"" + name + "\" must be a text");
      }
    }
  }
  return {};
}

// The url must already be known to be a string, which checkServerList ensures: get throws on
// another type. Case and outer spaces don't matter, so " TURN:host" counts.
bool isTurnUrl(const Json& url) {
  const std::string text = toLowerASCII(trimSpace(url.get<std::string>()));
  return startsWith(text, "turn:") || startsWith(text, "turns:");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken over. Without the self-assignment
    // test, an object assigned to itself would close the descriptor it still needs.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Decodes once and tests each character after decoding, so "%2F" is refused just like "/".
// "/a%20b.exe" gives "a b.exe", while "%2520" becomes the literal text "%20" and is not decoded
// again.
std::string installerNameFromPath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return {};
  const std::string_view raw = path.substr(1);
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside the path: in "a%4" the escape starts at 1, and 1 + 2 reaches
      // the size 3, so it is refused.
      if (i + 2 >= raw.size()) return {};
      const int high = hexValue(raw[i + 1]);
      const int low = hexValue(raw[i + 2]);
      if (high < 0 || low < 0) return {};
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // refused as control characters, and with them UTF-8 names.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    name += c;
  }
  if (name.empty() || name.front() == '.') return {};  // ".", "..", hidden files
  return name;
}

bool mayPublishInstallerFile(std::string_view name, std::string_view head) {
  // Compared in lower case so that "Server.KEY" is held back like "server.key".
  const std::string lower = toLowerASCII(std::string(name));
  const auto endsWith = [&lower](std::string_view suffix) {
    return lower.size() >= suffix.size() &&
           std::string_view(lower).substr(lower.size() - suffix.size()) == suffix;
  };
  if ((endsWith(".pem") || endsWith(".key")) && lower != "update-key.pem") return false;
  // Without a newline, find returns npos and the whole head counts as the first line.
  const std::string_view firstLine = head.substr(0, head.find('\n'));
  if (startsWith(firstLine, "-----BEGIN") &&
      firstLine.find("PRIVATE KEY") != std::string_view::npos) {
    return false;
  }
  return true;
}

Result<WebEndpoints> WebEndpoints::create(const ServerConfig& config) {
  WebEndpoints endpoints;
  // Only the address is kept, so config must outlive the endpoints and every copy of them.
  endpoints.config_ = &config;
  // No file configured is not an error: haveIceConfig_ stays false and iceServers answers 404.
  if (config.iceConfigFile.empty()) return endpoints;
  std::ifstream in(config.iceConfigFile, std::ios::binary);
  if (!in) return Error("ICE configuration \"" + config.iceConfigFile + "\" cannot be read");
  std::ostringstream content;
  content << in.rdbuf();
  // The false turns exceptions off; malformed text comes back as a discarded value, tested next.
  Json parsed = Json::parse(content.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Error("ICE configuration \"" + config.iceConfigFile + "\" is not a JSON object");
  }
  Json lists = Json::object();
  for (const char* name : {"udp", "tcp"}) {
    // A missing list becomes an empty one, so the answer has both names. Other keys of the file
    // are not carried over.
    lists[name] = parsed.contains(name) ? parsed[name] : Json::array();
    if (Status status = checkServerList(lists[name], name); !status) {
      return Error("ICE configuration \"" + config.iceConfigFile + "\": " + status.error());
    }
  }
  endpoints.iceConfig_ = std::move(lists);
  endpoints.haveIceConfig_ = true;
  return endpoints;
}

WebResponse WebEndpoints::answer(std::string_view method, std::string_view target) const {
  if (method != "GET") return textResponse(405, "method not allowed");
  // The query is cut off before matching, so "/version.php?x=1" finds "/version.php"; without a
  // "?" the whole target is the path.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/ice.php") return iceServers();
  if (path == "/version.php") {
    if (config_->appVersion.empty()) return notFound();
    return jsonResponse(Json{{"ok", true}, {"version", config_->appVersion}});
  }
  if (path == "/desktop_installer.php" || path == "/service_installer.php") {
    const std::string& file =
        path == "/desktop_installer.php" ? config_->desktopInstaller : config_->serviceInstaller;
    if (file.empty()) return notFound();
    return jsonResponse(Json{{"ok", true}, {"file", file}});
  }
  return installerFile(path);
}

WebResponse WebEndpoints::iceServers() const {
  if (!haveIceConfig_) return notFound();
  // Credentials go into a copy made for this answer; the shared configuration keeps what the file
  // said.
  Json lists = iceConfig_;
  if (!config_->turnSecret.empty()) {
    // One credential per answer, for every entry that names a TURN server.
    const TurnCredential credential = makeTurnCredential(
        config_->turnSecret, config_->turnCredentialTtl, std::chrono::system_clock::now());
    for (auto& [name, list] : lists.items()) {
      for (Json& server : list) {
        bool turn = false;
        // One TURN url is enough for the whole entry, whose configured username and credential are
        // then overwritten. Entries with only other urls stay as they are.
        for (const Json& url : server["urls"]) turn = turn || isTurnUrl(url);
        if (!turn) continue;
        server["username"] = credential.username;
        server["credential"] = credential.credential;
      }
    }
  }
  return jsonResponse(Json{{"ok", true}, {"iceServers", std::move(lists)}});
}

WebResponse WebEndpoints::installerFile(std::string_view path) const {
  if (config_->installerDir.empty()) return notFound();
  const std::string name = installerNameFromPath(path);
  if (name.empty()) return notFound();
  // The file is opened relative to this descriptor, and its name holds no separator, so it is
  // looked up directly in the folder.
  UniqueFd folder(::open(config_->installerDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return notFound();
  // No symbolic link is followed, so nothing outside the folder can be reached through one.
  UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // The type and size are asked of the open descriptor, not of the path, so they describe the very
  // file that is sent even if the name is replaced meanwhile. A directory opens too, but fails the
  // regular-file test.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return notFound();
  char head[kPublishCheckBytes] = {};
  // pread leaves the file position at 0, so a later sequential read still starts with the first
  // byte. A short or empty file just gives a shorter head.
  const ssize_t headSize = ::pread(file.get(), head, sizeof head, 0);
  if (headSize < 0 ||
      !mayPublishInstallerFile(name, std::string_view(head, static_cast<std::size_t>(headSize)))) {
    return notFound();
  }
  WebResponse response;
  response.contentType = "application/octet-stream";
  response.file = std::move(file);
  response.fileSize = static_cast<std::uint64_t>(info.st_size);
  return response;
}

}  // namespace parlune::server
