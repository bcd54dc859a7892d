/*
 * Picks the folders for settings, shared data and temporary files, and finds the running program's
 * own path. Environment variables are asked first, then the account database or fixed system
 * paths, and several lookups end at the temporary folder. A variable set to nothing counts as
 * unset, because envValue gives the same result for both.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/folders.h"

namespace parlune {
namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string& executablePathOverride() {
  static std::string path;  // written only by tests before threads start
  return path;
}

// The account's home as the user database has it: systemd starts a system service without
// HOME, and its files belong in root's home, not in the temporary folder.
std::string accountHome() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // The effective user decides whose home is used. The strings in the entry point into buffer, so
  // the home path is copied into the returned string before buffer goes away.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

void setExecutablePathOverride(const std::string& path) {
  executablePathOverride() = path;
}
void clearExecutablePathOverride() {
  executablePathOverride().clear();
}

std::string tempFolder() {
  const std::string tmp = envValue("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

Result<std::string> roamingAppDataFolder() {
  if (auto appData = envValue("APPDATA"); !appData.empty()) return appData;
  if (auto xdg = envValue("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
  if (auto home = envValue("HOME"); !home.empty()) return home + "/.config";
  if (auto home = accountHome(); !home.empty()) return home + "/.config";
  return Error("neither $XDG_CONFIG_HOME nor $HOME are defined, and the account has no home");
}

std::string appDataFolder() {
  auto folder = roamingAppDataFolder();
  return folder.ok() ? folder.value() : tempFolder();
}

// With APPDATA set, the file sits directly in that folder and nothing is created. Otherwise it
// goes into a subfolder made on demand, or straight into the temporary folder when no settings
// folder is found.
std::string userDataFile(const std::string& name) {
  if (auto appData = envValue("APPDATA"); !appData.empty()) {
    return (std::filesystem::path(appData) / name).string();
  }
  auto roaming = roamingAppDataFolder();
  if (!roaming.ok()) return (std::filesystem::path(tempFolder()) / name).string();
  const std::filesystem::path folder = std::filesystem::path(roaming.value()) / kUserFolderName;
  std::error_code ec;
  // create_directories returns true only if it made the folder, so the permissions of an existing
  // one are left alone. Errors stay in ec, and the path is returned either way.
  if (std::filesystem::create_directories(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  return (folder / name).string();
}

// Compares text only, without resolving symbolic links. Normalising first makes "/usr/../home/a"
// into "/home/a", which does not match.
bool isSystemProgramFolder(const std::string& folder) {
  const std::filesystem::path normal = std::filesystem::path(folder).lexically_normal();
  for (const char* name : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/lib64"}) {
    const std::filesystem::path system(name);
    // Whole components: "/opt/parlune" is inside "/opt", "/optional" is not.
    if (std::mismatch(system.begin(), system.end(), normal.begin(), normal.end()).first ==
        system.end()) {
      return true;
    }
  }
  return false;
}

std::string programDataFolder() {
  if (auto value = envValue("ProgramData"); !value.empty()) return value;
  std::error_code ec;
  if (std::filesystem::is_directory("/var/lib", ec)) return "/var/lib";
  return tempFolder();
}

// Unlike programDataFolder, this does not fall back to the temporary folder.
std::string machineDataFolder() {
  if (auto value = envValue("ProgramData"); !value.empty()) return value;
  std::error_code ec;
  return std::filesystem::is_directory("/var/lib", ec) ? "/var/lib" : "";
}

std::string publicFolder() {
  return envValue("Public");
}

Result<std::string> executablePath() {
  if (!executablePathOverride().empty()) return executablePathOverride();
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("executable path unavailable: " + ec.message());
  return path.string();
}

Result<std::string> executableFolder() {
  auto path = executablePath();
  if (!path.ok()) return path;
  return std::filesystem::path(path.value()).parent_path().string();
}

}  // namespace parlune
