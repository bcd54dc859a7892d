/*
 * Checks how text messages from the viewer turn into calls on the host, and which answers go back.
 * Each message goes to dispatchServiceMessage with a fake channel and a set of ControlActions; in
 * most tests a Recorder supplies the actions and writes each command down as a short string. The
 * tests then compare the recorded calls, the messages on the channel and, where it matters, the
 * log. Prefixes come from global settings, so the test that changes them has to put them back.
 * Number parsing and the host's own message builders are tested apart from the dispatch.
 */
#include "session/datachannel_protocol.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/fake/fake_data_channel.h"
#include "support/log_capture.h"

namespace parlune {
namespace {

// An expected nullopt means no number was found, which differs from a zero that was read.
struct NumberCase {
  const char* text;
  std::optional<int> expected;
};

class ReadLeadingInteger : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadLeadingInteger, Reads) {
  EXPECT_EQ(readLeadingInteger(GetParam().text), GetParam().expected) << GetParam().text;
}

// Spaces and tabs before the number are skipped, a newline is not, and reading stops at the first
// character that is no digit: "1.5" gives 1. A sign needs a digit right after it. Values beyond
// int give nullopt instead of wrapping or clamping. The lowest int is written as -2147483647 - 1
// because 2147483648 on its own does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLeadingInteger,
    ::testing::Values(NumberCase{"720", 720}, NumberCase{" 720", 720}, NumberCase{"  \t480", 480},
                      NumberCase{"720abc", 720}, NumberCase{"720 1080", 720}, NumberCase{"-1", -1},
                      NumberCase{"+5", 5}, NumberCase{"007", 7}, NumberCase{"0", 0},
                      NumberCase{"abc", std::nullopt}, NumberCase{"", std::nullopt},
                      NumberCase{" ", std::nullopt}, NumberCase{"-", std::nullopt},
                      NumberCase{"- 5", std::nullopt}, NumberCase{"\n720", std::nullopt},
                      NumberCase{"1.5", 1}, NumberCase{"2147483647", 2147483647},
                      NumberCase{"-2147483648", -2147483647 - 1},
                      NumberCase{"2147483648", std::nullopt},
                      NumberCase{"99999999999999999999999", std::nullopt}));

// Records what the viewer's commands did.
struct Recorder {
  std::vector<std::string> calls;
  // The stored quality of 75 must come back when a command changes the frame rate alone.
  ScreenConfig stored{24, 75};
  // Left at their defaults these report success. A test sets an Error to follow the failure path.
  Status inputResult;
  Status passwordResult;

  // The lambdas hold a pointer to this Recorder, so it must outlive the actions made here. Reading
  // the stored config or the display info is not recorded, so calls lists just the commands that
  // act.
  ControlActions actions() {
    ControlActions a;
    a.handleInput = [this](const std::string& json) {
      calls.push_back("input " + json);
      return inputResult;
    };
    a.setTargetHeight = [this](int h) { calls.push_back("height " + std::to_string(h)); };
    a.screenConfig = [this] { return stored; };
    a.setScreenConfig = [this](int fps, int quality) {
      calls.push_back("config " + std::to_string(fps) + "/" + std::to_string(quality));
    };
    a.setBitDepth = [this](int d) { calls.push_back("bits " + std::to_string(d)); };
    a.setDisplayIndex = [this](int i) { calls.push_back("display " + std::to_string(i)); };
    // Fixed values, so that the meta answer can be compared as exact text.
    a.displayInfo = [] { return Json{{"width", 1280}, {"height", 1024}, {"displayCount", 2}}; };
    a.startAudio = [this] { calls.push_back("audio on"); };
    a.stopAudio = [this] { calls.push_back("audio off"); };
    a.saveServicePassword = [this](const std::string& p) {
      // The brackets make an empty password visible as "password []".
      calls.push_back("password [" + p + "]");
      return passwordResult;
    };
    return a;
  }
};

// Both lists are compared in full, so an empty one states that nothing was called or nothing was
// sent.
struct DispatchCase {
  const char* name;
  const char* message;
  std::vector<std::string> calls;
  std::vector<std::string> sent;
};

class DispatchServiceMessage : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchServiceMessage, ActsAsTheCommandSays) {
  Recorder recorder;
  FakeDataChannel channel;
  dispatchServiceMessage(GetParam().message, channel, recorder.actions());
  EXPECT_EQ(recorder.calls, GetParam().calls);
  std::vector<std::string> sent;
  for (const auto& m : channel.messages()) {
    // Answers go out as text messages, not binary ones.
    EXPECT_FALSE(m.binary);
    sent.push_back(m.data);
  }
  EXPECT_EQ(sent, GetParam().sent);
}

