// Remote input injected through XTest into a real X server, observed by an ordinary X
// client window the way any application on the host would see it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/display.h"
#include "platform/input.h"
#include "session/key_table.h"
#include "support/test_support.h"
#include "support/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#undef Status

namespace parlune {
namespace {

using testing::ScopedDisplay;
using testing::XvfbServer;

// A plain X client: one window over the given area that listens for keys and buttons.
class EventWindow {
 public:
  EventWindow(int x, int y, int width, int height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("test client cannot open the display");
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
    XSelectInput(
        display_, window_,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    if (!next(MapNotify)) throw std::runtime_error("test window was not mapped");
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~EventWindow() { XCloseDisplay(display_); }

  // The next event of that type (others are skipped), waiting at most the limit.
  std::optional<XEvent> next(int type,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // A new host layout: what the application reads from keys changes with it.
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type == type) return event;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, 50);
    }
    return std::nullopt;
  }

  // What the application would read from the next key press: keysym and text.
  std::optional<std::pair<KeySym, std::string>> nextTyped() {
    auto event = next(KeyPress);
    if (!event) return std::nullopt;
    char text[16] = {0};
    KeySym keysym = NoSymbol;
    const int length = XLookupString(&event->xkey, text, sizeof text - 1, &keysym, nullptr);
    return std::make_pair(keysym, std::string(text, static_cast<std::size_t>(length)));
  }

  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX,
                  &winY, &mask);
    return {rootX, rootY};
  }

  ::Display* display() { return display_; }

 private:
  ::Display* display_ = nullptr;
  Window window_ = 0;
};

struct InputX11 : ::testing::Test {
  void SetUp() override { XInitThreads(); }  // before any other Xlib call of the process

  // An App whose displays and input are this X server's.
  static std::unique_ptr<App> makeApp() {
    Platform platform;
    platform.display = CreateDisplayLayer();
    platform.input = CreateInputLayer();
    return std::make_unique<App>(LaunchConfig{}, platform);
  }
  static void setDisplayIndex(App& app, int index) {
    std::lock_guard lock(app.mu);
    app.displayIndex = index;
  }
};

std::string pointerMessage(const char* type, double x, double y, const char* extra = "") {
  return std::string(R"({"type":")") + type + R"(","x":)" + std::to_string(x) + R"(,"y":)" +
         std::to_string(y) + extra + "}";
}

std::string keyMessage(const char* type, const std::string& code, const std::string& key = "") {
  return std::string(R"({"type":")") + type + R"(","code":")" + code + R"(","key":")" + key +
         R"("})";
}

TEST_F(InputX11, PointerLandsOnTheDisplaysLastPixel) {
  XvfbServer x(1920, 1080);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 1920, 1080);

  ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("move", 1, 1)).ok());
  EXPECT_EQ(client.pointer(), std::make_pair(1919, 1079));
  ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("move", 1.7, -3)).ok());
  EXPECT_EQ(client.pointer(), std::make_pair(1919, 0));
  ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("move", 0, 0)).ok());
  EXPECT_EQ(client.pointer(), std::make_pair(0, 0));
}

TEST_F(InputX11, SecondDisplayBoundsAndOutOfRangeIndex) {
  XvfbServer x(3200, 1080, {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}});
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 3200, 1080);

  setDisplayIndex(*app, 1);
  ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("move", 0.5, 0.5)).ok());
  EXPECT_EQ(client.pointer(), std::make_pair(2559, 511));
  ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("move", 1, 1)).ok());
  EXPECT_EQ(client.pointer(), std::make_pair(3199, 1023));

  setDisplayIndex(*app, 5);  // two displays: index 5 means the first
  ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("move", 0.5, 0.5)).ok());
  EXPECT_EQ(client.pointer(), std::make_pair(959, 539));
}

