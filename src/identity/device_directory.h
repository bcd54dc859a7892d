#pragma once
// Where devices.json lives and how it is read and written. The App methods that keep the
// directory (loadDeviceDirectory, SaveDevice, rememberRecentDevice, ...) are defined in
// device_directory.cpp on top of these.

#include <string>

#include "core/result.h"
#include "identity/device_directory_types.h"

namespace parlune {

inline constexpr const char* kDeviceDirectoryFile = "devices.json";
inline constexpr std::size_t kMaxRecentDevices = 8;

// devices.json beside the executable when that file can be opened for writing (it is
// created empty when missing) and its folder takes the replacement file; else in the
// "Parlune" folder of the roaming application-data folder, which is created.
Result<std::string> chooseDeviceDirectoryPath();

// The file's content: two-space indentation, no trailing line break.
std::string serializeDeviceDirectory(const DeviceDirectory& directory);

// Parses the file's content; null lists stay absent here (the caller turns them into
// empty lists). Invalid JSON or members of the wrong type are an error.
Result<DeviceDirectory> parseDeviceDirectory(const std::string& content);

// Moves a damaged directory file aside as "<path>.damaged-<UTC time, e.g.
// 20261217T133000Z>" (with "-2", "-3", ... when that name is taken), so that the empty
// directory written after it loses nothing. Returns the new path.
Result<std::string> keepDamagedDirectoryAside(const std::string& path);

// Now, as RFC 3339 in UTC with whole seconds ("2025-03-05T11:07:00Z").
std::string utcTimestampNow();

}  // namespace parlune
