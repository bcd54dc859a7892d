/*
 * Maps the device directory and its entries to and from JSON. The JSON library finds these
 * functions by their argument types, so converting a DeviceDirectory also converts the entries of
 * its lists. A missing member reads as an empty text or false, while a text or flag member of the
 * wrong type throws, checkUpdates excepted.
 */
#include "identity/device_directory_types.h"

namespace parlune {

void to_json(Json& j, const SavedDevice& d) {
  j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["addedAt"] = d.addedAt;
  if (!d.lastConnectedAt.empty()) j["lastConnectedAt"] = d.lastConnectedAt;
}

void from_json(const Json& j, SavedDevice& d) {
  // The default applies only when the key is absent; a null or a number here throws.
  d.id = j.value("id", "");
  d.name = j.value("name", "");
  d.addedAt = j.value("addedAt", "");
  d.lastConnectedAt = j.value("lastConnectedAt", "");
}

void to_json(Json& j, const RecentDevice& d) {
  j = Json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["lastConnectedAt"] = d.lastConnectedAt;
  if (!d.lastRole.empty()) j["lastRole"] = d.lastRole;
}

void from_json(const Json& j, RecentDevice& d) {
  d.id = j.value("id", "");
  d.name = j.value("name", "");
  d.lastConnectedAt = j.value("lastConnectedAt", "");
  d.lastRole = j.value("lastRole", "");
}

void to_json(Json& j, const DeviceDirectory& d) {
  j = Json::object();
  // Both list keys are always written, with null standing for an absent list.
  j["savedDevices"] = d.savedDevices ? Json(*d.savedDevices) : Json();
  j["recentDevices"] = d.recentDevices ? Json(*d.recentDevices) : Json();
  j["audioDisabled"] = d.audioDisabled;
  j["audioInputDevice"] = d.audioInputDevice;
  j["audioOutputDevice"] = d.audioOutputDevice;
  j["audioSource"] = d.audioSource;
  j["theme"] = d.theme;
  if (d.checkUpdates) j["checkUpdates"] = *d.checkUpdates;
}

void from_json(const Json& j, DeviceDirectory& d) {
  // Starts from defaults, so that lists or a checkUpdates value already in d do not survive when
  // the JSON lacks them.
  d = DeviceDirectory{};
  if (j.contains("savedDevices") && !j["savedDevices"].is_null()) {
    d.savedDevices = j["savedDevices"].get<std::vector<SavedDevice>>();
  }
  if (j.contains("recentDevices") && !j["recentDevices"].is_null()) {
    d.recentDevices = j["recentDevices"].get<std::vector<RecentDevice>>();
  }
  d.audioDisabled = j.value("audioDisabled", false);
  d.audioInputDevice = j.value("audioInputDevice", "");
  d.audioOutputDevice = j.value("audioOutputDevice", "");
  d.audioSource = j.value("audioSource", "");
  d.theme = j.value("theme", "");
  // A value that is not a boolean is ignored and leaves the setting unset, so it does not make the
  // whole directory unreadable.
  if (j.contains("checkUpdates") && j["checkUpdates"].is_boolean()) {
    d.checkUpdates = j["checkUpdates"].get<bool>();
  }
}

}  // namespace parlune