// Numbers follow the rules of readLeadingInteger: "quality:720px" gives 720 and "quality:high"
// does nothing. "fps:30" is joined with the stored quality into 30/75, and -4 is passed on without
// clamping. The audio commands must match exactly, so a trailing space makes them unknown. A
// password is everything after the first colon, so "s3cret:x" keeps its own colon.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchServiceMessage,
    ::testing::Values(
        DispatchCase{"Input", R"(input:{"type":"move"})", {R"(input {"type":"move"})"}, {}},
        DispatchCase{"QualityWithSpace", "quality: 720", {"height 720"}, {}},
        DispatchCase{"QualityWithLetters", "quality:720px", {"height 720"}, {}},
        DispatchCase{"QualityLettersOnly", "quality:high", {}, {}},
        DispatchCase{"QualityZero", "quality:0", {"height 0"}, {}},
        DispatchCase{"FPSKeepsStoredQuality", "fps:30", {"config 30/75"}, {}},
        DispatchCase{"FPSOutOfRangeStoredAsIs", "fps:-4", {"config -4/75"}, {}},
        DispatchCase{"Bits", "bits:16", {"bits 16"}, {}},
        DispatchCase{"DisplayAnswersWithMeta",
                     "display:1",
                     {"display 1"},
                     {R"(meta:{"width":1280,"height":1024,"displayCount":2})"}},
        DispatchCase{"DisplayWithoutNumber", "display:", {}, {}},
        DispatchCase{"AudioOn", "audio:on", {"audio on"}, {}},
        DispatchCase{"AudioOff", "audio:off", {"audio off"}, {}},
        DispatchCase{"AudioOnWithSpaceIgnored", "audio:on ", {}, {}},
        DispatchCase{
            "SetPassword", "set-password:s3cret:x", {"password [s3cret:x]"}, {"set-password:ok"}},
        DispatchCase{
            "EmptyPasswordRemovesIt", "set-password:", {"password []"}, {"set-password:ok"}},
        DispatchCase{"Unknown", "hello", {}, {}},
        DispatchCase{"PrefixWithoutColon", "quality720", {}, {}},
        DispatchCase{"Empty", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchServiceMessageLogs, InputErrorIsLoggedAndTheNextMessageHandled) {
  Recorder recorder;
  recorder.inputResult = Error("unsupported input type: paste");
  FakeDataChannel channel;
  testing::LogCapture log;
  dispatchServiceMessage(R"(input:{"type":"paste"})", channel, recorder.actions());
  EXPECT_NE(log.text().find("[Service] input error: unsupported input type: paste\n"),
            std::string::npos)
      << log.text();
  dispatchServiceMessage("quality:360", channel, recorder.actions());
  // The failed input was recorded too, so the last entry is the one that shows the next message
  // got through.
  EXPECT_EQ(recorder.calls.back(), "height 360");
}

TEST(DispatchServiceMessageLogs, PasswordOutcomeIsLoggedAndAnswered) {
  Recorder recorder;
  FakeDataChannel channel;
  {
    testing::LogCapture log;
    dispatchServiceMessage("set-password:Zq9-first", channel, recorder.actions());
    EXPECT_NE(log.text().find("[Service] password updated remotely via DataChannel\n"),
              std::string::npos);
    EXPECT_EQ(log.text().find("Zq9-first"), std::string::npos);  // never logged
  }
  recorder.passwordResult = Error("permission denied");
  testing::LogCapture log;
  dispatchServiceMessage("set-password:Zq9-other", channel, recorder.actions());
  EXPECT_NE(log.text().find("[Service] set password error: permission denied\n"),
            std::string::npos);
  EXPECT_EQ(log.text().find("Zq9-other"), std::string::npos);
  // Both answers are on the same channel in the order sent. The viewer learns that the change
  // failed, while the reason, "permission denied", appears in the log alone.
  ASSERT_EQ(channel.messages().size(), 2u);
  EXPECT_EQ(channel.messages()[0].data, "set-password:ok");
  EXPECT_EQ(channel.messages()[1].data, "set-password:error");
}

TEST(DispatchServiceMessageSettings, UsesTheConfiguredInputPrefix) {
  // A full copy of the global settings, since the dispatch reads its prefixes from there.
  Settings saved = settings();
  mutableSettings().inputPrefix = "in>";
  mutableSettings().metaPrefix = "m>";
  Recorder recorder;
  FakeDataChannel channel;
  dispatchServiceMessage(R"(in>{"type":"move"})", channel, recorder.actions());
  // The default prefix is no longer known once another is configured, so this message leaves no
  // call behind.
  dispatchServiceMessage(R"(input:{"type":"move"})", channel, recorder.actions());
  dispatchServiceMessage("display:0", channel, recorder.actions());
  // Restored before the checks, because a failing ASSERT leaves the test at once and later tests
  // would run with the changed prefixes.
  mutableSettings() = saved;
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{R"(input {"type":"move"})", "display 0"}));
  ASSERT_EQ(channel.messages().size(), 1u);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the configured prefix.
  EXPECT_EQ(channel.messages()[0].data.rfind("m>{", 0), 0u);
}

