#include "service/tray.h"

#include "core/logging.h"

namespace parlune {

void initTray(App&) {
  logLine("[Tray] tray icon unavailable: not part of this build yet");
}
void removeTrayIcon() {}

}  // namespace parlune
