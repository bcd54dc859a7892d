#pragma once
// One top-level window of another process (the browser window of the window host), acted
// on through the window system: on X11 through ICCCM/EWMH, so a window manager that
// follows them (or none, under Xvfb) does what is asked.

#include <memory>
#include <optional>
#include <string>

namespace parlune {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Looks for the visible top-level window of the process pid or of a process it started
  // (by _NET_WM_PID); true once one is attached. Cheap enough to poll.
  virtual bool attach(long pid) = 0;
  virtual bool attached() const = 0;
  virtual void detach() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void setSize(int width, int height) = 0;
  virtual void setPosition(int x, int y) = 0;
  // Size limits as WM_NORMAL_HINTS; 0 x 0 removes the limit.
  virtual void setMinSize(int width, int height) = 0;
  virtual void setMaxSize(int width, int height) = 0;
  virtual void setAlwaysOnTop(bool onTop) = 0;
  virtual void setFrameless(bool frameless) = 0;
  virtual void unfullscreen() = 0;
  virtual void unmaximise() = 0;
  virtual void unminimise() = 0;
  // Centres the window on the monitor it is on (the first monitor when none).
  virtual void centre() = 0;
  // Lets the user drag the window by a handle of its page, as by a title bar: called
  // while the first button is held, the window follows the pointer until it is released.
  // Does nothing when the button is no longer held.
  virtual void startMove() = 0;
  virtual std::optional<WindowRect> geometry() = 0;
  virtual bool visible() = 0;
};

// Acts on windows of the X display named by $DISPLAY; attach() fails when there is none.
std::unique_ptr<WindowControl> CreateWindowControl();

}  // namespace parlune
