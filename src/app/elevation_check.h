#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/launch_config.h"
#include "platform/elevation.h"

namespace parlune {

// Asks for administrator rights when this is the plain desktop application. Returns false
// when the current process is to continue; when the elevated copy starts, it ends this
// process through exitProcess with code 0.
bool checkAndElevateDesktopProcess(const LaunchConfig& config, ElevationLauncher& launcher,
                                   const std::vector<std::string>& args,
                                   const std::function<void(int)>& exitProcess);

}  // namespace parlune
