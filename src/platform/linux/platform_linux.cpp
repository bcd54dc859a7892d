#include "platform/platform.h"

namespace parlune {

Platform createSystemPlatform() {
  Platform platform;
  platform.display = CreateDisplayLayer();
  platform.hardware = CreateHardwareInfo();
  return platform;
}

}  // namespace parlune
