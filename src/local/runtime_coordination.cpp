#include "local/runtime_coordination.h"

namespace parlune {

// No process publishes runtime records in this build yet, so none is ever found.
std::optional<DiscoveredRuntime> discoverServiceRuntime() {
  return std::nullopt;
}

}  // namespace parlune
