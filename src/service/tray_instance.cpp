/*
 * Decides whether this process may be its session's tray: the runtime folder and display from the
 * environment form a lock path, and holding that lock means yes. Only a lock already held
 * elsewhere gives no; a missing path or a lock error lets the tray run.
 */
#include "service/tray_instance.h"

#include <cstdlib>

#include "core/logging.h"
#include "platform/instance_lock.h"

namespace parlune {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Display names become part of a file name: anything but letters, digits,
// '.', '_' and '-' is replaced.
std::string fileNamePart(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    out += plain ? c : '_';
  }
  return out;
}

}  // namespace

std::optional<std::string> trayInstanceLockPath(const std::string& runtimeDir,
                                                const std::string& display) {
  // A relative folder is refused, since its lock would depend on the working directory.
  if (runtimeDir.empty() || runtimeDir.front() != '/' || display.empty()) return std::nullopt;
  // ":0" and ":0.0" are the same display.
  std::string name = display;
  const auto colon = name.rfind(':');
  // Only a dot after the last colon starts a screen number: "localhost:10.0" becomes
  // "localhost:10", while "host.example:0" keeps its dot.
  if (const auto dot = name.rfind('.');
      colon != std::string::npos && dot != std::string::npos && dot > colon) {
    name.erase(dot);
  }
  // ":0" ends up as "parlune-tray-_0.lock".
  return runtimeDir + "/parlune-tray-" + fileNamePart(name) + ".lock";
}

bool claimSessionTray() {
  const auto path =
      trayInstanceLockPath(environmentValue("XDG_RUNTIME_DIR"), environmentValue("DISPLAY"));
  if (!path) return true;
  auto held = holdInstanceLock(*path);
  if (!held.ok()) {
    logLine("[Tray] session lock unavailable, running anyway:", held.error());
    return true;
  }
  if (!held.value()) logLine("[Tray] A tray companion already runs in this session; exiting.");
  return held.value();
}

}  // namespace parlune
