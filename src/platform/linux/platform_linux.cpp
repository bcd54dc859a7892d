/*
 * Builds a Platform from one factory call each for display, audio, input, clipboard, screen
 * capture and hardware information.
 */
#include "platform/platform.h"

namespace parlune {

Platform createSystemPlatform() {
  Platform platform;
  platform.display = CreateDisplayLayer();
  platform.audio = CreateAudioLayer();
  // Remote input and clipboard.
  platform.input = CreateInputLayer();
  platform.clipboard = CreateClipboardLayer();
  platform.capture = CreateScreenCapture();
  platform.hardware = CreateHardwareInfo();
  return platform;
}

}  // namespace parlune
