// The X clipboard layer against xclip, an independent program on the same X server:
// what we copy, xclip pastes, and what xclip copies, we read.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app.h"
#include "platform/clipboard.h"
#include "platform/fake/fake_data_channel.h"
#include "session/clipboard_sync.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScopedDisplay;
using testing::TempDir;
using testing::XvfbServer;

const std::string kEmoji = "merhaba d\xC3\xBCnya \xF0\x9F\x98\x80 \xF0\x9F\x87\xB9\xF0\x9F\x87\xB7";

ProcessResult paste(const std::string& target = "UTF8_STRING") {
  return runProcess({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

// xclip keeps serving its text in the background until another program copies or the
// X server ends; its output goes nowhere, so runProcess returns once it has forked.
void copyWithXclip(const TempDir& dir, const std::string& content,
                   const std::string& target = "UTF8_STRING") {
  testing::writeFile(dir.file("copied"), content);
  auto result =
      runProcess({"sh", "-c", "exec xclip -i -selection clipboard -t \"$0\" \"$1\" >/dev/null 2>&1",
                  target, dir.file("copied")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
}

bool eventually(const std::function<bool()>& condition) {
  return testing::eventually(condition, 2s, 10ms);
}

struct ClipboardX11 : ::testing::Test {
  ClipboardX11() : x(640, 480), scoped(x.name()), clipboard(CreateClipboardLayer()) {}
  // Reads until the text xclip copied is the one served (xclip forks before it owns).
  Result<std::string> readExpecting(const std::string& wanted) {
    Result<std::string> got = Error("not read");
    eventually([&] {
      got = clipboard->getText();
      return got.ok() && got.value() == wanted;
    });
    return got;
  }

  XvfbServer x;
  ScopedDisplay scoped;
  TempDir dir;
  std::unique_ptr<ClipboardLayer> clipboard;
};

TEST_F(ClipboardX11, EmptyClipboardReadsAsEmptyText) {
  auto text = clipboard->getText();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "");
}

TEST_F(ClipboardX11, OurTextIsPastedByAnotherProgram) {
  ASSERT_TRUE(clipboard->setText(kEmoji).ok());
  auto pasted = paste();
  ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
  EXPECT_EQ(pasted.out, kEmoji);
  // Readers that ask for TEXT get UTF-8 too; those that ask for STRING get Latin-1.
  EXPECT_EQ(paste("TEXT").out, kEmoji);
  EXPECT_EQ(paste("STRING").out, "merhaba d\xFCnya ? ??");
  auto targets = paste("TARGETS");
  for (const char* target : {"UTF8_STRING", "STRING", "TEXT", "TARGETS"}) {
    EXPECT_NE(targets.out.find(target), std::string::npos) << targets.out;
  }
  // Our own read of our own text needs no round trip and gives the same.
  EXPECT_EQ(clipboard->getText().value(), kEmoji);
}

TEST_F(ClipboardX11, AnotherProgramsTextIsRead) {
  copyWithXclip(dir, kEmoji);
  auto text = readExpecting(kEmoji);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), kEmoji);
}

TEST_F(ClipboardX11, Latin1OnlyOwnerIsReadAsUTF8) {
  copyWithXclip(dir, "a\xE7\xFC", "STRING");
  auto text = readExpecting("a\xC3\xA7\xC3\xBC");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "a\xC3\xA7\xC3\xBC");
}

TEST_F(ClipboardX11, ImageOnlyClipboardReadsAsEmptyText) {
  ASSERT_TRUE(clipboard->setText("old text").ok());
  copyWithXclip(dir, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png");
  auto text = readExpecting("");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "");
}

TEST_F(ClipboardX11, InvalidUTF8BecomesReplacementCharacterBothWays) {
  ASSERT_TRUE(clipboard
                  ->setText("a\xFF"
                            "b\xC3")
                  .ok());
  EXPECT_EQ(paste().out,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  copyWithXclip(dir,
                "c\xC0\xAF"
                "d");
  auto text = readExpecting(
      "c\xEF\xBF\xBD\xEF\xBF\xBD"
      "d");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(),
            "c\xEF\xBF\xBD\xEF\xBF\xBD"
            "d");
}

TEST_F(ClipboardX11, TenMegabyteTextsTravelInPiecesBothWays) {
  std::string big;
  big.reserve(10 * 1024 * 1024);
  for (int i = 0; big.size() < 10 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  // From the viewer, as an input message: taken without holding up the session.
  Platform platform;
  platform.clipboard = std::shared_ptr<ClipboardLayer>(CreateClipboardLayer());
  App app(LaunchConfig{}, platform);
  ASSERT_TRUE(app.HandleRemoteInput(Json{{"type", "clipboard"}, {"text", big}}.dump()).ok());
  auto pasted = paste();
  ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
  EXPECT_EQ(pasted.out.size(), big.size());
  EXPECT_TRUE(pasted.out == big);

  copyWithXclip(dir, big + "end");
  auto text = readExpecting(big + "end");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value().size(), big.size() + 3);
}

TEST_F(ClipboardX11, CopyingElsewhereEndsOurOwnership) {
  ASSERT_TRUE(clipboard->setText("ours").ok());
  copyWithXclip(dir, "theirs");
  auto text = readExpecting("theirs");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "theirs");
  ASSERT_TRUE(clipboard->setText("ours again").ok());
  EXPECT_EQ(paste().out, "ours again");
}

TEST_F(ClipboardX11, WatchSendsHostTextOnceAndNeverEchoesTheViewers) {
  Platform platform;
  platform.clipboard = std::shared_ptr<ClipboardLayer>(std::move(clipboard));
  App app(LaunchConfig{}, platform);
  auto channel = std::make_shared<FakeDataChannel>();
  const auto sent = [&] {
    std::vector<std::string> out;
    for (const auto& m : channel->messages()) out.push_back(m.data);
    return out;
  };
  auto watch = startClipboardWatch(app, channel, 20ms);

  ASSERT_TRUE(
      app.HandleRemoteInput(R"({"type":"clipboard","text":"from the viewer \ud83d\ude00"})").ok());
  EXPECT_EQ(paste().out, "from the viewer \xF0\x9F\x98\x80");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sent().empty());

  copyWithXclip(dir, "copied on the host \xF0\x9F\x98\x80");
  ASSERT_TRUE(eventually([&] { return !sent().empty(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sent(), (std::vector<std::string>{"clipboard:copied on the host \xF0\x9F\x98\x80"}));
}

TEST(ClipboardX11Server, LostServerIsAnErrorAndANewServerIsUsed) {
  auto clipboard = CreateClipboardLayer();
  {
    XvfbServer first(320, 240);
    ScopedDisplay scoped(first.name());
    ASSERT_TRUE(clipboard->setText("before").ok());
  }
  EXPECT_FALSE(clipboard->getText().ok());  // the process goes on
  XvfbServer second(320, 240);
  ScopedDisplay scoped(second.name());
  ASSERT_TRUE(clipboard->setText("after").ok());
  EXPECT_EQ(paste().out, "after");
}

TEST(ClipboardX11Server, NoServerIsAnError) {
  testing::ScopedEnv noDisplay("DISPLAY", std::string(":986"));
  auto clipboard = CreateClipboardLayer();
  EXPECT_EQ(clipboard->getText().error(), "X display unavailable");
  EXPECT_EQ(clipboard->setText("x").error(), "X display unavailable");
}

}  // namespace
}  // namespace parlune
