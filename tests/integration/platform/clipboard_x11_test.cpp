// The X clipboard layer against xclip, an independent program on the same X server:
// what we copy, xclip pastes, and what xclip copies, we read. Texts and PNG pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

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

// ---- real PNG files, made here: stored (uncompressed) deflate blocks need no library ----

void appendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void appendChunk(std::string& png, std::string_view type, std::string_view data) {
  appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + std::string(data);
  png += typed;
  appendBigEndian(png, crc32(typed));
}

std::string zlibStored(std::string_view raw) {
  std::string out = "x";
  constexpr std::size_t kBlock = 65535;
  for (std::size_t at = 0; at == 0 || at < raw.size(); at += kBlock) {
    const std::size_t length = std::min(kBlock, raw.size() - at);
    out += static_cast<char>(at + length >= raw.size() ? 1 : 0);  // last block?
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out.append(raw.substr(at, length));
  }
  appendBigEndian(out, adler32(raw));
  return out;
}

// An RGB picture with a pattern varied by `seed`, so two pictures of a size differ.
std::string makePng(std::uint32_t width, std::uint32_t height, int seed = 0) {
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(height) * (1 + 3 * width));
  for (std::uint32_t y = 0; y < height; ++y) {
    pixels += '\0';  // no filter
    for (std::uint32_t x = 0; x < 3 * width; ++x) {
      pixels += static_cast<char>((x * 7 + y * 13 + seed * 31) & 0xFF);
    }
  }
  std::string header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
  std::string png(kPngSignature);
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", zlibStored(pixels));
  appendChunk(png, "IEND", "");
  return png;
}

// Megabytes of bytes compared without printing them all when they differ.
void expectSameBytes(const std::string& got, const std::string& wanted) {
  ASSERT_EQ(got.size(), wanted.size());
  const auto difference = std::mismatch(got.begin(), got.end(), wanted.begin());
  EXPECT_TRUE(difference.first == got.end())
      << "first difference at byte " << (difference.first - got.begin());
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ClipboardX11 : ::testing::Test {
  ClipboardX11() : x(640, 480), scoped(x.name()), clipboard(CreateClipboardLayer()) {}
  // Reads until the contents xclip copied are the ones served (xclip forks before it owns).
  template <typename T>
  Result<T> readUntil(Result<T> (ClipboardLayer::*read)(), const T& wanted) {
    Result<T> got = Error("not read");
    eventually([&] {
      got = (clipboard.get()->*read)();
      return got.ok() && got.value() == wanted;
    });
    return got;
  }
  Result<std::string> readExpecting(const std::string& wanted) {
    return readUntil(&ClipboardLayer::getText, wanted);
  }
  Result<std::optional<std::string>> readPngExpecting(const std::optional<std::string>& wanted) {
    return readUntil(&ClipboardLayer::getPng, wanted);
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

TEST_F(ClipboardX11, PngsTravelBothWaysWholeAndInPieces) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
  };
  // 1024 x 1707 RGB is a little over 5 MB: far above one X request, so INCR both ways.
  for (const Case& c : {Case{"small", 16, 16}, Case{"5 MB", 1024, 1707}}) {
    SCOPED_TRACE(c.name);
    const std::string ours = makePng(c.width, c.height, 1);
    const std::string theirs = makePng(c.width, c.height, 2);

    ASSERT_TRUE(clipboard->setPng(ours).ok());
    auto pasted = paste("image/png");
    ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
    expectSameBytes(pasted.out, ours);

    copyWithXclip(dir, theirs, "image/png");
    auto read = readPngExpecting(theirs);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read.value().has_value());
    expectSameBytes(*read.value(), theirs);
  }
}

