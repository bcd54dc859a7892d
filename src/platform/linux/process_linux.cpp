#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/process.h"

namespace parlune {

bool isProcessRunning(long pid) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat process {};
  if (::stat(proc.c_str(), &process) != 0) return false;
  struct stat image {};
  struct stat own {};
  if (::stat((proc + "/exe").c_str(), &image) != 0) {
    // A process of another user cannot be examined. Only root's counts: its record lay in
    // root's own folder, where nobody else could have named it. One with no executable
    // (a zombie, a kernel thread) is no live process of this program.
    return (errno == EACCES || errno == EPERM) && process.st_uid == 0;
  }
  // The same file as this program's: a name can be copied, the file's identity cannot.
  // (A binary replaced by an update while it runs is another file: that process is on
  // its way out.)
  if (::stat("/proc/self/exe", &own) != 0) return false;
  return image.st_dev == own.st_dev && image.st_ino == own.st_ino;
}

bool isProcessElevated() {
  return ::geteuid() == 0;
}

}  // namespace parlune
