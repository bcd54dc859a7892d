// An advisory flock on an open file description that stays open (and out of every child:
// close-on-exec, so the tray's browser does not keep the lock after the tray ended).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/instance_lock.h"

namespace parlune {

Result<bool> holdInstanceLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return Error("lock " + path + ": " + std::strerror(error));
  }
  return true;  // fd stays open: the lock lasts as long as the process
}

}  // namespace parlune