// Others must find exactly one form: a picture never offered as text, a text never as a
// picture, and each copy of ours withdrawing the other form.
TEST_F(ClipboardX11, OurClipboardIsOfferedInTheFormLastCopiedOnly) {
  const std::string picture = makePng(8, 8);
  struct Step {
    const char* name;
    std::function<Status()> copy;
    std::vector<std::string> targets;
    std::string pastedText;
    std::string pastedPng;
  };
  const std::vector<std::string> textTargets = {"TARGETS", "UTF8_STRING",
                                                "text/plain;charset=utf-8", "STRING", "TEXT"};
  const Step steps[] = {
      {"text", [&] { return clipboard->setText("words"); }, textTargets, "words", ""},
      {"picture",
       [&] { return clipboard->setPng(picture); },
       {"TARGETS", "image/png"},
       "",
       picture},
      {"text again", [&] { return clipboard->setText("more words"); }, textTargets, "more words",
       ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.copy().ok());
    EXPECT_EQ(linesOf(paste("TARGETS").out), step.targets);
    EXPECT_EQ(paste().out, step.pastedText);
    expectSameBytes(paste("image/png").out, step.pastedPng);
  }
}

// Whoever copied, and whatever they copied, we read the one form it holds and find the
// other empty.
TEST_F(ClipboardX11, EachCopyReplacesWhatTheClipboardHeld) {
  const std::string ourPicture = makePng(4, 4, 1);
  const std::string theirPicture = makePng(4, 4, 2);
  struct Step {
    const char* name;
    std::function<void()> copy;
    std::string text;
    std::optional<std::string> png;
  };
  const auto ours = [](std::function<Status()> copy) {
    return [copy] { ASSERT_TRUE(copy().ok()); };
  };
  const auto theirs = [this](std::string content, std::string target) {
    return [this, content, target] { copyWithXclip(dir, content, target); };
  };
  const Step steps[] = {
      {"nothing copied", [] {}, "", std::nullopt},
      {"our text", ours([&] { return clipboard->setText("ours"); }), "ours", std::nullopt},
      {"our picture", ours([&] { return clipboard->setPng(ourPicture); }), "", ourPicture},
      {"their text", theirs("theirs", "UTF8_STRING"), "theirs", std::nullopt},
      {"their picture", theirs(theirPicture, "image/png"), "", theirPicture},
      {"their picture in another format", theirs("\xFF\xD8\xFF\xE0 not png", "image/jpeg"), "",
       std::nullopt},
      {"our text after theirs", ours([&] { return clipboard->setText("ours again"); }),
       "ours again", std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.copy();
    Result<std::string> text = Error("not read");
    Result<std::optional<std::string>> png = Error("not read");
    eventually([&] {
      text = clipboard->getText();
      png = clipboard->getPng();
      return text.ok() && png.ok() && text.value() == step.text && png.value() == step.png;
    });
    ASSERT_TRUE(text.ok()) << text.error();
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(text.value(), step.text);
    EXPECT_EQ(png.value(), step.png);
  }
}

TEST_F(ClipboardX11, NonPngBytesAreRefusedAndTheClipboardKept) {
  const std::string picture = makePng(4, 4);
  const std::string refused[] = {
      "",
      "plain words",
      std::string("GIF89a\x01\x00\x01\x00", 10),
      std::string(kPngSignature.substr(0, 7)),
      // A PNG whose line ends went through a text-mode copy: the signature exists to
      // catch exactly this.
      "\x89PNG\n\x1a\n" + picture.substr(kPngSignature.size()),
  };
  ASSERT_TRUE(clipboard->setText("kept").ok());
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, 12)));
    EXPECT_EQ(clipboard->setPng(bytes).error(), "not a PNG picture");
    EXPECT_EQ(paste().out, "kept");
    EXPECT_EQ(clipboard->getPng().value(), std::nullopt);
  }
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
  EXPECT_EQ(clipboard->getPng().error(), "X display unavailable");
  EXPECT_EQ(clipboard->setPng(makePng(1, 1)).error(), "X display unavailable");
  // Bytes that are no picture are refused as such, display or not.
  EXPECT_EQ(clipboard->setPng("x").error(), "not a PNG picture");
}

}  // namespace
}  // namespace parlune
