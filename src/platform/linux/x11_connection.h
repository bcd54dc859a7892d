#pragma once
// X connections that neither end the process nor lose errors. Xlib's default handlers
// exit the whole program on any protocol error (for example a clipboard requestor whose
// window is already gone) and when the server goes away; the layers that talk to X use
// these connections instead, so such events become error values.

#include <atomic>
#include <memory>
#include <string>

// Xlib's Display, named without including Xlib (whose Status macro clashes with ours).
struct _XDisplay;

namespace parlune::x11 {

using XDisplay = ::_XDisplay;

class Connection {
 public:
  // The display named by $DISPLAY; nullptr when it cannot be opened.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  XDisplay* get() const { return display_; }
  // True once the connection to the server broke; the object must then be replaced.
  bool lost() const { return lost_.load(); }

 private:
  explicit Connection(XDisplay* display);
  static void onConnectionLost(XDisplay*, void* self);

  XDisplay* display_;
  std::atomic<bool> lost_{false};
};

// Collects the protocol errors caused by requests of one display while it lives. Use it
// on the one thread that makes the requests.
class ErrorTrap {
 public:
  explicit ErrorTrap(XDisplay* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request so far; returns the text of the
  // first error caught (empty when none) and forgets it.
  std::string sync();

  // For the process-wide error handler: notes an error for the display's trap, if any.
  static void record(XDisplay* display, const std::string& text);

 private:
  XDisplay* display_;
  std::string first_;  // written by the error handler under the trap registry's lock
};

}  // namespace parlune::x11
