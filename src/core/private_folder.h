#pragma once
// Folders that only their owner can change: where the programs keep their control sockets,
// runtime records and one-time window launch pages. Another local user must be able
// neither to plant a file there nor to swap the folder for a link to one of their own.

#include <sys/types.h>

#include <string>

#include "core/result.h"

namespace parlune {

// Creates the folder (one level; its parent must exist) with `mode` when missing, then
// checks what is there: a real folder (no link), owned by `owner`, writable by nobody
// else. A folder of ours with other permission bits gets `mode`.
Status ensurePrivateFolder(const std::string& path, uid_t owner, mode_t mode);

// True when path is a real folder (no link) owned by root or by `owner` that nobody else
// may write to: the test override of the runtime folder must pass this.
bool isOwnerOnlyFolder(const std::string& path, uid_t owner);

// This process's own runtime folder, created on first use:
// - root: /run/parlune (0755, so that session users reach the service's control socket;
//   every file in it that holds a secret is 0600);
// - any other user: $XDG_RUNTIME_DIR/parlune (0700), or /tmp/parlune-UID (0700) when the
//   session has no runtime folder of its own.
// RUNTIME_RECORD_DIR (tests) replaces it when isOwnerOnlyFolder holds for it.
Result<std::string> ownRuntimeFolder();

// The default runtime folder of another user's desktop program (read by root):
// /run/user/UID/parlune.
std::string userRuntimeFolder(uid_t uid);

}  // namespace parlune
