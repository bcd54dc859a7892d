#include "session/remote_input.h"

#include <algorithm>

#include "app/app.h"
#include "core/go_format.h"
#include "core/logging.h"
#include "session/key_table.h"

namespace parlune {
namespace {

const char* const kNoInput = "input injection unavailable";

}  // namespace

Status InputInjector::inject(int displayIndex, const RemoteInputMessage& m) {
  const std::string& type = m.Type;
  if (type == "move") return movePointer(displayIndex, m.X, m.Y);
  if (type == "down" || type == "up" || type == "wheel") {
    if (Status moved = movePointer(displayIndex, m.X, m.Y); !moved.ok()) return moved;
    if (type == "wheel") return sendMouseWheel(m.Delta);
    return sendMouseButton(m.Button, type == "down");
  }
  if (type == "keyDown" || type == "keyUp") return sendKey(type == "keyDown", m.Key, m.Code);
  // Navigation buttons of mobile viewers have no meaning on a desktop host.
  if (type == "nav_back" || type == "nav_home" || type == "nav_recents") return Status::success();
  return Error(goFormat("unsupported input type: %s", type));
}

Status InputInjector::movePointer(int displayIndex, double x, double y) {
  const auto displays = displays_ ? displays_->activeDisplays() : std::vector<DisplayBounds>{};
  if (displays.empty()) return Error("display bounds unavailable");
  if (displayIndex < 0 || displayIndex >= static_cast<int>(displays.size())) displayIndex = 0;
  const DisplayBounds& bounds = displays[static_cast<std::size_t>(displayIndex)];
  const int width = bounds.width();
  const int height = bounds.height();
  if (width <= 0 || height <= 0) return Error("display bounds unavailable");
  if (!input_) return Error(kNoInput);
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  // The last pixel is width - 1: x = 1 lands on the right edge, not beyond it.
  const int px = bounds.left + static_cast<int>(x * (width - 1));
  const int py = bounds.top + static_cast<int>(y * (height - 1));
  if (input_->setCursorPos(px, py).ok()) return Status::success();
  const auto normalized = [](int pixel, int size) {
    return static_cast<int>(static_cast<long long>(pixel) * 65535 / size);
  };
  return input_->moveAbsolute(normalized(px, width), normalized(py, height));
}

Status InputInjector::sendMouseButton(const std::string& button, bool down) {
  MouseButton which;
  if (button == "left") {
    which = MouseButton::Left;
  } else if (button == "right") {
    which = MouseButton::Right;
  } else if (button == "middle") {
    which = MouseButton::Middle;
  } else {
    return Error(goFormat("unsupported mouse button: %s", button));
  }
  if (!input_) return Error(kNoInput);
  return input_->sendButton(which, down);
}

Status InputInjector::sendMouseWheel(std::int64_t delta) {
  if (delta == 0) return Status::success();
  if (!input_) return Error(kNoInput);
  // The viewer's delta 1 scrolls down: one notch toward the user.
  return input_->sendWheel(delta > 0 ? -1 : 1);
}

Status InputInjector::sendKey(bool down, const std::string& key, const std::string& code) {
  // The key at the viewer's position, so the host's layout decides what it types (a
  // Turkish host types ş where a US viewer has its semicolon key). Older viewers send no
  // code, and a position the host keyboard lacks goes by its virtual key instead.
  if (!code.empty() && input_) {
    auto pressed = input_->sendKeyAt(code, down);
    if (!pressed.ok()) return Error(pressed.error());
    if (pressed.value()) return Status::success();
  }
  const auto virtualKey = virtualKeyFor(key, code);
  if (!virtualKey.ok()) return Error(virtualKey.error());
  if (!input_) return Error(kNoInput);
  return input_->sendKey(virtualKey.value(), down);
}

// ---- App ----

Status App::HandleRemoteInput(const std::string& json) {
  auto parsed = parseRemoteInputMessage(json);
  if (!parsed.ok()) return Error("input parse error: " + parsed.error());
  const RemoteInputMessage& message = parsed.value();
  if (message.Type == "clipboard") {
    return takeViewerClipboard(ClipboardContent{std::string(kClipboardTextType), message.Text});
  }
  int index = 0;
  std::string controlSocket;
  {
    std::lock_guard lock(mu);
    index = displayIndex;
    controlSocket = widgetControlSocket;
  }
  if (!widgetMode || controlSocket.empty()) return injectRemoteInput(index, message);
  Status local = injectRemoteInput(index, message);
  if (local.ok()) return local;
  logLine("[Widget] Local input injection error, trying service fallback:", local.error());
  return forwardInputToService(message);
}

Status App::injectRemoteInput(int index, const RemoteInputMessage& message) {
  // The service reaches the user's desktop through the X display of the graphical
  // session it runs in, so there is no desktop to attach to here.
  InputInjector injector(platform_.display.get(), platform_.input.get());
  return injector.inject(index, message);
}

}  // namespace parlune
