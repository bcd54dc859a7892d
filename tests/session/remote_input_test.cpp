/*
 * Drives viewer input from a message to the events a fake input layer records as text. The first
 * half calls InputInjector directly: it turns relative coordinates into a pixel of the chosen
 * display, moves the cursor, then presses, releases or scrolls, and sends keys by position or by
 * virtual key. The second half goes through App::HandleRemoteInput, which parses the JSON first,
 * takes the display from the app's own state and sends clipboard messages to the clipboard layer
 * instead. Expected events are compared as whole ordered lists, so an extra or misplaced event
 * fails a test too.
 */
#include "session/remote_input.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "support/log_capture.h"

namespace parlune {
namespace {

using Events = std::vector<std::string>;

// The bounds are left, top, right, bottom, with right and bottom exclusive: the last pixel here is
// 1919,1079.
const DisplayBounds kFullHD{0, 0, 1920, 1080};
// Starts where the first display ends, so it is 1280 by 1024 and each x on it carries an offset of
// 1920.
const DisplayBounds kSecond{1920, 0, 3200, 1024};

RemoteInputMessage pointer(const char* type, double x, double y, const char* button = "",
                           std::int64_t delta = 0) {
  RemoteInputMessage m;
  m.Type = type;
  m.X = x;
  m.Y = y;
  m.Button = button;
  m.Delta = delta;
  return m;
}

RemoteInputMessage key(const char* type, const char* keyText, const char* code) {
  RemoteInputMessage m;
  m.Type = type;
  m.Key = keyText;
  m.Code = code;
  return m;
}

// One message and its whole outcome. Events and error are independent: a message may move the
// cursor and still fail.
struct InjectCase {
  const char* name;
  int displayIndex;
  RemoteInputMessage message;
  Events events;
  const char* error;  // empty: success
};

class InjectRemoteInput : public ::testing::TestWithParam<InjectCase> {};

TEST_P(InjectRemoteInput, OnTwoDisplays) {
  const InjectCase& c = GetParam();
  // The injector is given the addresses of both fakes, so they are declared first and outlive it.
  FakeDisplayLayer displays({kFullHD, kSecond});
  FakeInputLayer input;
  InputInjector injector(&displays, &input);
  Status result = injector.inject(c.displayIndex, c.message);
  EXPECT_EQ(result.error(), c.error);
  // A success has an empty error text, so c.error settles both checks.
  EXPECT_EQ(result.ok(), std::string(c.error).empty());
  EXPECT_EQ(input.events(), c.events);
}

// A coordinate is clamped to 0..1, multiplied by the size less one, truncated and added to the
// display's origin: 0.3337 * 1919 = 640.4 gives 640, and 0.5 on the second display gives 1920 +
// 639 = 2559. The cursor moves before the button is looked up, which is why an unknown button
// still leaves a cursor event. Of a wheel delta only the sign counts, and it is turned round: 5
// becomes -1 and -40 becomes 1. No key has a position on this fake, so keys go by virtual key,
// with the code ahead of the character.
INSTANTIATE_TEST_SUITE_P(
    Table, InjectRemoteInput,
    ::testing::Values(
        InjectCase{"MoveToBottomRightPixel", 0, pointer("move", 1, 1), {"cursor 1919,1079"}, ""},
        InjectCase{"MoveClampsOutOfRange", 0, pointer("move", 1.7, -3), {"cursor 1919,0"}, ""},
        InjectCase{"MoveTruncates", 0, pointer("move", 0.3337, 0.6667), {"cursor 640,719"}, ""},
        InjectCase{"SecondDisplayBounds", 1, pointer("move", 0.5, 0.5), {"cursor 2559,511"}, ""},
        InjectCase{
            "IndexBeyondCountMeansFirst", 5, pointer("move", 0.5, 0.5), {"cursor 959,539"}, ""},
        InjectCase{"NegativeIndexMeansFirst", -1, pointer("move", 0, 0), {"cursor 0,0"}, ""},
        InjectCase{"DownMovesThenPresses",
                   1,
                   pointer("down", 0, 1, "left"),
                   {"cursor 1920,1023", "button left down"},
                   ""},
        InjectCase{"UpAtTopLeftReleases",
                   1,
                   pointer("up", 0, 0, "right"),
                   {"cursor 1920,0", "button right up"},
                   ""},
        InjectCase{"MiddleButton",
                   0,
                   pointer("down", 0, 0, "middle"),
                   {"cursor 0,0", "button middle down"},
                   ""},
        InjectCase{"UnknownButtonMovesThenFails",
                   0,
                   pointer("down", 0.5, 0.5, "back"),
                   {"cursor 959,539"},
                   "unsupported mouse button: back"},
        InjectCase{"WheelDownIsOneNotchTowardUser",
                   0,
                   pointer("wheel", 0, 0, "", 1),
                   {"cursor 0,0", "wheel -1"},
                   ""},
        InjectCase{"WheelUpIsOneNotchAway",
                   0,
                   pointer("wheel", 0, 0, "", -1),
                   {"cursor 0,0", "wheel 1"},
                   ""},
        InjectCase{"LargeWheelDeltaIsStillOneNotch",
                   0,
                   pointer("wheel", 0, 0, "", 5),
                   {"cursor 0,0", "wheel -1"},
                   ""},
        InjectCase{"LargeNegativeWheelDelta",
                   0,
                   pointer("wheel", 0, 0, "", -40),
                   {"cursor 0,0", "wheel 1"},
                   ""},
        InjectCase{"ZeroWheelOnlyMoves", 0, pointer("wheel", 0, 0, "", 0), {"cursor 0,0"}, ""},
        InjectCase{"KeyByCode", 0, key("keyDown", "@", "KeyQ"), {"key 0x51 down"}, ""},
        InjectCase{"KeyByLetter", 0, key("keyUp", "x", ""), {"key 0x58 up"}, ""},
        InjectCase{"UnsupportedKey",
                   0,
                   key("keyDown", "Enter", "NumpadEnter"),
                   {},
                   R"(unsupported key: code="NumpadEnter" key="Enter")"},
        InjectCase{"NavigationDoesNothing", 0, pointer("nav_home", 0.5, 0.5), {}, ""},
        InjectCase{"NavBack", 0, pointer("nav_back", 0, 0), {}, ""},
        InjectCase{"NavRecents", 0, pointer("nav_recents", 0, 0), {}, ""},
        InjectCase{"UnknownType", 0, pointer("paste", 0, 0), {}, "unsupported input type: paste"},
        InjectCase{"EmptyType", 0, pointer("", 0, 0), {}, "unsupported input type: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InjectRemoteInputFailures, NoDisplayMeansNoPressAndTheBoundsError) {
  FakeDisplayLayer none;
  FakeInputLayer input;
  InputInjector injector(&none, &input);
  // The button and the delta of 1 give down, up and wheel something to do, so the empty event list
  // shows that the missing bounds stop them before that step.
  for (const char* type : {"move", "down", "up", "wheel"}) {
    EXPECT_EQ(injector.inject(0, pointer(type, 0.5, 0.5, "left", 1)).error(),
              "display bounds unavailable")
        << type;
  }
  EXPECT_TRUE(input.events().empty());

  // Left equals right, so the display has no width. Such bounds count as unavailable although a
  // display is listed.
  FakeDisplayLayer empty({{100, 100, 100, 500}});
  InputInjector flat(&empty, &input);
  EXPECT_EQ(flat.inject(0, pointer("move", 0, 0)).error(), "display bounds unavailable");
  EXPECT_TRUE(input.events().empty());
}

TEST(InjectRemoteInputFailures, CursorFailureFallsBackToAbsoluteMove) {
  FakeDisplayLayer displays({kFullHD, kSecond});
  FakeInputLayer input;
  input.failCursorWith("no cursor");
  InputInjector injector(&displays, &input);
  // The absolute position is the pixel scaled by the display's own size.
  ASSERT_TRUE(injector.inject(1, pointer("down", 0.5, 0.5, "left")).ok());
  // The target pixel is 2559,511, as with a working cursor. The scaling is integer division: 511 *
  // 65535 / 1024 gives 32703. The press follows because the fallback succeeded.
  EXPECT_EQ(input.events(), (Events{"absolute " + std::to_string(2559LL * 65535 / 1280) + "," +
                                        std::to_string(511LL * 65535 / 1024),
                                    "button left down"}));
}

// The error returned is that of the fallback, not of the cursor call before it. The press has to
// be skipped, since it would land wherever the pointer happens to be.
TEST(InjectRemoteInputFailures, FailedFallbackIsReportedAndNothingIsPressed) {
  FakeDisplayLayer displays({kFullHD});
  FakeInputLayer input;
  input.failCursorWith("no cursor");
  input.failAbsoluteWith("no pointer either");
  InputInjector injector(&displays, &input);
  EXPECT_EQ(injector.inject(0, pointer("down", 0.5, 0.5, "left")).error(), "no pointer either");
  EXPECT_TRUE(input.events().empty());
}

// The layer's text gets no prefix. The wheel error appears only after the cursor move has
// succeeded, because every pointer message moves first.
TEST(InjectRemoteInputFailures, LayerErrorsComeBackUnchanged) {
  FakeDisplayLayer displays({kFullHD});
  FakeInputLayer input;
  input.failKeysWith("no keycode");
  input.failWheelWith("no wheel");
  InputInjector injector(&displays, &input);
  EXPECT_EQ(injector.inject(0, key("keyDown", "a", "KeyA")).error(), "no keycode");
  EXPECT_EQ(injector.inject(0, pointer("wheel", 0, 0, "", 1)).error(), "no wheel");
}

// Navigation messages succeed even here because they need neither layer.
TEST(InjectRemoteInputFailures, MissingLayersAreErrorsNotCrashes) {
  InputInjector injector(nullptr, nullptr);
  EXPECT_EQ(injector.inject(0, pointer("move", 0, 0)).error(), "display bounds unavailable");
  EXPECT_FALSE(injector.inject(0, key("keyDown", "a", "KeyA")).ok());
  EXPECT_TRUE(injector.inject(0, pointer("nav_home", 0, 0)).ok());
}

// A keyboard with positions: a key goes by its position wherever the keyboard has it, by
// its virtual key where it has not or the viewer sent no code.
TEST(InjectRemoteInputPositions, PositionFirstThenVirtualKey) {
  struct Case {
    const char* name;
    RemoteInputMessage message;
    Events events;
    const char* error;
  };
  // Only Semicolon, AltRight, KeyQ and NumpadEnter have a position on this keyboard. Escape has
  // none and falls to virtual key 0x1B. NumpadEnter has no virtual key to fall back on, so it
  // works here and is refused on a keyboard without positions. "Keyk" matches no code, as case
  // counts, and the character k decides.
  const Case cases[] = {
      {"PositionOfALetter", key("keyDown", "ş", "Semicolon"), {"key at Semicolon down"}, ""},
      {"ReleaseOfAKeyNotPressedByPosition", key("keyUp", "", "Semicolon"), {"key 0xBA up"}, ""},
      {"AltGrIsAPositionToo", key("keyDown", "AltGraph", "AltRight"), {"key at AltRight down"}, ""},
      {"ThePositionOutranksTheCharacter", key("keyDown", "@", "KeyQ"), {"key at KeyQ down"}, ""},
      {"NumpadEnterHasOnlyAPosition",
       key("keyDown", "Enter", "NumpadEnter"),
       {"key at NumpadEnter down"},
       ""},
      {"NoPositionOnThisKeyboard", key("keyDown", "Escape", "Escape"), {"key 0x1B down"}, ""},
      {"OlderViewerWithoutCode", key("keyDown", "z", ""), {"key 0x5A down"}, ""},
      {"UnknownCodeFallsBackToTheCharacter", key("keyDown", "k", "Keyk"), {"key 0x4B down"}, ""},
      {"UnknownCodeAndKeyAreRefused",
       key("keyDown", "€", "Euro"),
       {},
       R"(unsupported key: code="Euro" key="€")"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh injector and fakes: if the Semicolon press of the first case were
    // still remembered, the release in the second would go by position instead of as 0xBA.
    FakeDisplayLayer displays({kFullHD});
    FakeInputLayer input;
    input.placeKeys({"Semicolon", "AltRight", "KeyQ", "NumpadEnter"});
    InputInjector injector(&displays, &input);
    Status result = injector.inject(0, c.message);
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(result.ok(), std::string(c.error).empty()) << c.name;
    EXPECT_EQ(input.events(), c.events) << c.name;
  }
}

// The way a key went down is remembered until its release, and the keyboard is not asked again. If
// it were, Quote would be released as a virtual key after the change and the key pressed by
// position would stay down.
TEST(InjectRemoteInputPositions, AKeyIsReleasedTheWayItWasPressed) {
  FakeDisplayLayer displays({kFullHD});
  FakeInputLayer input;
  input.placeKeys({"Quote"});
  InputInjector injector(&displays, &input);
  ASSERT_TRUE(injector.inject(0, key("keyDown", "i", "Quote")).ok());
  ASSERT_TRUE(injector.inject(0, key("keyDown", "Escape", "Escape")).ok());
  input.placeKeys({});  // the keyboard changed while both keys were down
  ASSERT_TRUE(injector.inject(0, key("keyUp", "i", "Quote")).ok());
  ASSERT_TRUE(injector.inject(0, key("keyUp", "Escape", "Escape")).ok());
  EXPECT_EQ(input.events(),
            (Events{"key at Quote down", "key 0x1B down", "key at Quote up", "key 0x1B up"}));
}

// KeyA has a virtual key too, yet the failed position event ends the attempt and its text comes
// back as it is.
TEST(InjectRemoteInputPositions, AFailedPositionIsTheErrorNotAnotherKey) {
  FakeDisplayLayer displays({kFullHD});
  FakeInputLayer input;
  input.placeKeys({"KeyA"});
  input.failKeysWith("key event failed: X connection lost");
  InputInjector injector(&displays, &input);
  EXPECT_EQ(injector.inject(0, key("keyDown", "a", "KeyA")).error(),
            "key event failed: X connection lost");
  EXPECT_TRUE(input.events().empty());
}

// ---- the bound method ----

struct AppWithFakes {
  explicit AppWithFakes(LaunchConfig config = {}) : app(config, makePlatform()) {}
  // The platform gets the same fake objects the fixture holds, so a test can make a layer fail or
  // read its events after the app has been built.
  Platform makePlatform() {
    Platform p;
    p.display = displays;
    p.input = input;
    p.clipboard = clipboard;
    return p;
  }
  std::shared_ptr<FakeDisplayLayer> displays =
      std::make_shared<FakeDisplayLayer>(std::vector<DisplayBounds>{kFullHD, kSecond});
  std::shared_ptr<FakeInputLayer> input = std::make_shared<FakeInputLayer>();
  std::shared_ptr<FakeClipboardLayer> clipboard = std::make_shared<FakeClipboardLayer>();
  // Must stay the last member. Members are initialised in the order of declaration, and the
  // initialiser of app calls makePlatform(), which reads the three pointers above.
  App app;
};

TEST(HandleRemoteInput, InjectsOnTheCurrentDisplay) {
  AppWithFakes f;
  {
    // displayIndex is guarded by mu. The block ends before HandleRemoteInput is called, so this
    // thread no longer holds the lock while the app works.
    std::lock_guard lock(f.app.mu);
    f.app.displayIndex = 1;
  }
  ASSERT_TRUE(f.app.HandleRemoteInput(R"({"type":"move","x":0.5,"y":0.5})").ok());
  {
    std::lock_guard lock(f.app.mu);
    f.app.displayIndex = 7;  // stored as is, used as display 0
  }
  ASSERT_TRUE(f.app.HandleRemoteInput(R"({"type":"move","x":1,"y":1})").ok());
  EXPECT_EQ(f.input->events(), (Events{"cursor 2559,511", "cursor 1919,1079"}));
}

TEST(HandleRemoteInput, ParseErrorsNameTheParser) {
  AppWithFakes f;
  Status bad = f.app.HandleRemoteInput(R"({"type":"wheel","delta":1.5})");
  // rfind with position 0 finds the prefix only at the very start, so this is a test for "begins
  // with".
  EXPECT_EQ(bad.error().rfind("input parse error: ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("delta"), std::string::npos);
  Status broken = f.app.HandleRemoteInput("{not json");
  // For text that is not JSON the prefix is followed by the JSON library's own exception text.
  EXPECT_EQ(broken.error().rfind("input parse error: [json.exception.parse_error", 0), 0u)
      << broken.error();
  EXPECT_TRUE(f.input->events().empty());
  // The session goes on: the next message is handled normally.
  EXPECT_TRUE(f.app.HandleRemoteInput(R"({"type":"move"})").ok());
}

TEST(HandleRemoteInput, ClipboardMessageSetsClipboardAndRemembersText) {
  AppWithFakes f;
  ASSERT_TRUE(f.app.HandleRemoteInput(R"({"type":"clipboard","text":"merhaba \u00e7"})").ok());
  EXPECT_EQ(f.clipboard->text(), "merhaba \xC3\xA7");
  {
    std::lock_guard lock(f.app.clipboardMu);
    EXPECT_EQ(f.app.lastClipboard, "merhaba \xC3\xA7");
  }
  EXPECT_TRUE(f.input->events().empty());  // nothing is injected
}

// The text is remembered whether or not the write succeeds, so lastClipboard may differ from what
// the clipboard really holds.
TEST(HandleRemoteInput, FailedClipboardWriteIsReturnedWithTextRemembered) {
  AppWithFakes f;
  f.clipboard->failWritesWith("clipboard busy");
  EXPECT_EQ(f.app.HandleRemoteInput(R"({"type":"clipboard","text":"x"})").error(),
            "clipboard busy");
  // Taken only after the call has returned, and declared after f, so it is released before the app
  // that owns the mutex is destroyed.
  std::lock_guard lock(f.app.clipboardMu);
  EXPECT_EQ(f.app.lastClipboard, "x");
}

TEST(HandleRemoteInput, WithoutPlatformLayersEveryKindFailsCleanly) {
  // An empty Platform has no layers at all. The error names the layer that the kind of message
  // needed.
  App app(LaunchConfig{}, Platform{});
  EXPECT_EQ(app.HandleRemoteInput(R"({"type":"move"})").error(), "display bounds unavailable");
  EXPECT_EQ(app.HandleRemoteInput(R"({"type":"clipboard","text":"a"})").error(),
            "clipboard unavailable");
  EXPECT_FALSE(app.getClipboardText().ok());
}

TEST(HandleRemoteInput, WidgetWithoutControlSocketDoesNotForward) {
  LaunchConfig config;
  config.widget = true;
  AppWithFakes f(config);
  // The key has to fail, because a successful injection would give no reason to look for a
  // fallback. The layer's error must then reach the caller unchanged.
  f.input->failKeysWith("no keycode");
  testing::LogCapture log;
  EXPECT_EQ(f.app.HandleRemoteInput(R"({"type":"keyDown","code":"KeyA"})").error(), "no keycode");
  EXPECT_EQ(log.text().find("service fallback"), std::string::npos);
}

}  // namespace
}  // namespace parlune
