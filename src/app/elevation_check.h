#pragma once
// What the desktop application does about administrator rights at start: nothing asks for
// them. Nothing the desktop program does on Linux needs root (screen, input, clipboard and
// sound belong to the user's session; installing a package asks on its own through pkexec),
// and an elevated copy would run its browser as root without the browser's sandbox. So
// every start continues as the account that started it; "--no-elevation" is still accepted
// and changes nothing.

#include <optional>
#include <string>

#include "core/launch_config.h"

namespace parlune {

// The log line for a window mode started as root anyway (its browser then runs without its
// sandbox); nothing for every other start.
std::optional<std::string> desktopPrivilegeNotice(const LaunchConfig& config, bool runningAsRoot);

}  // namespace parlune
