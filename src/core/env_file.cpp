/*
 * Reads the .env file beside the program and applies it to the settings record and the process
 * environment. loadEnvFile finds the folder, loadTrustedEnvFileIn opens the file and has
 * envFileTrust judge it, and applyEnvContent handles the lines, letting through only keys that
 * isProgramSetting accepts. Problems are logged or passed over and never stop the program. The
 * settings record is changed without a lock here.
 */
#include "core/env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/folders.h"

namespace parlune {
namespace {

std::string unquote(std::string value) {
  // Removes one matching pair only: "'a'" in double quotes becomes 'a' with its single quotes
  // kept. The length test keeps a lone quote, which is its own first and last character, from
  // being cut.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Accepts an optional sign and decimal digits only, like a strict integer parse.
bool parseDecimal(const std::string& text, long long& out) {
  if (text.empty()) return false;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // A sign with no digits after it is not a number.
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  // strtoll reports overflow only through errno, so it must be cleared first; an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Keys without a branch here, such as the proxy names, change nothing in the record;
// applyEnvContent still puts them in the environment.
void applySetting(const std::string& key, const std::string& value) {
  Settings& s = mutableSettings();
  if (key == "USER_ID") {
    s.userID = value;
    logLine("[Env] Overriding USER_ID:", value);
  } else if (key == "SERVER_URL") {
    s.serverURL = value;
    logLine("[Env] Overriding SERVER_URL:", value);
  } else if (key == "SIGNALING_SERVER") {
    s.signalingServer = value;
    logLine("[Env] Overriding SIGNALING_SERVER:", value);
  } else if (key == "MAX_FRAME_CHUNK_BYTES") {
    long long parsed = 0;
    // The upper bound is the largest 32-bit int, so the cast below cannot overflow: 2147483647 is
    // taken, while 2147483648 leaves the old value in place.
    if (parseDecimal(value, parsed) && parsed > 0 && parsed <= 0x7fffffff) {
      s.maxFrameChunkBytes = static_cast<int>(parsed);
    }
  } else if (key == "CLIPBOARD_MAX_BYTES") {
    long long parsed = 0;
    if (parseDecimal(value, parsed) && parsed > 0) {
      s.clipboardMaxBytes = static_cast<std::size_t>(parsed);
    } else {
      logLine("[Env] CLIPBOARD_MAX_BYTES is not a positive number of bytes, keeping",
              std::to_string(s.clipboardMaxBytes));
    }
  } else if (key == "APP_VERSION") {
    s.appVersion = value;
  } else if (key == "META_PREFIX") {
    s.metaPrefix = value;
  } else if (key == "INPUT_PREFIX") {
    s.inputPrefix = value;
  } else if (key == "STREAM_PREFIX") {
    s.streamPrefix = value;
  } else if (key == "CLIPBOARD_PREFIX") {
    s.clipboardPrefix = value;
  } else if (key == "FRAME_START_PREFIX") {
    s.frameStartPrefix = value;
  } else if (key == "localCodeEncryptionSecret") {
    s.localCodeEncryptionSecret = value;
  } else if (key == "defaultDesktopInstallerFilename") {
    s.defaultDesktopInstallerFilename = value;
  } else if (key == "defaultServiceInstallerFilename") {
    s.defaultServiceInstallerFilename = value;
  } else if (key == "TELEMETRY_LOG_PATH") {
    s.telemetryLogPath = value;
  } else if (key == "RUNTIME_RECORD_DIR") {
    // An empty value keeps the current folder, unlike the text settings above, which can be
    // emptied.
    if (!value.empty()) s.runtimeRecordFolder = value;
  }
}

}  // namespace

bool isLoaderVariable(std::string_view key) {
  static constexpr std::array<std::string_view, 12> kLoaderVariables = {
      "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES",      "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE",
      "NIS_PATH",   "NLSPATH",     "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR",  "TZDIR"};
  // Prefixes cover whole families, so LD_PRELOAD and LD_LIBRARY_PATH both match without being
  // listed.
  if (startsWith(key, "LD_") || startsWith(key, "GLIBC_TUNABLES")) return true;
  for (std::string_view name : kLoaderVariables) {
    if (key == name) return true;
  }
  return false;
}

bool isProgramSetting(std::string_view key) {
  // The array size must equal the number of names. A larger one would leave empty entries at the
  // end, and a line such as "=x", whose key is empty, would then count as a setting.
  static constexpr std::array<std::string_view, 44> kSettings = {
      // The settings record (core/settings.h).
      "USER_ID", "SERVER_URL", "SIGNALING_SERVER", "MAX_FRAME_CHUNK_BYTES", "CLIPBOARD_MAX_BYTES",
      "APP_VERSION", "META_PREFIX", "INPUT_PREFIX", "STREAM_PREFIX", "CLIPBOARD_PREFIX",
      "FRAME_START_PREFIX", "localCodeEncryptionSecret", "defaultDesktopInstallerFilename",
      "defaultServiceInstallerFilename", "TELEMETRY_LOG_PATH", "RUNTIME_RECORD_DIR",
      // Programs, folders and keys the platform code reads from the environment.
      "PARLUNE_SYSTEMCTL", "PARLUNE_SYSTEMD_UNIT_DIR", "PARLUNE_APT_GET", "PARLUNE_DPKG_QUERY",
      "PARLUNE_BROWSER", "PARLUNE_BROWSER_HEADLESS", "PARLUNE_DEVTOOLS_PORT", "PARLUNE_CLIPBOARD",
      "PARLUNE_UPDATE_PUBLIC_KEY", "PARLUNE_WEBRTC_LOCAL_ADDRESSES",
      // Connection settings.
      "ICE_STUN_HOST", "ICE_TURN_HOST", "ICE_TURN_USERNAME", "ICE_TURN_CREDENTIAL",
      "SERVICE_STUN_HOST", "SERVICE_STUN_HOST_2", "http_proxy", "HTTP_PROXY", "https_proxy",
      "HTTPS_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR",
      // Folders (platform/folders.h).
      "APPDATA", "ProgramData", "Public", "XDG_CONFIG_HOME"};
  // Tested first, so a loader variable stays refused even if someone adds it to the list above.
  if (isLoaderVariable(key)) return false;
  for (std::string_view name : kSettings) {
    if (key == name) return true;
  }
  return false;
}

// Takes the lines in order, so the last value of a repeated key is the one left in the
// environment. A value already there is overwritten.
void applyEnvContent(std::string_view content) {
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    // The last line may lack a newline. Then end is content.size() and start moves one past it,
    // which ends the loop; empty content gets a single round with an empty line.
    if (end == std::string_view::npos) end = content.size();
    const std::string line = trimSpace(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The first equals sign divides the line, so "USER_ID=a=b" gives the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimSpace(std::string_view(line).substr(0, equals));
    // Blanks are trimmed before the quotes come off, so blanks inside quotes survive.
    const std::string value = unquote(trimSpace(std::string_view(line).substr(equals + 1)));
    if (!isProgramSetting(key)) {
      // Only the program's own settings reach its children: a file that names a loader
      // variable would otherwise run code in every program this one starts.
      logLine("[Env] Ignoring .env key that is not a Parlune setting:", key);
      continue;
    }
    applySetting(key, value);
    ::setenv(key.c_str(), value.c_str(), 1);
  }
}

// Decides from the given facts alone and touches no file, so tests can pass in any combination.
// The first failed test supplies the reason.
Status envFileTrust(const PathFacts& file, const PathFacts& folder, uid_t user) {
  const auto ownedByUserOrRoot = [user](const PathFacts& facts) {
    return facts.owner == 0 || facts.owner == user;
  };
  if (!file.isRegularFile) return Error("it is not a regular file");
  if (!ownedByUserOrRoot(file)) {
    return Error(user == 0 ? "it is not owned by root" : "it is owned by another account");
  }
  // Mode 0644 passes; 0664 has the group write bit and is refused.
  if ((file.mode & (S_IWGRP | S_IWOTH)) != 0) return Error("it is writable by group or others");
  // The folder must pass the same tests, because whoever can write to it can put another file in
  // place of this one.
  if (!folder.isFolder) return Error("its folder is not a folder");
  if (!ownedByUserOrRoot(folder)) {
    return Error(user == 0 ? "its folder is not owned by root"
                           : "its folder is owned by another account");
  }
  if ((folder.mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error("its folder is writable by group or others");
  }
  return Status::success();
}

namespace {

PathFacts factsOf(const struct stat& info) {
  PathFacts facts;
  facts.exists = true;
  facts.isRegularFile = S_ISREG(info.st_mode);
  facts.isFolder = S_ISDIR(info.st_mode);
  facts.owner = info.st_uid;
  // Keeps the permission bits, with set-id and sticky, and drops the file type, already recorded
  // in the two flags above.
  facts.mode = info.st_mode & 07777;
  return facts;
}

// Reads the whole file through the descriptor whose facts were checked, so the file that
// was judged is the file that is read.
Result<std::string> readOpenFile(int fd) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; this is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads the open file (then closes it) and applies what it sets.
void applyOpenEnvFile(int fd, const std::string& path) {
  // Takes over fd: it is closed on success and on failure alike, so callers must not close it
  // again. Nothing is applied unless the whole file was read.
  auto content = readOpenFile(fd);
  ::close(fd);
  if (!content.ok()) {
    logLine("[Env] Error reading .env file:", content.error());
    return;
  }
  logLine("[Env] Loading configuration from:", path);
  applyEnvContent(content.value());
}

}  // namespace

void loadTrustedEnvFileIn(const std::string& folder, uid_t user) {
  // The file is opened before it is judged, so the checks and the reading concern the same file.
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then turns
  // away.
  const std::string path = (std::filesystem::path(folder) / ".env").string();
  // A symbolic link is not followed: its target could be anyone's file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Having no .env file is normal and stays silent. A symbolic link fails with another error and
    // is logged.
    if (errno != ENOENT) logf("[Env] Ignoring %s: %s", path, std::strerror(errno));
    return;
  }
  struct stat fileInfo {};
  struct stat folderInfo {};
  // The file's facts come from the descriptor, the folder's from its path.
  if (::fstat(fd, &fileInfo) != 0 || ::stat(folder.c_str(), &folderInfo) != 0) {
    logf("[Env] Ignoring %s: %s", path, std::strerror(errno));
    ::close(fd);
    return;
  }
  if (Status trusted = envFileTrust(factsOf(fileInfo), factsOf(folderInfo), user); !trusted.ok()) {
    logf("[Env] Ignoring %s: %s", path, trusted.error());
    ::close(fd);
    return;
  }
  applyOpenEnvFile(fd, path);
}

void loadEnvFileFrom(const std::string& path) {
  std::error_code error;
  // A missing file is passed over in silence. This path does not go through envFileTrust, so the
  // choice of file rests with the caller.
  if (!std::filesystem::exists(path, error)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logLine("[Env] Error reading .env file:", std::strerror(errno));
    return;
  }
  applyOpenEnvFile(fd, path);
}

void loadEnvFile() {
  auto folder = executableFolder();
  if (!folder.ok()) {
    logLine("[Env] No .env read: the program's folder is unknown:", folder.error());
    return;
  }
  // The effective user is passed, so a program running as root accepts only files and folders
  // owned by root.
  loadTrustedEnvFileIn(folder.value(), ::geteuid());
}

}  // namespace parlune
