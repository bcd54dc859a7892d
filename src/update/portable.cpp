// IsPortable and StartInstallation: a copy that runs from somewhere other than the
// installed package's folder offers to install the desktop package.

#include "update/portable.h"

#include <filesystem>

#include "app/app.h"
#include "core/go_format.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/detached_process.h"
#include "platform/elevation.h"
#include "platform/folders.h"
#include "platform/package_record.h"
#include "platform/process.h"
#include "platform/run_command.h"
#include "update/installer.h"
#include "update/update_check.h"

namespace parlune {
namespace {

constexpr const char* kProgramFileName = "parlune";

std::string normalisedFolder(const std::string& folder) {
  std::string normal = std::filesystem::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The package manager's non-interactive install of a package file, through env(1) so that
// the setting reaches a package manager started by pkexec, which clears the environment.
std::vector<std::string> installArguments(const std::string& packagePath) {
  return {"DEBIAN_FRONTEND=noninteractive", packageManagerCommand(), "install", "-y", packagePath};
}

}  // namespace

std::optional<std::string> installedProgramFolder() {
  for (const char* package : {kDesktopPackageName, kServicePackageName}) {
    if (!isPackageInstalled(package)) continue;
    auto files = installedPackageFiles(package);
    if (!files.ok()) return std::nullopt;
    for (const std::string& file : files.value()) {
      std::string path = file;
      while (!path.empty() && path.front() == '"') path.erase(path.begin());
      while (!path.empty() && path.back() == '"') path.pop_back();
      const std::filesystem::path program(path);
      std::error_code error;
      if (program.filename() == kProgramFileName &&
          std::filesystem::is_regular_file(program, error)) {
        return program.parent_path().string();
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool isSameInstallationFolder(const std::string& a, const std::string& b) {
  return equalsIgnoreCase(normalisedFolder(a), normalisedFolder(b));
}

bool App::IsPortable() {
  if (serviceMode || widgetMode || trayMode || updateCheckMode) return false;
  const std::optional<std::string> installed = installedProgramFolder();
  if (!installed) return true;
  auto own = executableFolder();
  if (!own.ok()) return true;
  return !isSameInstallationFolder(own.value(), installed.value());
}

Status App::StartInstallation() {
  auto folder = privateUpdateFolder();
  if (!folder.ok()) return Error(folder.error());
  const auto targetFor = [&](const std::string& name) {
    return (std::filesystem::path(folder.value()) / name).string();
  };
  // A portable copy installs the desktop package of its own version or a newer one,
  // never an older one.
  ExpectedRelease expected;
  expected.package = kDesktopPackageName;
  expected.currentVersion = settings().appVersion;
  expected.acceptSameVersion = true;
  std::string name = settings().defaultDesktopInstallerFilename;
  Status fetched = downloadCheckedPackage(name, targetFor(name), expected, "");
  if (!fetched.ok()) {
    auto current = fetchInstallerFilename(kDesktopInstallerEndpoint);
    if (!current.ok() || current->empty()) return fetched;
    name = current.value();
    if (Status second = downloadCheckedPackage(name, targetFor(name), expected, ""); !second.ok()) {
      return second;
    }
  }
  const std::string package = targetFor(name);

  // The arguments go to the package manager as they are: no shell reads the path.
  const std::string env = findProgram("env");
  if (env.empty()) return Error("env: not found");
  if (isProcessElevated()) {
    DetachedLaunch launch;
    launch.argv = {env};
    for (const std::string& argument : installArguments(package)) launch.argv.push_back(argument);
    auto started = startDetachedProcess(launch);
    if (!started.ok()) return Error(started.error());
    return Status::success();
  }
  const ElevationOutcome outcome =
      CreateElevationLauncher()->launchElevated(env, installArguments(package), "");
  if (!outcome.started) {
    return Error(
        goFormat("installation could not start with administrator rights (code %d)", outcome.code));
  }
  return Status::success();
}

}  // namespace parlune