TEST(DispatchServiceMessageSettings, MissingActionsIgnoreTheirCommands) {
  FakeDataChannel channel;
  for (const char* message : {"input:{}", "quality:1", "fps:1", "bits:1", "display:1", "audio:on",
                              "audio:off", "set-password:x"}) {
    // No action is set. Even display and set-password, which otherwise send an answer, must stay
    // silent and must not fail on the empty action.
    dispatchServiceMessage(message, channel, ControlActions{});
  }
  EXPECT_TRUE(channel.messages().empty());
}

// The viewer's large copy comes in parts: only the whole text reaches the clipboard, and a
// copy over the limit is answered, not dropped in silence.
TEST(DispatchServiceMessageClipboard, PartsReachTheClipboardWholeAndAnOversizedCopyIsAnswered) {
  std::vector<std::string> taken;
  ControlActions actions;
  // The reader lives in the actions because one content takes several dispatch calls, and the
  // parts already received must last from one call to the next.
  actions.clipboardReader = std::make_shared<ClipboardPartReader>(100'000);
  actions.receiveClipboard = [&](const ClipboardContent& content) {
    taken.push_back(content.bytes);
    return Status::success();
  };
  FakeDataChannel channel;
  // The messages go in with their prefix, as from the channel. Taking it off is the dispatcher's
  // work here.
  const auto send = [&](std::uint32_t id, const std::string& text) {
    const ClipboardContent content{std::string(kClipboardTextType), text};
    ClipboardPartWriter writer(id, content);
    while (!writer.done()) dispatchServiceMessage(writer.next(), channel, actions);
  };
  // 70,000 bytes are more than one 64 KiB message can hold, so the text must arrive in parts, yet
  // the clipboard is set once.
  const std::string text(70'000, 'x');
  send(1, text);
  EXPECT_EQ(taken, std::vector<std::string>{text});
  EXPECT_TRUE(channel.messages().empty());

  testing::LogCapture log;
  // One byte over the limit of 100,000, the smallest size that must be refused.
  send(2, std::string(100'001, 'y'));
  EXPECT_EQ(taken.size(), 1u);
  ASSERT_EQ(channel.messages().size(), 1u);
  EXPECT_EQ(channel.messages()[0].data,
            R"(clipboard-refused:{"id":2,"reason":"too-large","size":100001,"limit":100000})");
  EXPECT_NE(log.text().find("[Clipboard] Pano aktarimi birakildi: clipboard content of 100001 "
                            "bytes is over the limit of 100000 bytes"),
            std::string::npos)
      << log.text();

  // The viewer's own refusal of a host copy is read into the log.
  dispatchServiceMessage(
      R"(clipboard-refused:{"id":9,"reason":"too-large","size":9437184,"limit":8388608})", channel,
      actions);
  // 9437184 / 1048576 is 9,0. A refusal from the viewer goes to the log in words.
  EXPECT_NE(
      log.text().find("[Clipboard] Pano içeriği gönderilmedi: 9,0 MB, karşı tarafın sınırı 8,0 MB"),
      std::string::npos)
      << log.text();
}

// Text follows the prefix as it is, with its line break unescaped, and an empty text still gives a
// message. The meta fields keep the order in which they were inserted, width first, which the
// exact comparison relies on.
TEST(HostMessages, CarryTheConfiguredPrefixes) {
  EXPECT_EQ(clipboardMessage("a\nb"), "clipboard:a\nb");
  EXPECT_EQ(clipboardMessage(""), "clipboard:");
  EXPECT_EQ(metaMessage(Json{{"width", 0}, {"height", 0}, {"displayCount", 0}}),
            R"(meta:{"width":0,"height":0,"displayCount":0})");
  EXPECT_EQ(streamStatusMessage(Json{{"type", "no_display"}}), R"(stream:{"type":"no_display"})");
}

}  // namespace
}  // namespace parlune
