/*
 * Keeps the user's address book and preferences in memory and mirrors them to devices.json.
 * loadDeviceDirectory picks the path and fills the App's devices member; the other App methods
 * then read or change that member under mu. Each change rewrites the whole file through
 * persistDeviceDirectoryLocked, which refuses once loading has marked the file as blocked. Changes
 * to the device lists also send a copy of the directory as a "devices:update" event, after the
 * lock is released.
 */
#include "identity/device_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/app.h"
#include "core/file_io.h"
#include "core/logging.h"
#include "core/text.h"
#include "identity/device_code.h"
#include "platform/folders.h"

namespace parlune {
namespace {

constexpr const char* kDefaultTheme = "futuristic";

// Opens (creating when missing) the file for reading and writing and closes it at once.
// The replacement is written beside the file and renamed over it, so the folder must take
// new files too.
bool usableBesideExecutable(const std::string& folder, const std::string& path) {
  // There is no O_TRUNC, so a directory that already exists keeps its content through this probe.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  // Creating a file in a folder and renaming it there needs both write and search permission on
  // the folder.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The name for a device that has none: code AB12CD becomes "Cihaz AB12CD".
std::string deviceLabel(const std::string& code) {
  return "Cihaz " + code;
}

// Callers get lists that are present, if empty, so the copy serialises them as [] and not as null.
DeviceDirectory copyWithLists(const DeviceDirectory& directory) {
  DeviceDirectory copy = directory;
  if (!copy.savedDevices) copy.savedDevices.emplace();
  if (!copy.recentDevices) copy.recentDevices.emplace();
  return copy;
}

// The result points into the directory's own list: use it only while mu is held and before that
// list is replaced. It is null when the code is not there.
const RecentDevice* findRecent(const DeviceDirectory& directory, const std::string& code) {
  if (!directory.recentDevices) return nullptr;
  for (const auto& recent : *directory.recentDevices) {
    if (recent.id == code) return &recent;
  }
  return nullptr;
}

}  // namespace

Result<std::string> chooseDeviceDirectoryPath() {
  // The system folder test comes before the probe, because the probe would create a file there.
  if (auto folder = executableFolder(); folder.ok() && !isSystemProgramFolder(folder.value())) {
    const std::string path =
        (std::filesystem::path(folder.value()) / kDeviceDirectoryFile).string();
    if (usableBesideExecutable(folder.value(), path)) return path;
  }
  // This is the last place tried, so from here on a failure is returned and not passed over.
  auto roaming = roamingAppDataFolder();
  if (!roaming.ok()) return Error(roaming.error());
  const std::string folder = (std::filesystem::path(roaming.value()) / kUserFolderName).string();
  if (const std::string error = makeDirectories(folder); !error.empty()) return Error(error);
  return (std::filesystem::path(folder) / kDeviceDirectoryFile).string();
}

std::string serializeDeviceDirectory(const DeviceDirectory& directory) {
  return Json(directory).dump(2);
}

Result<DeviceDirectory> parseDeviceDirectory(const std::string& content) {
  try {
    const Json json = Json::parse(content);
    // Valid JSON of another kind, such as a bare [], is turned down here with a message that names
    // the kind found.
    if (!json.is_object()) {
      return Error(std::string("json: cannot read ") + json.type_name() + " as a device directory");
    }
    // This runs the from_json functions, whose type errors are thrown and end in the handler
    // below.
    return json.get<DeviceDirectory>();
  } catch (const Json::exception& e) {
    return Error(std::string("json: ") + e.what());
  }
}

std::string utcTimestampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The text takes 20 characters and its terminator, so 32 bytes are enough.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

Result<std::string> keepDamagedDirectoryAside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + ".damaged-" + stamp;
  // The first try uses the bare stamp and later ones add -2 to -99, so damage found twice within
  // one second still gets two names.
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    // link + unlink instead of rename: an existing file of that name is never replaced.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      // Until this succeeds the file has both names. When it fails, the new name is removed again
      // and the original stays where it was.
      if (::unlink(path.c_str()) != 0) {
        // The text is taken before the second unlink, which may change errno.
        const std::string error = std::strerror(errno);
        ::unlink(aside.c_str());
        return Error("unlink " + path + ": " + error);
      }
      return aside;
    }
    // Only a taken name is worth another try; any other failure would meet the next name too.
    if (errno != EEXIST) return Error("link " + path + " " + aside + ": " + std::strerror(errno));
  }
  return Error("no free name to keep " + path + " aside");
}

