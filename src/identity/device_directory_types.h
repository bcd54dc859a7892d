#pragma once
// The device directory record: saved and recent devices and the user's preferences.

#include <optional>
#include <string>
#include <vector>
#include "core/json.h"

namespace parlune {

struct SavedDevice {
  std::string id;
  std::string name;
  std::string addedAt;
  std::string lastConnectedAt;  // left out when empty
  bool operator==(const SavedDevice&) const = default;
};

struct RecentDevice {
  std::string id;
  std::string name;
  std::string lastConnectedAt;
  std::string lastRole;  // left out when empty
  bool operator==(const RecentDevice&) const = default;
};

struct DeviceDirectory {
  // An absent list is written as null (a directory that started without a file); an
  // empty present list as []. Both read back as empty.
  std::optional<std::vector<SavedDevice>> savedDevices;
  std::optional<std::vector<RecentDevice>> recentDevices;
  bool audioDisabled = false;
  std::string audioInputDevice;
  std::string audioOutputDevice;
  std::string audioSource;
  std::string theme;
  std::optional<bool> checkUpdates;  // left out until the user sets it
  bool operator==(const DeviceDirectory&) const = default;
};

void to_json(Json& j, const SavedDevice& d);
void from_json(const Json& j, SavedDevice& d);
void to_json(Json& j, const RecentDevice& d);
void from_json(const Json& j, RecentDevice& d);
void to_json(Json& j, const DeviceDirectory& d);
void from_json(const Json& j, DeviceDirectory& d);

}  // namespace parlune
