#include "platform/platform.h"

namespace parlune {

Platform createSystemPlatform() {
  Platform platform;
  platform.display = CreateDisplayLayer();
  platform.capture = CreateScreenCapture();
  return platform;
}

}  // namespace parlune
