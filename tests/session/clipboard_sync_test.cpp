/*
 * Checks the thread that polls the host clipboard and sends changes to the viewer over a data
 * channel, and the opposite path that puts the viewer's text or pictures on the host clipboard.
 * Both paths meet in the App, whose last exchanged text, guarded by clipboardMu, tells a new host
 * copy from one the viewer already has. The tests change a fake clipboard, let the watch tick, and
 * compare the messages on a fake channel; long texts and pictures are joined again from their
 * parts first.
 */
#include "session/clipboard_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app.h"
#include "core/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_data_channel.h"
#include "session/clipboard_transfer.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;

// Short, so that the tests can wait for several checks of the clipboard; severalTicks() sleeps 80
// ms, eight intervals.
constexpr auto kTick = 10ms;

// Waits (bounded) until the condition holds.
bool eventually(const std::function<bool()>& condition) {
  return testing::eventually(condition, 2500ms, 5ms);
}

// Lets several ticks pass.
void severalTicks() {
  std::this_thread::sleep_for(kTick * 8);
}

// Holds the fakes shared by the App, the watch and the test. Each test creates its App before the
// watch, so the watch handle is destroyed first.
struct WatchFixture : ::testing::Test {
  App makeApp() {
    Platform p;
    p.clipboard = clipboard;
    // The App is built directly in the caller's variable, so it is neither copied nor moved.
    return App(LaunchConfig{}, p);
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& m : channel->messages()) out.push_back(m.data);
    return out;
  }
  std::shared_ptr<FakeClipboardLayer> clipboard = std::make_shared<FakeClipboardLayer>();
  std::shared_ptr<FakeDataChannel> channel = std::make_shared<FakeDataChannel>();
};

TEST_F(WatchFixture, SendsAHostTextOnceAndEachChangeAfterIt) {
  App app = makeApp();
  // Copied before the watch starts: text already on the clipboard counts as new and must be sent
  // too.
  clipboard->copyFromOtherProgram("first");
  auto watch = startClipboardWatch(app, channel, kTick);
  ASSERT_TRUE(eventually([&] { return sent().size() == 1; }));
  severalTicks();
  EXPECT_EQ(sent(), (std::vector<std::string>{"clipboard:first"}));

  // An image copied on the host: no text, which differs from the last text.
  clipboard->copyFromOtherProgram("");
  ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
  EXPECT_EQ(sent().back(), "clipboard:");
  // The watch is still running and can use this field, so the lock is needed even for reading.
  std::lock_guard lock(app.clipboardMu);
  EXPECT_EQ(app.lastClipboard, "");
}

TEST_F(WatchFixture, NeverEchoesTextFromTheViewer) {
  App app = makeApp();
  auto watch = startClipboardWatch(app, channel, kTick);
  // The two JSON escapes are a surrogate pair for one character, so the text also has to survive
  // decoding without looking different when it is read back.
  ASSERT_TRUE(
      app.HandleRemoteInput(R"({"type":"clipboard","text":"from viewer \ud83d\ude00"})").ok());
  severalTicks();
  EXPECT_TRUE(sent().empty());
  EXPECT_GT(clipboard->reads(), 2);  // it did look
}

TEST_F(WatchFixture, AFailedWriteIsSentBackSoTheViewerSeesTheHostText) {
  App app = makeApp();
  clipboard->copyFromOtherProgram("host text");
  {
    std::lock_guard lock(app.clipboardMu);
    app.lastClipboard = "host text";  // already exchanged
  }
  clipboard->failWritesWith("clipboard busy");
  // The host text was marked as exchanged, so the watch would normally stay silent. It is sent
  // because the refused viewer text no longer matches what the clipboard holds.
  EXPECT_FALSE(app.HandleRemoteInput(R"({"type":"clipboard","text":"viewer text"})").ok());
  auto watch = startClipboardWatch(app, channel, kTick);
  ASSERT_TRUE(eventually([&] { return !sent().empty(); }));
  EXPECT_EQ(sent().front(), "clipboard:host text");
}

TEST_F(WatchFixture, ReadErrorsWaitForTheNextTick) {
  App app = makeApp();
  clipboard->copyFromOtherProgram("later");
  clipboard->failReadsWith("held by another program");
  auto watch = startClipboardWatch(app, channel, kTick);
  severalTicks();
  EXPECT_TRUE(sent().empty());
  // The failed reads must not have marked anything as exchanged, or "later" would never be sent
  // once reading works.
  clipboard->failReadsWith("");
  ASSERT_TRUE(eventually([&] { return sent().size() == 1; }));
  EXPECT_EQ(sent().front(), "clipboard:later");
}

TEST_F(WatchFixture, SendErrorsAreIgnoredAndTheTextNotResent) {
  App app = makeApp();
  clipboard->copyFromOtherProgram("lost");
  channel->failSendsWith("channel full");
  auto watch = startClipboardWatch(app, channel, kTick);
  // Sending keeps failing until two reads have happened, so the attempt to send falls within the
  // failing period.
  ASSERT_TRUE(eventually([&] { return clipboard->reads() >= 2; }));
  channel->failSendsWith("");
  severalTicks();
  EXPECT_TRUE(sent().empty());
  std::lock_guard lock(app.clipboardMu);
  EXPECT_EQ(app.lastClipboard, "lost");
}

