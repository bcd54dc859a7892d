#pragma once
// The web endpoints beside the signaling server: the ICE server list (/ice.php), the current
// version (/version.php), the installer names (/desktop_installer.php,
// /service_installer.php) and the installer files themselves, served from one folder.
// Endpoints without configuration answer 404, so clients fall back to their defaults.

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "server_config.h"

namespace parlune::server {

// An open file descriptor, closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct WebResponse {
  unsigned status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  UniqueFd file;  // when set, the body is this regular file
  std::uint64_t fileSize = 0;
};

class WebEndpoints {
 public:
  // Reads and checks the ICE configuration file; its error names the file.
  static Result<WebEndpoints> create(const ServerConfig& config);

  WebResponse answer(std::string_view method, std::string_view target) const;

 private:
  WebResponse iceServers() const;
  WebResponse installerFile(std::string_view path) const;

  const ServerConfig* config_ = nullptr;
  bool haveIceConfig_ = false;
  Json iceConfig_;  // {"udp": [...], "tcp": [...]}
};

// The file name a request path names inside the installer folder: the one path segment,
// percent-decoded; empty when it is not a plain file name (separators, encoded or not,
// "." and "..", names starting with a dot, control characters, bad escapes).
std::string installerNameFromPath(std::string_view path);

// Whether a file of the installer folder may be published, from its name and its first
// bytes. A private key is never served, even when one was left in the folder by mistake:
// names ending ".pem" or ".key" other than the public "update-key.pem", and any file whose
// first line is a PEM header of a private key ("-----BEGIN ... PRIVATE KEY-----").
bool mayPublishInstallerFile(std::string_view name, std::string_view head);

// How many first bytes of a file mayPublishInstallerFile needs.
inline constexpr std::size_t kPublishCheckBytes = 128;

}  // namespace parlune::server
