// Window control against a real X server (Xvfb, with no window manager unless a test starts
// openbox): a window that this test creates stands in for the browser's, found by its
// _NET_WM_PID.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/window_control.h"
#include "support/background_process.h"
#include "support/test_support.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace parlune {
namespace {

class WindowControlX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 20, 400, 300, 0, 0, 0);
    const long pid = kPid;
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(display_, window_, "Parlune Widget");
    XMapWindow(display_, window_);
    XSync(display_, False);
    control_ = CreateWindowControl();
  }

  void TearDown() override {
    control_.reset();
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }

  XWindowAttributes attributes() {
    XSync(display_, False);
    XWindowAttributes a;
    XGetWindowAttributes(display_, window_, &a);
    return a;
  }

  std::vector<Atom> states() {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    XGetWindowProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64,
                       False, XA_ATOM, &type, &format, &items, &after, &data);
    if (data) {
      atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + items);
      XFree(data);
    }
    return atoms;
  }

  static constexpr long kPid = 424242;
  testing::XvfbServer xvfb_{1280, 800};
  testing::ScopedDisplay scopedDisplay_{xvfb_.name()};
  ::Display* display_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<WindowControl> control_;
};

TEST_F(WindowControlX11Test, FindsOnlyTheWindowOfItsOwnProcess) {
  // Another program's window with the same title is not ours: two programs on one display
  // must never act on each other's windows.
  EXPECT_FALSE(control_->attach(kPid + 1));
  EXPECT_TRUE(control_->attach(kPid));
  EXPECT_EQ(control_->geometry(), (WindowRect{10, 20, 400, 300}));
}

TEST_F(WindowControlX11Test, FindsTheWindowOfAProcessItStarted) {
  // A browser wrapper that runs the browser as its child instead of exec'ing it: the window
  // carries the child's pid, and the program knows only the wrapper's (our parent stands in
  // for the wrapper, this test process for the browser).
  Window child =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 600, 20, 300, 200, 0, 0, 0);
  const long ownPid = ::getpid();
  XChangeProperty(display_, child, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&ownPid), 1);
  XMapWindow(display_, child);
  XSync(display_, False);
  EXPECT_TRUE(control_->attach(::getppid()));
  EXPECT_EQ(control_->geometry(), (WindowRect{600, 20, 300, 200}));
  XDestroyWindow(display_, child);
}

TEST_F(WindowControlX11Test, SizePositionCentreHideAndShow) {
  ASSERT_TRUE(control_->attach(kPid));
  control_->setSize(500, 78);
  control_->setPosition(100, 50);
  XWindowAttributes a = attributes();
  EXPECT_EQ(a.width, 500);
  EXPECT_EQ(a.height, 78);
  EXPECT_EQ(control_->geometry(), (WindowRect{100, 50, 500, 78}));

  control_->centre();
  EXPECT_EQ(control_->geometry(), (WindowRect{(1280 - 500) / 2, (800 - 78) / 2, 500, 78}));

  control_->hide();
  EXPECT_EQ(attributes().map_state, IsUnmapped);
  EXPECT_FALSE(control_->visible());
  control_->show();
  EXPECT_EQ(attributes().map_state, IsViewable);
}

