#pragma once
// The optional .env file that overrides the built-in settings at start.
//
// Some settings name programs and folders (the systemctl to run, where unit files go,
// the update signing key), and the service runs as root: a .env is read only from the
// executable's own folder, and only when nobody but the process's account (or root)
// could have written it. The working folder is never read: it belongs to whoever started
// the program, not to whoever installed it.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlune {

// Applies the lines of a .env file to the settings and exports the program's own settings
// among them (isProgramSetting) to the process environment, so the program's children
// see them. Anything else in the file (a loader variable such as LD_PRELOAD, an unknown
// key) stays out of the environment and is logged as ignored.
void applyEnvContent(std::string_view content);

// Reads ".env" beside the executable when it is trusted (envFileTrust); a file that is
// not trusted is ignored with a log line.
void loadEnvFile();

// Loads ".env" in the given folder under the same trust rule for the account `user`.
void loadTrustedEnvFileIn(const std::string& folder, uid_t user);

// Loads one given file without the trust rule (tests of the file's format).
void loadEnvFileFrom(const std::string& path);

// The facts about a file or folder that decide whether a .env may be believed.
struct PathFacts {
  bool exists = false;
  bool isRegularFile = false;
  bool isFolder = false;
  uid_t owner = 0;
  mode_t mode = 0;
};

// Whether a .env with these facts, in a folder with these facts, may steer a process of
// `user`: a regular file owned by that account or by root, neither it nor its folder
// writable by group or others, and the folder owned by that account or by root. For root
// that means root's own file in root's own folder. The error says why not.
Status envFileTrust(const PathFacts& file, const PathFacts& folder, uid_t user);

// True for the keys this program reads as settings (the keys a .env may set, and which are
// handed on to children); never a variable the dynamic loader or the C library acts on.
bool isProgramSetting(std::string_view key);

// True for variables that make the dynamic loader or the C library load or read other
// files (LD_PRELOAD, LD_LIBRARY_PATH, GCONV_PATH, ...): never taken from a file.
bool isLoaderVariable(std::string_view key);

}  // namespace parlune
