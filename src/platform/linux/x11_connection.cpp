#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "core/go_format.h"
#include "core/logging.h"

namespace parlune::x11 {

namespace {

int handleProtocolError(::Display* display, XErrorEvent* event) {
  char text[256] = {0};
  XGetErrorText(display, event->error_code, text, sizeof text);
  ErrorTrap::record(display, goFormat("X error %s (request %d.%d)", text, event->request_code,
                                      event->minor_code));
  return 0;
}

std::mutex trapsMu;
std::map<XDisplay*, ErrorTrap*> traps;  // guarded by trapsMu

int handleConnectionLoss(::Display* display) {
  // Connections of ours go on to Connection::onConnectionLost, which records the loss and
  // lets Xlib unwind; any other connection still ends the process in Xlib's exit hook.
  logf("[X11] connection to X server %s broken", DisplayString(display));
  return 0;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(handleProtocolError);
    XSetIOErrorHandler(handleConnectionLoss);
  });
}

}  // namespace

void ErrorTrap::record(XDisplay* display, const std::string& text) {
  std::lock_guard lock(trapsMu);
  auto found = traps.find(display);
  if (found == traps.end()) return;  // an error nobody waits for changes nothing
  if (found->second->first_.empty()) found->second->first_ = text;
}

std::unique_ptr<Connection> Connection::open() {
  installHandlers();
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(XDisplay* display) : display_(display) {
  XSetIOErrorExitHandler(display_, &Connection::onConnectionLost, this);
}

Connection::~Connection() {
  if (lost_.load()) {
    // Xlib cannot close a connection that broke inside one of its calls: XCloseDisplay
    // may wait forever on the display's internal lock. The socket is released and the
    // small Display record is left behind (once per lost server).
    ::close(ConnectionNumber(display_));
    return;
  }
  XCloseDisplay(display_);
}

void Connection::onConnectionLost(XDisplay*, void* self) {
  static_cast<Connection*>(self)->lost_.store(true);
}

ErrorTrap::ErrorTrap(XDisplay* display) : display_(display) {
  std::lock_guard lock(trapsMu);
  traps[display_] = this;
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(trapsMu);
  traps.erase(display_);
}

std::string ErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(trapsMu);
  return std::exchange(first_, std::string());
}

}  // namespace parlune::x11
