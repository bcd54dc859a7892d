#pragma once
// The window functions the page may call over the bridge, by name: "runtime:WindowSetSize"
// and its siblings. They act on the window, never on the application object.

#include <string>
#include <string_view>

#include "bridge/ui_context.h"
#include "core/json.h"
#include "core/result.h"

namespace parlune {

constexpr std::string_view kRuntimePrefix = "runtime:";

// Calls the named window function with the page's arguments; an unknown name or a bad
// argument is an error and calls nothing. "runtime:WindowTitle" answers windowTitle.
Result<Json> callWindowRuntime(WindowFunctions& window, const std::string& windowTitle,
                               const std::string& name, const Json& args);

}  // namespace parlune
