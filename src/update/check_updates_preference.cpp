/*
 * Keeps the update-check switch as a small text file in up to two places. Reading and saving both
 * walk the path list from checkUpdatesConfigPaths, so its order decides which file wins on
 * reading, while saving tries each path. Nothing is cached: each call builds the list and goes to
 * the disk again.
 */
#include "update/check_updates_preference.h"

#include <filesystem>

#include "core/file_io.h"
#include "core/text.h"
#include "platform/folders.h"

namespace parlune {
namespace {
constexpr const char* kFileName = "check-updates.dat";
}  // namespace

std::vector<std::string> checkUpdatesConfigPaths() {
  std::vector<std::string> paths;
  if (auto roaming = roamingAppDataFolder(); roaming.ok() && !roaming.value().empty()) {
    paths.push_back((std::filesystem::path(roaming.value()) / "Parlune" / kFileName).string());
  }
  if (const std::string machine = machineDataFolder(); !machine.empty()) {
    paths.push_back((std::filesystem::path(machine) / "Parlune Desktop" / kFileName).string());
  }
  return paths;
}

bool isCheckUpdatesPreferenceEnabled() {
  for (const std::string& path : checkUpdatesConfigPaths()) {
    auto content = readWholeFile(path);
    if (!content.ok()) continue;
    const std::string value = trimSpace(content.value());
    // An empty or garbled file counts as on, and False with a trailing line break as off.
    return !(value == "0" || equalsIgnoreCase(value, "false"));
  }
  return true;
}

Status saveCheckUpdatesPreference(bool enabled) {
  // Returned only when the path list is empty; otherwise a success or a later error replaces it.
  Status last = Error("no check-updates preference file location");
  bool written = false;
  for (const std::string& path : checkUpdatesConfigPaths()) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (std::string error = makeDirectories(folder); !error.empty()) {
      last = Error(error);
      continue;
    }
    Status saved = writeFileAtomically(path, enabled ? "1" : "0", 0644);
    if (saved.ok()) {
      written = true;
    } else {
      last = saved;
    }
  }
  return written ? Status::success() : last;
}

}  // namespace parlune