TEST_F(WindowControlX11Test, SizeLimitsAndStatesAreSetAndCleared) {
  ASSERT_TRUE(control_->attach(kPid));
  control_->setMinSize(440, 72);
  control_->setMaxSize(560, 78);
  XSizeHints hints;
  long supplied = 0;
  XSync(display_, False);
  ASSERT_TRUE(XGetWMNormalHints(display_, window_, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 440);
  EXPECT_EQ(hints.max_height, 78);
  control_->setMaxSize(0, 0);
  XSync(display_, False);
  ASSERT_TRUE(XGetWMNormalHints(display_, window_, &hints, &supplied));
  EXPECT_FALSE(hints.flags & PMaxSize);
  EXPECT_TRUE(hints.flags & PMinSize);

  const Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
  const Atom fullscreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
  control_->setAlwaysOnTop(true);
  XSync(display_, False);
  const std::vector<Atom> onTop = states();
  EXPECT_NE(std::find(onTop.begin(), onTop.end(), above), onTop.end());
  const Atom wmState = XInternAtom(display_, "_NET_WM_STATE", False);
  XChangeProperty(display_, window_, wmState, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(&fullscreen), 1);
  XSync(display_, False);
  control_->unfullscreen();
  control_->setAlwaysOnTop(false);
  XSync(display_, False);
  EXPECT_TRUE(states().empty());
}

TEST_F(WindowControlX11Test, AGoneWindowIsNoFault) {
  ASSERT_TRUE(control_->attach(kPid));
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  control_->setSize(100, 100);
  control_->setAlwaysOnTop(true);
  control_->centre();
  EXPECT_EQ(control_->geometry(), std::nullopt);
  EXPECT_FALSE(control_->visible());
}

TEST_F(WindowControlX11Test, StartMoveWithoutAHeldButtonLeavesTheWindow) {
  ASSERT_TRUE(control_->attach(kPid));
  XTestFakeMotionEvent(display_, -1, 50, 50, CurrentTime);
  XSync(display_, False);
  control_->startMove();  // the press ended before the page's request came
  XTestFakeMotionEvent(display_, -1, 250, 150, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(control_->geometry(), (WindowRect{10, 20, 400, 300}));
}

// A press on the frameless window's handle, then a drag: the window moves by the
// pointer's travel, with a window manager that takes the move, with one that cannot
// because the window's program holds the pointer (as the browser does after the press on
// its page), and with none.
struct DragCase {
  const char* name;
  bool windowManager;
  bool windowTakesPresses;
};

class WindowDragX11Test : public ::testing::TestWithParam<DragCase> {};

TEST_P(WindowDragX11Test, TheWindowFollowsTheDragFromItsHandle) {
  const DragCase& c = GetParam();
  testing::XvfbServer xvfb(1280, 800);
  testing::ScopedDisplay scopedDisplay(xvfb.name());
  ::Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  testing::TempDir folder;
  std::optional<testing::BackgroundProcess> windowManager;
  if (c.windowManager) {
    windowManager.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                          folder.file("openbox.log"));
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(testing::eventually(
        [&] {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                             &after, &data);
          if (data) XFree(data);
          return items == 1;
        },
        std::chrono::seconds(15)))
        << "openbox did not start";
  }

  const long pid = 515151;
  const Window window = XCreateSimpleWindow(display, root, 100, 100, 300, 80, 0, 0, 0);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // Frameless from the start, as the widget's window is by the time it can be dragged.
  const long noDecorations[5] = {2, 0, 0, 0, 0};
  const Atom motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, window, motifHints, motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(noDecorations), 5);
  if (c.windowTakesPresses) {
    XSelectInput(display, window, ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
  }
  auto control = CreateWindowControl();
  // Asked again until it shows: openbox names itself on the root window before it handles
  // requests, and drops a map request that comes that early.
  ASSERT_TRUE(testing::eventually(
      [&] {
        XMapWindow(display, window);
        XSync(display, False);
        return control->attach(pid);
      },
      std::chrono::seconds(5)));
  const auto before = control->geometry();
  ASSERT_TRUE(before.has_value());

  // The handle is pressed, the page asks for the move, the pointer travels and lets go.
  const int pressX = before->x + 12, pressY = before->y + 40;
  XTestFakeMotionEvent(display, -1, pressX, pressY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  control->startMove();
  for (int step = 1; step <= 10; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeMotionEvent(display, -1, pressX + 17 * step, pressY + 9 * step, CurrentTime);
    XSync(display, False);
  }
  const WindowRect moved{before->x + 170, before->y + 90, before->width, before->height};
  EXPECT_TRUE(
      testing::eventually([&] { return control->geometry() == moved; }, std::chrono::seconds(3)))
      << "window at " << control->geometry().value_or(WindowRect{}).x << ","
      << control->geometry().value_or(WindowRect{}).y << ", wanted " << moved.x << "," << moved.y;
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  // Once let go, the window stays where it is when the pointer moves on.
  XTestFakeMotionEvent(display, -1, 20, 20, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(control->geometry(), moved);

  control.reset();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowDragX11Test,
                         ::testing::Values(DragCase{"WindowManagerTakesTheMove", true, false},
                                           DragCase{"WindowManagerWithTheBrowsersGrab", true, true},
                                           DragCase{"NoWindowManager", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune
