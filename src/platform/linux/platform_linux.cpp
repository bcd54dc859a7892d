#include "platform/platform.h"

namespace parlune {

Platform createSystemPlatform() {
  Platform platform;
  platform.display = CreateDisplayLayer();
  return platform;
}

}  // namespace parlune