TEST_F(InputX11, ButtonsAndWheelReachTheWindowUnderThePointer) {
  XvfbServer x(1280, 720);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 1280, 720);

  struct ButtonCase {
    const char* button;
    unsigned number;
  };
  for (const ButtonCase& c :
       {ButtonCase{"left", 1}, ButtonCase{"middle", 2}, ButtonCase{"right", 3}}) {
    const std::string extra = std::string(R"(,"button":")") + c.button + "\"";
    ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("down", 0.25, 0.5, extra.c_str())).ok());
    auto press = client.next(ButtonPress);
    ASSERT_TRUE(press) << c.button;
    EXPECT_EQ(press->xbutton.button, c.number);
    EXPECT_EQ(press->xbutton.x_root, 319);
    EXPECT_EQ(press->xbutton.y_root, 359);
    // Released at the top-left corner, as the viewer does when its window loses focus.
    ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("up", 0, 0, extra.c_str())).ok());
    auto release = client.next(ButtonRelease);
    ASSERT_TRUE(release) << c.button;
    EXPECT_EQ(release->xbutton.button, c.number);
    EXPECT_EQ(release->xbutton.x_root, 0);
    EXPECT_EQ(release->xbutton.y_root, 0);
  }

  // Scrolling down (delta 1) is button 5, up (-1) button 4; one notch per message.
  struct WheelCase {
    int delta;
    unsigned button;
  };
  for (const WheelCase& c : {WheelCase{1, 5}, WheelCase{-1, 4}, WheelCase{7, 5}}) {
    const std::string extra = R"(,"delta":)" + std::to_string(c.delta);
    ASSERT_TRUE(app->HandleRemoteInput(pointerMessage("wheel", 0.5, 0.5, extra.c_str())).ok());
    auto press = client.next(ButtonPress);
    ASSERT_TRUE(press) << c.delta;
    EXPECT_EQ(press->xbutton.button, c.button);
    ASSERT_TRUE(client.next(ButtonRelease));
  }
  // Exactly one notch: no second press follows.
  EXPECT_FALSE(client.next(ButtonPress, std::chrono::milliseconds(300)));
}

TEST_F(InputX11, TypedKeysReadAsTheApplicationSeesThem) {
  XvfbServer x(800, 600);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 800, 600);

  const auto tap = [&](const std::string& code, const std::string& key = "") {
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", code, key)).ok()) << code;
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", code, key)).ok()) << code;
  };
  struct Typed {
    std::string code;
    KeySym keysym;
    std::string text;
  };
  for (const Typed& t :
       {Typed{"KeyA", XK_a, "a"}, Typed{"Digit7", XK_7, "7"}, Typed{"Enter", XK_Return, "\r"},
        Typed{"ArrowLeft", XK_Left, ""}, Typed{"ArrowUp", XK_Up, ""},
        Typed{"ArrowRight", XK_Right, ""}, Typed{"ArrowDown", XK_Down, ""}, Typed{"F5", XK_F5, ""},
        Typed{"NumpadAdd", XK_KP_Add, "+"}, Typed{"Slash", XK_slash, "/"},
        Typed{"Quote", XK_apostrophe, "'"}}) {
    tap(t.code);
    auto typed = client.nextTyped();
    ASSERT_TRUE(typed) << t.code;
    EXPECT_EQ(typed->first, t.keysym) << t.code;
    EXPECT_EQ(typed->second, t.text) << t.code;
  }

  // Shift held while a letter is tapped gives the capital letter.
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", "ShiftLeft")).ok());
  auto shift = client.nextTyped();
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->first, XK_Shift_L);
  tap("KeyQ", "Q");
  auto capital = client.nextTyped();
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->first, XK_Q);
  EXPECT_EQ(capital->second, "Q");
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", "ShiftLeft")).ok());

  // Keypad digits follow the host's NumLock, like a real keypad.
  tap("NumLock");
  ASSERT_TRUE(client.nextTyped());
  tap("Numpad5");
  auto digit = client.nextTyped();
  ASSERT_TRUE(digit);
  EXPECT_EQ(digit->first, XK_KP_5);
  EXPECT_EQ(digit->second, "5");

  // A letter key given only by its character.
  tap("", "z");
  auto letter = client.nextTyped();
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->first, XK_z);
}

