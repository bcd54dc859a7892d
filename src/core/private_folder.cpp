/*
 * Builds the folders that hold a process's private runtime files and refuses ones another user
 * could tamper with. A folder is first made or found to exist, then inspected on disk, so a folder
 * prepared beforehand by someone else meets the same ownership and write-bit test as a new one.
 * The choice of the runtime folder builds on both steps and hands back a path only after they
 * succeed.
 */
#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"

namespace parlune {
namespace {

std::string errnoText() {
  return std::strerror(errno);
}

// lstat does not follow a link, so a link to a perfectly good folder still fails the directory
// test. Root is accepted as owner beside the given user.
Status checkFolder(const std::string& path, uid_t owner) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Error(path + ": " + errnoText());
  if (!S_ISDIR(info.st_mode)) return Error(path + ": not a folder (or a link to one)");
  if (info.st_uid != owner && info.st_uid != 0) {
    return Error(path + ": owned by user " + std::to_string(info.st_uid) + ", not by " +
                 std::to_string(owner));
  }
  // Mode 0755 passes, since it shares no bit with 0022; 0775 fails on the group write bit.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error(path + ": other users may write to it");
  }
  return Status::success();
}

}  // namespace

Status ensurePrivateFolder(const std::string& path, uid_t owner, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) {
    // mkdir applies the umask; the folder gets exactly the mode asked for.
    if (::chmod(path.c_str(), mode) != 0) return Error(path + ": " + errnoText());
  } else if (errno != EEXIST) {
    return Error(path + ": " + errnoText());
  }
  return checkFolder(path, owner);
}

bool isOwnerOnlyFolder(const std::string& path, uid_t owner) {
  return checkFolder(path, owner).ok();
}

Result<std::string> ownRuntimeFolder() {
  const uid_t self = ::geteuid();
  if (const std::string& override = settings().runtimeRecordFolder; !override.empty()) {
    // Never a folder another user could fill: root would read their records and connect
    // to their sockets as if they were its own programs'.
    if (Status ready = ensurePrivateFolder(override, self, 0700); !ready.ok()) {
      return Error("RUNTIME_RECORD_DIR refused: " + ready.error());
    }
    return override;
  }
  std::string folder;
  mode_t mode = 0700;
  if (self == 0) {
    folder = "/run/parlune";
    // Others may enter and list this folder but not write to it.
    mode = 0755;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
             runtime && *runtime == '/' && isOwnerOnlyFolder(runtime, self)) {
    folder = std::string(runtime) + "/parlune";
  } else {
    // Reached also when XDG_RUNTIME_DIR is empty, relative or fails the folder check; user 1000
    // gets /tmp/parlune-1000.
    folder = "/tmp/parlune-" + std::to_string(self);
  }
  if (Status ready = ensurePrivateFolder(folder, self, mode); !ready.ok()) {
    return Error("runtime folder: " + ready.error());
  }
  return folder;
}

std::string userRuntimeFolder(uid_t uid) {
  return "/run/user/" + std::to_string(uid) + "/parlune";
}

}  // namespace parlune
