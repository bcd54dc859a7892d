/*
 * Opens a listening Unix socket at a given path, replacing a leftover socket but no other kind of
 * file, and asks the kernel who is at the other end of a connection.
 */
#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parlune {

std::optional<PeerCredentials> peerCredentials(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.uid, credentials.pid};
}

Result<int> listenOnUnixSocket(const std::string& path, mode_t mode, int backlog) {
  const auto failed = [&path](const char* step) {
    return Error(std::string(step) + " " + path + ": " + std::strerror(errno));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its final zero byte: sun_path has 108 bytes on Linux, so 107
  // characters still fit.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Error("control socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return Error("not a socket, left in place: " + path);
    if (::unlink(path.c_str()) != 0) return failed("unlink");
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("socket");
  // Clients are refused until listen, so the mode is already in place when the first one can
  // connect.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), mode) != 0 || ::listen(fd, backlog) != 0) {
    // Built before close, which could overwrite errno.
    Error error = failed("listen unix");
    ::close(fd);
    return error;
  }
  return fd;
}

}  // namespace parlune
