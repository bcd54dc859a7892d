#pragma once
// Unix-domain stream sockets for the control servers: a listening socket at a path, and
// who is at the other end of a connection as the kernel vouches for it (not as the caller
// claims).

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/result.h"

namespace parlune {

struct PeerCredentials {
  uid_t uid = 0;
  pid_t pid = 0;
};

// The user and process that connected the socket (fixed when it connected).
std::optional<PeerCredentials> peerCredentials(int fd);

// A listening socket (close-on-exec) at path with the given mode. A socket left at path
// by an earlier run is replaced; anything else there is an error.
Result<int> listenOnUnixSocket(const std::string& path, mode_t mode, int backlog);

}  // namespace parlune
