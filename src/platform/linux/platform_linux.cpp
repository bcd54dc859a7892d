#include "platform/platform.h"

namespace parlune {

Platform createSystemPlatform() {
  Platform platform;
  platform.display = CreateDisplayLayer();
  platform.audio = CreateAudioLayer();
  return platform;
}

}  // namespace parlune
