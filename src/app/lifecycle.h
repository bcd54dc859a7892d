#pragma once
// Start and stop of the application object in a window process and in a headless one.

#include <stop_token>

#include "core/launch_config.h"
#include "core/result.h"

namespace parlune {

class App;

// Blocks until the token is stopped or StopService is called.
Status runHeadless(App& app, std::stop_token cancel);

// Opens the window of the launch mode and runs the window host until it closes.
Status runWindowHost(App& app, const WindowOptions& options);

}  // namespace parlune
