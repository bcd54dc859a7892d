/*
 * Carries out window calls that the page makes by name. callWindowRuntime looks the name up in two
 * tables of member function pointers, one for calls without arguments and one for those taking two
 * integers, and handles the remaining names itself. Arguments are checked before the window is
 * touched, and a call that has nothing to answer returns a null Json.
 */
#include "bridge/window_runtime.h"

#include <functional>
#include <map>

namespace parlune {
namespace {

// Index i counts from 0 but the message counts from 1, so a bad i of 1 is reported as "argument
// 2". A missing argument, a fraction or a value that is no array gives the same error.
Result<int> intArgument(const Json& args, std::size_t i, const std::string& name) {
  if (!args.is_array() || i >= args.size() || !args[i].is_number_integer()) {
    return Error(name + ": argument " + std::to_string(i + 1) + " must be an integer");
  }
  return args[i].get<int>();
}

using SizeSetter = void (WindowFunctions::*)(int, int);
using Action = void (WindowFunctions::*)();

Result<Json> callWithTwoInts(WindowFunctions& window, SizeSetter setter, const std::string& name,
                             const Json& args) {
  // Both integers are read before the setter runs, so a bad second argument changes nothing.
  auto first = intArgument(args, 0, name);
  if (!first.ok()) return Error(first.error());
  auto second = intArgument(args, 1, name);
  if (!second.ok()) return Error(second.error());
  (window.*setter)(first.value(), second.value());
  return Json();
}

}  // namespace

Result<Json> callWindowRuntime(WindowFunctions& window, const std::string& windowTitle,
                               const std::string& name, const Json& args) {
  // The pointers name virtual functions, so the call reaches the override of the window passed in.
  // Arguments sent with these names are ignored.
  static const std::map<std::string, Action> kActions = {
      {"runtime:WindowShow", &WindowFunctions::show},
      {"runtime:WindowHide", &WindowFunctions::hide},
      {"runtime:WindowUnfullscreen", &WindowFunctions::unfullscreen},
      {"runtime:WindowUnmaximise", &WindowFunctions::unmaximise},
      {"runtime:WindowUnminimise", &WindowFunctions::unminimise},
      {"runtime:WindowCenter", &WindowFunctions::centre},
      {"runtime:WindowStartMove", &WindowFunctions::startMove},
      {"runtime:Quit", &WindowFunctions::quit},
  };
  static const std::map<std::string, SizeSetter> kSetters = {
      {"runtime:WindowSetSize", &WindowFunctions::setSize},
      {"runtime:WindowSetPosition", &WindowFunctions::setPosition},
      {"runtime:WindowSetMinSize", &WindowFunctions::setMinSize},
      {"runtime:WindowSetMaxSize", &WindowFunctions::setMaxSize},
  };
  if (auto action = kActions.find(name); action != kActions.end()) {
    (window.*(action->second))();
    return Json();
  }
  if (auto setter = kSetters.find(name); setter != kSetters.end()) {
    return callWithTwoInts(window, setter->second, name, args);
  }
  if (name == "runtime:WindowSetAlwaysOnTop") {
    if (!args.is_array() || args.empty() || !args[0].is_boolean()) {
      return Error(name + ": argument 1 must be a boolean");
    }
    window.setAlwaysOnTop(args[0].get<bool>());
    return Json();
  }
  if (name == "runtime:WindowTitle") return Json(windowTitle);
  return Error("unknown window function " + name);
}

}  // namespace parlune