// Every key of the key table, with the symbol a US keyboard prints on it.
TEST_F(InputX11, EveryKeyOfTheTableHasItsKeyInTheDefaultKeymap) {
  XvfbServer x(800, 600);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 800, 600);

  const std::map<std::string, const char*> expected = {{"Backspace", "BackSpace"},
                                                       {"Tab", "Tab"},
                                                       {"Enter", "Return"},
                                                       {"Pause", "Pause"},
                                                       {"CapsLock", "Caps_Lock"},
                                                       {"Escape", "Escape"},
                                                       {"Space", "space"},
                                                       {"PageUp", "Prior"},
                                                       {"PageDown", "Next"},
                                                       {"End", "End"},
                                                       {"Home", "Home"},
                                                       {"ArrowLeft", "Left"},
                                                       {"ArrowUp", "Up"},
                                                       {"ArrowRight", "Right"},
                                                       {"ArrowDown", "Down"},
                                                       {"PrintScreen", "Print"},
                                                       {"Insert", "Insert"},
                                                       {"Delete", "Delete"},
                                                       {"ShiftLeft", "Shift_L"},
                                                       {"ShiftRight", "Shift_R"},
                                                       {"ControlLeft", "Control_L"},
                                                       {"ControlRight", "Control_R"},
                                                       {"AltLeft", "Alt_L"},
                                                       {"AltRight", "Alt_R"},
                                                       {"MetaLeft", "Super_L"},
                                                       {"MetaRight", "Super_R"},
                                                       {"ContextMenu", "Menu"},
                                                       {"NumpadMultiply", "KP_Multiply"},
                                                       {"NumpadAdd", "KP_Add"},
                                                       {"NumpadSubtract", "KP_Subtract"},
                                                       {"NumpadDecimal", "KP_Decimal"},
                                                       {"NumpadDivide", "KP_Divide"},
                                                       {"NumLock", "Num_Lock"},
                                                       {"ScrollLock", "Scroll_Lock"},
                                                       {"Semicolon", "semicolon"},
                                                       {"Equal", "equal"},
                                                       {"Comma", "comma"},
                                                       {"Minus", "minus"},
                                                       {"Period", "period"},
                                                       {"Slash", "slash"},
                                                       {"Backquote", "grave"},
                                                       {"BracketLeft", "bracketleft"},
                                                       {"Backslash", "backslash"},
                                                       {"BracketRight", "bracketright"},
                                                       {"Quote", "apostrophe"}};
  std::size_t checked = 0;
  for (const auto& [code, vk] : keyTable()) {
    std::string name;
    int level = 0;
    if (code.starts_with("Key")) {
      name = std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
    } else if (code.starts_with("Digit")) {
      name = code.substr(5);
    } else if (code.size() == 7 && code.starts_with("Numpad")) {
      name = "KP_" + code.substr(6);
      level = 1;  // keypad digits are the NumLock level of their keys
    } else if (code[0] == 'F' && code.size() <= 3) {
      name = code;
    } else {
      ASSERT_TRUE(expected.count(code)) << code;
      name = expected.at(code);
      // The keypad's decimal key too: its NumLock level. (Pressed by its symbol before keys
      // went by position, it was the extra keypad key that carries only KP_Decimal.)
      if (code == "NumpadDecimal") level = 1;
    }
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", code)).ok()) << code;
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", code)).ok()) << code;
    auto press = client.next(KeyPress);
    ASSERT_TRUE(press) << code;
    const KeySym got =
        XkbKeycodeToKeysym(client.display(), static_cast<KeyCode>(press->xkey.keycode), 0, level);
    EXPECT_EQ(got, XStringToKeysym(name.c_str()))
        << code << " pressed " << (XKeysymToString(got) ? XKeysymToString(got) : "nothing");
    ++checked;
  }
  EXPECT_EQ(checked, 103u);
}

TEST_F(InputX11, AKeyMissingFromTheKeymapIsAnErrorNotAnotherKey) {
  XvfbServer x(800, 600);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 800, 600);
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", "ContextMenu")).ok());
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", "ContextMenu")).ok());
  ASSERT_TRUE(client.next(KeyPress));

  // The keymap changes while the session runs: Menu is no longer on any key.
  auto cleared = testing::runProcess({"xmodmap", "-e", "keysym Menu = NoSymbol"});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
  Status missing = Status::success();
  for (int i = 0; i < 40; ++i) {  // the keymap change reaches us as an event
    missing = app->HandleRemoteInput(keyMessage("keyDown", "ContextMenu"));
    if (!missing.ok()) break;
    (void)app->HandleRemoteInput(keyMessage("keyUp", "ContextMenu"));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(missing.error(), "virtual key 0x5D (Menu) has no key in the current X keymap");
  // Other keys still work.
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", "KeyB")).ok());
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", "KeyB")).ok());
}