// Fills the directory at start-up. A missing or blank file is success and leaves devices as it
// was; an unreadable or damaged one returns an error and keeps the same text for
// GetDeviceDirectoryProblem.
Status App::loadDeviceDirectory() {
  auto path = chooseDeviceDirectoryPath();
  if (!path.ok()) return Error(path.error());
  {
    // The path is recorded before anything is read, since later saves need it even when there is
    // no file yet. The block ends the lock before the file work starts.
    std::lock_guard lock(mu);
    storePath = path.value();
  }
  if (!pathExists(path.value())) return Status::success();
  auto content = readWholeFile(path.value());
  if (!content.ok()) {
    // Unreadable is not empty: nothing may be written over a file that was never read.
    const std::string problem = "devices.json could not be read: " + content.error();
    std::lock_guard lock(mu);
    deviceDirectoryProblem = problem;
    // From now on persistDeviceDirectoryLocked returns the problem and writes nothing.
    deviceDirectoryBlocked = true;
    return Error(problem);
  }
  // The file is created empty when the program first chooses where it lives: an empty
  // book, not damage.
  if (trimSpace(content.value()).empty()) return Status::success();
  auto parsed = parseDeviceDirectory(content.value());
  if (!parsed.ok()) {
    // The address book starts empty; the damaged file is kept aside first, so the next
    // change does not write over the only copy of the user's devices.
    auto aside = keepDamagedDirectoryAside(path.value());
    std::string problem = "devices.json was damaged (" + parsed.error() + ")";
    std::lock_guard lock(mu);
    // Once the damaged file has its new name the old path is free, so saving stays allowed. Only
    // when the move failed is the file still there and saving blocked.
    if (aside.ok()) {
      problem += "; it was kept as " + aside.value() + " and an empty device list replaces it";
    } else {
      problem += " and could not be kept aside (" + aside.error() +
                 "); it is left as it is and no change to the device list is saved";
      deviceDirectoryBlocked = true;
    }
    deviceDirectoryProblem = problem;
    return Error(problem);
  }
  // The lists are made present before the lock is taken, and the member is then replaced as a
  // whole.
  DeviceDirectory loaded = copyWithLists(parsed.value());
  std::lock_guard lock(mu);
  devices = std::move(loaded);
  return Status::success();
}

std::string App::GetDeviceDirectoryProblem() {
  std::lock_guard lock(mu);
  return deviceDirectoryProblem;
}

// The caller must hold mu, because this reads devices, storePath and the blocked flag without
// locking.
Status App::persistDeviceDirectoryLocked() {
  if (deviceDirectoryBlocked) return Error(deviceDirectoryProblem);
  // No path has been chosen, so the change lives in memory only and this counts as success.
  if (storePath.empty()) return Status::success();
  const std::string folder = std::filesystem::path(storePath).parent_path().string();
  // The folder may have gone since the path was chosen, so it is created again when needed.
  if (const std::string error = makeDirectories(folder); !error.empty()) return Error(error);
  return writeFileAtomically(storePath, serializeDeviceDirectory(devices), 0600);
}

DeviceDirectory App::GetDeviceDirectory() {
  std::lock_guard lock(mu);
  return copyWithLists(devices);
}

// Adds a device or renames a saved one. The code is sanitised first, so "ab-12-cd" and "AB12CD"
// reach the same entry.
Result<DeviceDirectory> App::SaveDevice(const std::string& code, const std::string& name) {
  const std::string id = sanitizeDeviceID(code);
  // The length is measured after sanitising: "ab-12-c" leaves AB12C, five characters, and is
  // refused.
  if (id.size() < 6) return Error("gecerli bir cihaz kodu girin");
  const std::string now = utcTimestampNow();
  const std::string trimmedName = trimSpace(name);
  DeviceDirectory copy;
  {
    std::lock_guard lock(mu);
    if (!devices.savedDevices) devices.savedDevices.emplace();
    auto& saved = *devices.savedDevices;
    // Points into the saved list. The insert below could move the elements, but it runs only when
    // this is null.
    SavedDevice* existing = nullptr;
    for (auto& device : saved) {
      if (device.id == id) {
        existing = &device;
        break;
      }
    }
    std::string chosenName = trimmedName;
    // A typed name wins, then the name already saved, then the label made from the code. Saving
    // again with a blank name therefore loses nothing.
    if (chosenName.empty() && existing && !existing->name.empty()) chosenName = existing->name;
    if (chosenName.empty()) chosenName = deviceLabel(id);
    const RecentDevice* recent = findRecent(devices, id);
    if (!existing) {
      // A new entry goes to the front and takes over the connection time if the device was
      // connected to recently.
      SavedDevice device{id, chosenName, now, recent ? recent->lastConnectedAt : ""};
      saved.insert(saved.begin(), std::move(device));
    } else {
      existing->name = chosenName;
      // Only an empty time is filled in; one already recorded is kept.
      if (existing->lastConnectedAt.empty() && recent) {
        existing->lastConnectedAt = recent->lastConnectedAt;
      }
    }
    // The recent list holds its own copy of the name, so it has to be renamed along with the saved
    // entry.
    if (devices.recentDevices) {
      for (auto& entry : *devices.recentDevices) {
        if (entry.id == id) entry.name = chosenName;
      }
    }
    if (Status written = persistDeviceDirectoryLocked(); !written.ok()) {
      return Error(written.error());  // the change stays in memory for the next write
    }
    // Copied under the lock, so the event and the return value show the same state even if another
    // thread changes devices next.
    copy = copyWithLists(devices);
  }
  emit("devices:update", Json(copy));
  return copy;
}

// Removes the device from the saved list only; its recent entry stays. A code that is not saved
// still leads to a write and an event.
Result<DeviceDirectory> App::DeleteSavedDevice(const std::string& code) {
  const std::string id = sanitizeDeviceID(code);
  DeviceDirectory copy;
  {
    std::lock_guard lock(mu);
    if (devices.savedDevices) {
      std::erase_if(*devices.savedDevices, [&](const SavedDevice& d) { return d.id == id; });
    }
    if (Status written = persistDeviceDirectoryLocked(); !written.ok()) {
      return Error(written.error());
    }
    copy = copyWithLists(devices);
  }
  emit("devices:update", Json(copy));
  return copy;
}

// Records a connection at the head of the recent list and stamps the matching saved device. It
// returns nothing, so a failed write is logged and the event is still sent.
void App::rememberRecentDevice(const std::string& code, const std::string& role) {
  const std::string id = sanitizeDeviceID(code);
  if (id.empty()) return;
  const std::string now = utcTimestampNow();
  DeviceDirectory copy;
  {
    std::lock_guard lock(mu);
    std::string name = deviceLabel(id);
    if (devices.savedDevices) {
      for (const auto& saved : *devices.savedDevices) {
        if (saved.id == id && !saved.name.empty()) {
          name = saved.name;
          break;
        }
      }
    }
    // The list is rebuilt with this connection first, and the others follow in their old order.
    std::vector<RecentDevice> recent{RecentDevice{id, name, now, role}};
    if (devices.recentDevices) {
      for (const auto& entry : *devices.recentDevices) {
        // With eight other devices on the list, seven are copied after the new entry and the last
        // is dropped.
        if (recent.size() >= kMaxRecentDevices) break;
        // Skipping the older entry of the same device moves it to the front instead of listing it
        // twice.
        if (entry.id != id) recent.push_back(entry);
      }
    }
    devices.recentDevices = std::move(recent);
    if (devices.savedDevices) {
      for (auto& saved : *devices.savedDevices) {
        if (saved.id != id) continue;
        saved.lastConnectedAt = now;
        // Reached only when the saved entry had no name, so this stores the label made from the
        // code.
        if (saved.name.empty()) saved.name = name;
      }
    }
    if (Status written = persistDeviceDirectoryLocked(); !written.ok()) {
      logLine("recent device persist failed:", written.error());
    }
    copy = copyWithLists(devices);
  }
  emit("devices:update", Json(copy));
}

Status App::SaveThemeSettings(const std::string& theme) {
  std::lock_guard lock(mu);
  // The theme is taken as given and stays in memory even when the write below fails. No event is
  // sent.
  devices.theme = theme;
  return persistDeviceDirectoryLocked();
}

std::string App::GetThemeSettings() {
  std::lock_guard lock(mu);
  // An empty theme means none was chosen. The default is supplied on reading and is not stored.
  return devices.theme.empty() ? kDefaultTheme : devices.theme;
}

}  // namespace parlune
