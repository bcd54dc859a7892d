/*
 * Covers the path of an encoded frame onto a data channel: a text header, then binary chunks,
 * unless too much is already buffered and the whole frame is held back. Around that it checks the
 * log lines for a lasting hold-up, the rule that picks frame rate and quality from the buffered
 * amount, and the ticker that reports the App's sent counters and resets them. A fake channel
 * records messages and lets a test set the buffered amount or make sends fail. Some tests change
 * process-wide settings and must put them back.
 */
#include "screen/chunked_sender.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "core/launch_config.h"
#include "core/settings.h"
#include "platform/fake/fake_data_channel.h"
#include "screen/screen_test_support.h"

namespace parlune {
namespace {

// Restores the process settings a test changes.
class SettingsGuard {
 public:
  // Create the guard before the first change: it copies the settings here and writes that copy
  // back when the test ends, even after a failed assertion. Otherwise later tests would inherit
  // the changed prefix and chunk size.
  SettingsGuard() : saved_(settings()) {}
  ~SettingsGuard() { mutableSettings() = saved_; }

 private:
  Settings saved_;
};

struct ChunkCase {
  const char* name;
  std::size_t size;
  const char* header;
  std::vector<std::size_t> chunkSizes;
};

class ChunkingTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkingTest, SendsHeaderThenChunks) {
  const ChunkCase& c = GetParam();
  FakeDataChannel channel;
  std::atomic<std::uint32_t> frameId{0};
  std::string frame(c.size, '\0');
  // Neighbouring bytes differ, so a byte lost, repeated or shifted at a chunk border shows when
  // the chunks are joined.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(sendFrameOnDataChannel(channel, frame, frameId, 0).ok());
  auto messages = channel.messages();
  ASSERT_EQ(messages.size(), 1 + c.chunkSizes.size());
  EXPECT_FALSE(messages[0].binary);
  EXPECT_EQ(messages[0].data, c.header);
  std::string joined;
  for (std::size_t i = 0; i < c.chunkSizes.size(); ++i) {
    EXPECT_TRUE(messages[i + 1].binary);
    EXPECT_EQ(messages[i + 1].data.size(), c.chunkSizes[i]);
    joined += messages[i + 1].data;
  }
  EXPECT_EQ(joined, frame);
  // The counter is raised before use, so a start value of 0 gives the first frame id 1, as in the
  // headers of the table.
  EXPECT_EQ(frameId.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChunkingTest,
    ::testing::Values(ChunkCase{"ExactlyOneChunk", 16384, "frame-start:1:16384:1", {16384}},
                      ChunkCase{"OneByteMore", 16385, "frame-start:1:16385:2", {16384, 1}},
                      ChunkCase{
                          "ThreeChunks", 40000, "frame-start:1:40000:3", {16384, 16384, 7232}},
                      ChunkCase{"Small", 10, "frame-start:1:10:1", {10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameSender, UsesConfiguredPrefixAndChunkSize) {
  SettingsGuard guard;
  mutableSettings().frameStartPrefix = "fs/";
  mutableSettings().maxFrameChunkBytes = 4;
  FakeDataChannel channel;
  std::atomic<std::uint32_t> frameId{16};
  ASSERT_TRUE(sendFrameOnDataChannel(channel, "abcdefghij", frameId, 0).ok());
  auto messages = channel.messages();
  ASSERT_EQ(messages.size(), 4u);
  // Ten bytes in chunks of 4 make 4 + 4 + 2, so the header announces 3 chunks, and the id follows
  // 16.
  EXPECT_EQ(messages[0].data, "fs/17:10:3");
  EXPECT_EQ(messages[3].data, "ij");
}

TEST(FrameSender, FrameIdWrapsAfter999999) {
  FakeDataChannel channel;
  std::atomic<std::uint32_t> frameId{999'998};
  ASSERT_TRUE(sendFrameOnDataChannel(channel, "x", frameId, 0).ok());
  ASSERT_TRUE(sendFrameOnDataChannel(channel, "y", frameId, 0).ok());
  ASSERT_TRUE(sendFrameOnDataChannel(channel, "z", frameId, 0).ok());
  auto messages = channel.messages();
  // Each one-byte frame gives two messages, a header and a chunk, so the headers are at 0, 2 and
  // 4.
  EXPECT_EQ(messages[0].data, "frame-start:999999:1:1");
  EXPECT_EQ(messages[2].data, "frame-start:0:1:1");
  EXPECT_EQ(messages[4].data, "frame-start:1:1:1");
}

struct PressureCase {
  const char* name;
  int targetHeight;
  std::uint64_t buffered;
  bool sent;
};

class BackPressureTest : public ::testing::TestWithParam<PressureCase> {};

TEST_P(BackPressureTest, SkipsWholeFramesAboveTheThreshold) {
  const PressureCase& c = GetParam();
  FakeDataChannel channel;
  channel.setBufferedAmount(c.buffered);
  std::atomic<std::uint32_t> frameId{0};
  auto outcome = sendFrameOnDataChannel(channel, std::string(100, 'a'), frameId, c.targetHeight);
  // Holding a frame back is a normal outcome, not an error, so the result is ok in both cases.
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value() == FrameOutcome::sent, c.sent);
  EXPECT_EQ(!channel.messages().empty(), c.sent);
  EXPECT_EQ(frameId.load(), c.sent ? 1u : 0u) << "a skipped frame takes no id";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackPressureTest,
    ::testing::Values(PressureCase{"Low360Skipped", 360, 40'000, false},
                      PressureCase{"Mid480Sent", 480, 40'000, true},
                      PressureCase{"Low360AtLimitSent", 360, 32'768, true},
                      PressureCase{"Low360AboveLimitSkipped", 360, 32'769, false},
                      PressureCase{"Height1IsLow", 1, 32'769, false},
                      PressureCase{"FullSizeAtLimitSent", 0, 131'072, true},
                      PressureCase{"FullSizeAboveLimitSkipped", 0, 131'073, false},
                      PressureCase{"NegativeHeightUsesLargeLimit", -5, 40'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A channel that stops draining is reported once it has held frames back for three
// seconds, and once again when frames flow; a short hold-up says nothing.
TEST(HeldBackFrames, ALastingHoldUpIsLoggedOnceAndItsEndOnce) {
  using namespace std::chrono_literals;
  const std::string stalled = "[Screen] Veri kanali dolu, kareler gonderilmiyor:";
  const std::string flowing = "[Screen] Veri kanali yeniden gonderiyor:";
  testing::LogCapture log;
  HeldBackFrames heldBack;
  const auto start = HeldBackFrames::Clock::now();
  // A short hold-up, then a frame goes out.
  heldBack.record(FrameOutcome::heldBack, 200'000, start);
  // 2.9 seconds is just short of the limit, so the frame sent next ends this hold-up without a log
  // line.
  heldBack.record(FrameOutcome::heldBack, 200'000, start + 2900ms);
  heldBack.record(FrameOutcome::sent, 0, start + 2950ms);
  EXPECT_EQ(log.count(stalled), 0u);
  EXPECT_EQ(log.count(flowing), 0u);
  // A new hold-up is timed from its own first frame.
  for (int i = 0; i <= 10; ++i) {
    // Eleven frames, half a second apart, starting at 3 s. The seventh (i = 6) comes 3000 ms after
    // the first and triggers the report; the four after it must not repeat it.
    heldBack.record(FrameOutcome::heldBack, 150'000, start + 3s + i * 500ms);
  }
  EXPECT_EQ(log.count(stalled), 1u) << log.text();
  EXPECT_TRUE(log.contains(stalled + " 7 kare, tamponda 150000 bayt")) << log.text();
  heldBack.record(FrameOutcome::sent, 0, start + 9s);
  EXPECT_EQ(log.count(flowing), 1u);
  // The end is measured to the frame that got through: 9 s - 3 s = 6000 ms, with all 11 held
  // frames counted.
  EXPECT_TRUE(log.contains(flowing + " 11 kare gonderilmedi, 6000 ms")) << log.text();
  heldBack.record(FrameOutcome::sent, 0, start + 10s);
  EXPECT_EQ(log.count(flowing), 1u);
}

TEST(FrameSender, FirstFailedSendEndsTheFrame) {
  FakeDataChannel channel;
  channel.failSendsWith("channel closed");
  std::atomic<std::uint32_t> frameId{0};
  // A failed send comes back as an error, unlike a held-back frame.
  auto sent = sendFrameOnDataChannel(channel, std::string(40'000, 'a'), frameId, 0);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "channel closed");
  EXPECT_TRUE(channel.messages().empty());
}

struct AdaptiveCase {
  std::uint64_t buffered;
  ScreenConfig stored;
  ScreenConfig expected;
};

TEST(AdaptiveRule, PicksFromTheBufferTable) {
  // Each bound belongs to the gentler step: 98,304 gives 8/25 and one byte more gives 5/15. At
  // 16,384 or less the quality becomes 50 whatever was stored, and the stored rate is kept unless
  // it is zero or negative, when 15 is used.
  const AdaptiveCase cases[] = {
      {200'000, {15, 60}, {5, 15}}, {98'305, {15, 60}, {5, 15}},  {98'304, {15, 60}, {8, 25}},
      {65'537, {15, 60}, {8, 25}},  {65'536, {15, 60}, {10, 35}}, {32'769, {15, 60}, {10, 35}},
      {32'768, {15, 60}, {12, 45}}, {16'385, {15, 60}, {12, 45}}, {16'384, {15, 60}, {15, 50}},
      {0, {12, 45}, {12, 50}},      {0, {0, 0}, {15, 50}},        {0, {-3, 70}, {15, 50}},
      {0, {30, 50}, {30, 50}},
  };
  for (const AdaptiveCase& c : cases) {
    EXPECT_EQ(adaptiveScreenConfig(c.buffered, c.stored), c.expected)
        << c.buffered << " buffered, stored " << c.stored.FPS << "/" << c.stored.Quality;
  }
}

TEST(AdaptiveRule, ServicePeerSenderLowersThenRestoresQualityOnly) {
  App app(LaunchConfig{});
  FakeDataChannel channel;
  std::atomic<std::uint32_t> frameId{0};
  HeldBackFrames heldBack;
  // The buffer holds 20,000 bytes after the send.
  channel.setBufferedAmount(20'000);
  ASSERT_TRUE(
      sendFrameWithAdaptation(app, channel, std::string(1000, 'a'), frameId, heldBack).ok());
  EXPECT_EQ(app.GetScreenConfig(), (ScreenConfig{12, 45}));
  channel.setBufferedAmount(100);
  ASSERT_TRUE(
      sendFrameWithAdaptation(app, channel, std::string(1000, 'a'), frameId, heldBack).ok());
  // The rate stays at 12 after the buffer drains, because the calm step keeps the stored rate,
  // which the first send had already lowered.
  EXPECT_EQ(app.GetScreenConfig(), (ScreenConfig{12, 50}));
  EXPECT_EQ(app.statsFramesSent.load(), 2u);
  // Just the frame bytes are counted, 2 x 1000, without the headers.
  EXPECT_EQ(app.statsBytesSent.load(), 2000u);
}

TEST(AdaptiveRule, SkippedFramesCountFailedOnesDoNot) {
  App app(LaunchConfig{});
  app.SetTargetHeight(360);
  FakeDataChannel channel;
  std::atomic<std::uint32_t> frameId{0};
  HeldBackFrames heldBack;
  channel.setBufferedAmount(40'000);
  ASSERT_TRUE(sendFrameWithAdaptation(app, channel, std::string(500, 'a'), frameId, heldBack).ok());
  EXPECT_TRUE(channel.messages().empty());
  // 40,000 is above the limit for height 360, so nothing goes out, yet the frame and its 500 bytes
  // are counted as if sent.
  EXPECT_EQ(app.statsFramesSent.load(), 1u);
  EXPECT_EQ(app.statsBytesSent.load(), 500u);
  EXPECT_EQ(app.GetScreenConfig(), (ScreenConfig{10, 35}));

  channel.setBufferedAmount(0);
  channel.failSendsWith("gone");
  Status failed = sendFrameWithAdaptation(app, channel, std::string(500, 'a'), frameId, heldBack);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(app.statsFramesSent.load(), 1u);
  // The rule runs after a failed send too: the empty buffer raises the quality to 50 although the
  // counters stay as they were.
  EXPECT_EQ(app.GetScreenConfig(), (ScreenConfig{10, 50}));
}

TEST(StatsTicker, EmitsEverySecondAndStopsWhenTheSessionIsGone) {
  App app(LaunchConfig{});
  auto ui = std::make_shared<testing::RecordingUIContext>();
  app.setUIContext(ui);
  std::atomic<bool> alive{true};
  app.statsFramesSent = 7;
  app.statsBytesSent = 5000;
  // Declared after app and alive so that it is destroyed first: the jthread joins before the
  // objects its thread uses go away.
  std::jthread ticker = startStatsTicker(app, [&] { return alive.load(); });
  ASSERT_TRUE(testing::waitFor([&] { return !ui->events("screen:stats").empty(); }));
  auto first = ui->events("screen:stats")[0].arg;
  // 5000 / 1024 is 4.88, and the fraction is dropped.
  EXPECT_EQ(first, (Json{{"fps", 7}, {"kb", 4}}));
  EXPECT_EQ(app.statsFramesSent.load(), 0u);
  alive = false;
  const auto emitted = ui->events("screen:stats").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  // One more event is allowed, for a tick already under way when alive was cleared. The wait is
  // long enough for two ticks, so a ticker that kept running would exceed it.
  EXPECT_LE(ui->events("screen:stats").size(), emitted + 1);
  app.statsFramesSent = 3;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // A running ticker would have reset the counter within this time.
  EXPECT_EQ(app.statsFramesSent.load(), 3u) << "the ticker stopped for good";
}

TEST(StatsTicker, WithoutAWindowItStopsWithoutEmitting) {
  App app(LaunchConfig{});
  app.statsFramesSent = 4;
  std::jthread ticker = startStatsTicker(app, [] { return true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  // No UI context was set, so the count must stay untouched: the ticker ends before it takes the
  // values it cannot report.
  EXPECT_EQ(app.statsFramesSent.load(), 4u);
}

}  // namespace
}  // namespace parlune