TEST_F(InputX11, RightAltIsAltGrWhereTheLayoutHasNoRightAlt) {
  XvfbServer x(800, 600);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();
  EventWindow client(0, 0, 800, 600);
  // As in Turkish or German layouts: no key carries Alt_R; the AltGr key (92 in this
  // keymap) carries the third-level shift.
  auto altGr = testing::runProcess({"xmodmap", "-e", "keycode 108 = NoSymbol"});
  ASSERT_EQ(altGr.exitCode, 0) << altGr.err;
  for (int attempt = 0; attempt < 40; ++attempt) {  // until the keymap change has arrived
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", "AltRight")).ok());
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", "AltRight")).ok());
    auto press = client.next(KeyPress);
    ASSERT_TRUE(press);
    const KeySym pressed =
        XkbKeycodeToKeysym(client.display(), static_cast<KeyCode>(press->xkey.keycode), 0, 0);
    if (pressed == XK_ISO_Level3_Shift) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  FAIL() << "right Alt never became AltGr";
}

// A viewer with a US keyboard on a host with another layout: each physical key types what
// the host's layout puts at that position, shifted and AltGr levels included, as a
// keyboard plugged into the host would. (Before keys went by position, the keys whose US
// symbol sits on a shifted or AltGr level of such a layout were refused, and others typed
// the US symbol's key wherever the layout had put it.)
TEST_F(InputX11, EachKeyTypesWhatTheHostsLayoutPutsAtItsPosition) {
  XvfbServer x(800, 600);
  ScopedDisplay scoped(x.name());
  auto app = makeApp();

  struct Typed {
    const char* layout;
    std::vector<std::string> held;  // modifiers the viewer holds, by position too
    std::string code;
    KeySym keysym;
  };
  const std::vector<Typed> cases = {
      {"tr", {}, "Semicolon", XK_scedilla},
      {"tr", {}, "Quote", XK_i},
      {"tr", {}, "BracketLeft", XK_gbreve},
      {"tr", {}, "BracketRight", XK_udiaeresis},
      {"tr", {}, "Comma", XK_odiaeresis},
      {"tr", {}, "Period", XK_ccedilla},
      {"tr", {}, "Slash", XK_period},
      {"tr", {}, "KeyI", XK_idotless},
      {"tr", {"ShiftLeft"}, "Digit2", XK_apostrophe},
      {"tr", {"ShiftLeft"}, "KeyI", XK_I},
      {"tr", {"AltRight"}, "KeyQ", XK_at},
      {"de", {}, "KeyY", XK_z},
      {"de", {}, "Semicolon", XK_odiaeresis},
      {"de", {}, "Minus", XK_ssharp},
      {"de", {}, "IntlBackslash", XK_less},
      {"de", {"AltRight"}, "KeyQ", XK_at},
      {"fr", {}, "KeyQ", XK_a},
      {"fr", {}, "Digit1", XK_ampersand},
      {"fr", {"ShiftLeft"}, "Digit1", XK_1},
  };
  const auto send = [&](const char* type, const std::string& code) {
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage(type, code)).ok()) << type << " " << code;
  };
  std::string layout;
  for (const Typed& t : cases) {
    if (layout != t.layout) {
      layout = t.layout;
      auto set = testing::runProcess({"setxkbmap", "-display", x.name(), layout});
      ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // A new client reads the new keymap from the start.
    EventWindow client(0, 0, 800, 600);
    for (const std::string& modifier : t.held) {
      send("keyDown", modifier);
      ASSERT_TRUE(client.next(KeyPress)) << modifier;
    }
    send("keyDown", t.code);
    send("keyUp", t.code);
    auto typed = client.nextTyped();
    for (const std::string& modifier : t.held) send("keyUp", modifier);
    ASSERT_TRUE(typed) << t.layout << " " << t.code;
    EXPECT_EQ(typed->first, t.keysym)
        << t.layout << " " << t.code << " typed "
        << (XKeysymToString(typed->first) ? XKeysymToString(typed->first) : "nothing");
  }
}

// Only keys here: they need no display bounds, so only the input layer's connection meets
// the server's end.
TEST_F(InputX11, LostServerIsAnErrorAndANewServerIsUsed) {
  auto app = std::unique_ptr<App>();
  {
    XvfbServer first(640, 480);
    ScopedDisplay scoped(first.name());
    app = makeApp();
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", "KeyA")).ok());
    ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", "KeyA")).ok());
  }
  // The server is gone: the program keeps running and says so.
  EXPECT_FALSE(app->platform().input->sendKey(0x41, true).ok());
  XvfbServer second(640, 480);
  ScopedDisplay scoped(second.name());
  EventWindow client(0, 0, 640, 480);
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyDown", "KeyC")).ok());
  ASSERT_TRUE(app->HandleRemoteInput(keyMessage("keyUp", "KeyC")).ok());
  auto typed = client.nextTyped();
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->first, XK_c);
}

}  // namespace
}  // namespace parlune
