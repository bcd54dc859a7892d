#pragma once
// The operating-system facilities the application object uses, each behind its own
// interface so that tests run the behaviour above them with doubles. Each area adds its
// facility here when it is built; a default-constructed Platform has none.

#include <memory>

#include "platform/audio.h"
#include "platform/clipboard.h"
#include "platform/capture.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/hardware.h"

namespace parlune {

struct Platform {
  std::shared_ptr<DisplayLayer> display;
  std::shared_ptr<AudioLayer> audio;
  // Remote input and clipboard.
  std::shared_ptr<InputLayer> input;
  std::shared_ptr<ClipboardLayer> clipboard;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<HardwareInfo> hardware;
};

// The facilities of this machine (Linux with X11).
Platform createSystemPlatform();

}  // namespace parlune
