#pragma once
// Runtime records through which the desktop application and the service find each other.

#include <optional>
#include <string>

namespace parlune {

struct DiscoveredRuntime {
  std::string mode;
  std::string controlURL;
  long pid = 0;
  std::string updatedAt;
};

// The first service runtime record whose process is alive.
std::optional<DiscoveredRuntime> discoverServiceRuntime();

}  // namespace parlune