TEST_F(WatchFixture, EndsAtTheFirstTickWithTheChannelClosed) {
  App app = makeApp();
  auto watch = startClipboardWatch(app, channel, kTick);
  ASSERT_TRUE(eventually([&] { return clipboard->reads() >= 1; }));
  channel->setOpen(false);
  // Lets a check that was already under way finish before the reads are counted; from then on the
  // number must stay the same.
  severalTicks();
  const int readsAfterClose = clipboard->reads();
  clipboard->copyFromOtherProgram("too late");
  severalTicks();
  EXPECT_EQ(clipboard->reads(), readsAfterClose);
  EXPECT_TRUE(sent().empty());
  watch.join();  // returns at once: the thread has ended by itself
}

// A copy too long for one message arrives whole in parts; one over the limit goes nowhere,
// with a line in the log instead of silence.
TEST_F(WatchFixture, ALargeHostTextGoesInPartsAndOneOverTheLimitOnlyToTheLog) {
  // The settings are shared by the whole process, so the old values are kept and put back at the
  // end, after the watch has been joined.
  const Settings saved = settings();
  mutableSettings().clipboardMaxBytes = 300'000;
  std::string large;
  // The running number makes each line different, so swapped or missing parts would show. The
  // Turkish letters take two bytes each in UTF-8, so a cut may fall inside a character.
  for (int i = 0; large.size() < 200'000; ++i) large += "kopya " + std::to_string(i) + " ğüş\n";
  App app = makeApp();
  clipboard->copyFromOtherProgram(large);
  testing::LogCapture log;
  auto watch = startClipboardWatch(app, channel, kTick);
  // Division rounded up: with a part size of 10, for example, 21 bytes would need (21 + 9) / 10 =
  // 3 parts.
  const std::size_t parts = (large.size() + kClipboardPartBytes - 1) / kClipboardPartBytes;
  ASSERT_TRUE(eventually([&] { return sent().size() == parts; })) << sent().size();
  ClipboardPartReader reader(300'000);
  std::optional<ClipboardContent> whole;
  for (const std::string& message : sent()) {
    ASSERT_TRUE(message.starts_with(kClipboardPartPrefix)) << message.substr(0, 40);
    auto outcome = reader.accept(std::string_view(message).substr(kClipboardPartPrefix.size()));
    if (outcome.complete) whole = outcome.complete;
  }
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes, large);

  // One byte over the limit. Both sizes print as 292 KB because 300,001 and 300,000 divided by
  // 1024 are each cut to 292.
  clipboard->copyFromOtherProgram(std::string(300'001, 'b'));
  ASSERT_TRUE(eventually([&] {
    return log.text().find(
               "[Clipboard] Pano icerigi cok buyuk, gonderilmedi: 292 KB (sinir 292 KB)") !=
           std::string::npos;
  })) << log.text();
  // The watch is stopped before the final count, so no late message can be missed.
  watch.request_stop();
  watch.join();
  EXPECT_EQ(sent().size(), parts);
  mutableSettings() = saved;
}

// Pictures go in parts whatever their size, once per copy; the viewer's picture lands on
// the clipboard and is not sent back.
TEST_F(WatchFixture, APictureGoesOnceInPartsAndTheViewersIsNotEchoed) {
  std::string png(kPngSignature);
  // Steps of 7 pass through all 256 byte values, zero included, so a picture treated as text would
  // come back damaged.
  for (int i = 0; i < 30'000; ++i) png += static_cast<char>(i * 7);
  App app = makeApp();
  clipboard->copyPngFromOtherProgram(png);
  auto watch = startClipboardWatch(app, channel, kTick);
  // Joins all messages from the beginning with a new reader on each call, so a picture whose parts
  // are still arriving is not counted yet.
  const auto received = [&] {
    ClipboardPartReader reader(1024 * 1024);
    std::vector<ClipboardContent> contents;
    for (const std::string& message : sent()) {
      if (!message.starts_with(kClipboardPartPrefix)) continue;
      auto outcome = reader.accept(std::string_view(message).substr(kClipboardPartPrefix.size()));
      if (outcome.complete) contents.push_back(*outcome.complete);
    }
    return contents;
  };
  ASSERT_TRUE(eventually([&] { return received().size() == 1; }));
  severalTicks();
  ASSERT_EQ(received().size(), 1u) << "a picture that stays on the clipboard is sent once";
  EXPECT_EQ(received()[0].type, kClipboardPngType);
  EXPECT_EQ(received()[0].bytes, png);

  // Counts raw messages rather than whole pictures, so even a single part sent back would be
  // noticed.
  const std::size_t before = sent().size();
  std::string viewers(kPngSignature);
  viewers += "from the viewer";
  ASSERT_TRUE(app.takeViewerClipboard({std::string(kClipboardPngType), viewers}).ok());
  EXPECT_EQ(clipboard->png(), viewers);
  severalTicks();
  EXPECT_EQ(sent().size(), before);
  // A type other than those the clipboard exchange accepts must be refused with an error.
  EXPECT_FALSE(app.takeViewerClipboard({"application/x-sh", "echo"}).ok());
}

TEST_F(WatchFixture, FirstCheckComesOneIntervalAfterTheStart) {
  App app = makeApp();
  clipboard->copyFromOtherProgram("text");
  // With a 10 s interval, the join below returns quickly only if the stop request interrupts the
  // wait.
  auto watch = startClipboardWatch(app, channel, 10s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clipboard->reads(), 0);
  watch.request_stop();  // stopping does not wait for the interval
  watch.join();
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace parlune
