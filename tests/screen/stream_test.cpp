/*
 * Drives runScreenStream without a screen, a real encoder or a network: StreamHarness supplies the
 * capture, encode, send and status functions, and a case scripts the ones it needs. A picture
 * carries its number through capture and encoding into a short text such as K1 or D2, so the sent
 * list shows which pictures got through, in which order and of which kind. Scripts have to be set
 * before the stream starts, as its threads read them without a lock. The last cases test the
 * telemetry line on its own.
 */
#include "screen/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <regex>

#include "screen/screen_test_support.h"
#include "screen/telemetry.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::solidImage;
using testing::waitFor;

// Runs one stream on its own thread with scripted capture and encoding; records what the
// sender and the status callback got.
class StreamHarness {
 public:
  StreamParams params;
  std::atomic<int> captures{0};

  // The callbacks capture this and look at fps, captureScript and encodeHook when they are called,
  // so a case may replace those after construction, as long as it does so before start().
  StreamHarness() {
    params.settings = {[this] { return fps.load(); }, [] { return 60; }, [] { return 0; },
                       [] { return 0; }, [] { return 32; }};
    // The frame is recorded before the failure is returned, so a send that fails still shows up in
    // sent().
    params.sender = [this](std::string_view frame) -> Status {
      std::lock_guard lock(mu_);
      sent_.emplace_back(frame);
      if (!sendFailure_.empty()) return Error(sendFailure_);
      return Status::success();
    };
    params.status = [this](const std::string& type, const std::string& message) {
      std::lock_guard lock(mu_);
      statuses_.push_back(type + "|" + message);
    };
    // By default image n is a 64 x 64 picture of colour n: every image differs.
    captureScript = [](int n) -> CaptureOutcome { return {numbered(n, n), Status::success()}; };
    params.capture = [this](int) { return captureScript(++captures); };
    // The frame's number travels in the alpha byte of its first pixel (not sampled by
    // change detection); the encoded "bytes" say which image and which kind it was.
    params.encode = [this](const CaptureFrame& frame, TaskPool*) -> Result<std::string> {
      if (encodeHook) encodeHook(frame);
      return std::string(frame.isKeyframe ? "K" : "D") + std::to_string(numberOf(frame.img));
    };
  }
  // Without this, thread_ would join a stream still waiting for a stop: its own destructor signals
  // only the jthread's token, which the stream does not watch.
  ~StreamHarness() { stop(); }

  // n is the picture's identity and colour is what change detection sees, so pictures with
  // different numbers and one colour count as a still screen.
  static Image numbered(int n, int colour) {
    Image image = solidImage(64, 64, static_cast<std::uint8_t>(colour), 0, 0);
    image.data()[3] = static_cast<std::uint8_t>(n & 0xFF);
    // A second alpha byte holds the high part, since a single byte would wrap at 256: 602 is
    // stored as 90 and 2, and numberOf gives back 90 | (2 << 8) = 602.
    image.data()[7] = static_cast<std::uint8_t>(n >> 8);
    return image;
  }
  static int numberOf(const Image& image) { return image.data()[3] | (image.data()[7] << 8); }

  void start() {
    thread_ = std::jthread([this](std::stop_token) { runScreenStream(params, stop_.get_token()); });
  }
  // Signals stop_, the source whose token the stream was given, then waits for the thread. A
  // second call does nothing more, so the destructor can follow an explicit stop().
  void stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the stream to end by itself. It needs startWatched(): after start() done_ is never
  // set and this runs into its timeout.
  bool ended(std::chrono::milliseconds timeout) {
    return waitFor([&] { return finished(); }, timeout);
  }
  bool finished() {
    // The stream thread ends by itself only after a failed send.
    return thread_.joinable() && !threadRunning();
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  void failSendsWith(std::string text) {
    std::lock_guard lock(mu_);
    sendFailure_ = std::move(text);
  }

  std::atomic<int> fps{120};
  std::function<CaptureOutcome(int)> captureScript;
  std::function<void(const CaptureFrame&)> encodeHook;

 private:
  bool threadRunning() { return !done_.load(); }

  std::mutex mu_;
  std::vector<std::string> sent_;      // guarded by mu_
  std::vector<std::string> statuses_;  // guarded by mu_
  std::string sendFailure_;            // guarded by mu_
  std::atomic<bool> done_{false};
  std::stop_source stop_;
  std::jthread thread_;

 public:
  // Starts the stream and notes when runScreenStream returns.
  void startWatched() {
    thread_ = std::jthread([this](std::stop_token) {
      runScreenStream(params, stop_.get_token());
      done_ = true;
    });
  }
};

int numberIn(const std::string& sent) {
  return std::stoi(sent.substr(1));
}

TEST(Stream, CapturesFinishingOutOfOrderAreHandledInRequestOrder) {
  StreamHarness h;
  h.fps = 10;
  // The first grab is slow: grabs 2 and 3 (asked for 100 and 200 ms later) finish before it.
  h.captureScript = [](int n) -> CaptureOutcome {
    if (n == 1) std::this_thread::sleep_for(450ms);
    // Pictures 2, 3 and later share colour 2, so after D2 there is no further change to send until
    // a key frame is due.
    return {StreamHarness::numbered(n, n == 1 ? 1 : 2), Status::success()};
  };
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 2; }));
  h.stop();
  auto sent = h.sent();
  EXPECT_EQ(sent[0], "K1") << "image 1 is the key frame although it arrived last";
  EXPECT_EQ(sent[1], "D2") << "image 2 differs from image 1, image 3 from nothing";
  for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_NE(sent[i][0], 'K');
}

TEST(Stream, AtMostThreeCapturesAreUnderWay) {
  StreamHarness h;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  h.captureScript = [&](int n) -> CaptureOutcome {
    const int now = ++running;
    // Raises most to now unless another thread already stored as much or more. A failed exchange
    // reloads seen, so the comparison is made again with the newer value.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // At 120 fps a tick is about 8 ms, so grabs of 40 ms would pile up to four or five at once if
    // nothing held them back.
    std::this_thread::sleep_for(40ms);
    --running;
    return {StreamHarness::numbered(n, n), Status::success()};
  };
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.captures.load() >= 12; }));
  h.stop();
  EXPECT_EQ(most.load(), 3);
}

TEST(Stream, EncodesFinishingOutOfOrderAreSentInOrder) {
  StreamHarness h;
  // Frames come about 33 ms apart, so several follow while a key frame spends its 150 ms in one of
  // the three encoders.
  h.fps = 30;
  h.params.encodeWorkers = 3;
  h.encodeHook = [](const CaptureFrame& frame) {
    // Key frames take long; the delta frames behind them overtake them in the encoders.
    if (frame.isKeyframe) std::this_thread::sleep_for(150ms);
  };
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 8; }));
  h.stop();
  auto sent = h.sent();
  EXPECT_EQ(sent[0], "K1");
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_LT(numberIn(sent[i - 1]), numberIn(sent[i])) << "sent out of order at " << i;
  }
}

TEST(Stream, FullFrameQueueDropsTheOldestFrame) {
  StreamHarness h;
  h.params.encodeWorkers = 1;
  std::atomic<bool> encoding{false};
  std::atomic<bool> release{false};
  h.encodeHook = [&](const CaptureFrame&) {
    encoding = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  // Images 1 to 10 differ; after that the screen is still. Image 2 is grabbed only once
  // the encoder holds frame 1, so only frames behind it wait in the queue.
  h.captureScript = [&](int n) -> CaptureOutcome {
    if (n == 2) waitFor([&] { return encoding.load(); });
    return {StreamHarness::numbered(n, std::min(n, 10)), Status::success()};
  };
  h.start();
  // A 14th grab means responses 1 to 11 were handled (never more than three under way).
  ASSERT_TRUE(waitFor([&] { return h.captures.load() >= 14; }));
  release = true;
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 3; }));
  // Leaves time for a frame that should have been dropped to turn up and fail the comparison.
  std::this_thread::sleep_for(100ms);
  h.stop();
  // Frames 2 to 10 went into the queue while frame 1 was held. Each newcomer to the full queue
  // pushed out the oldest, and the last two, 9 and 10, remain.
  EXPECT_EQ(h.sent(), (std::vector<std::string>{"K1", "D9", "D10"}));
}

TEST(Stream, StillScreenGetsAKeyFrameEveryFiveSecondsOfImages) {
  StreamHarness h;
  h.fps = 120;  // key-frame interval 600 images
  h.captureScript = [](int n) -> CaptureOutcome {
    return {StreamHarness::numbered(n, 7), Status::success()};
  };
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 2; }, 40s));
  h.stop();
  auto sent = h.sent();
  EXPECT_EQ(sent[0], "K1");
  // Image 1 is the key frame and 2 to 601 are the 600 still ones, so the next key frame is 602.
  EXPECT_EQ(sent[1], "K602") << "600 still images after the key frame, then the next";
}

// tickingFrameRate keeps the rate within 1 to 120. The lower end matters because a rate of 0 has
// no tick length, and at INT_MAX a tick would last less than half a nanosecond.
TEST(Stream, FrameRatesAboveTheTickLimitAreBounded) {
  EXPECT_EQ(tickingFrameRate(15), 15);
  EXPECT_EQ(tickingFrameRate(120), 120);
  EXPECT_EQ(tickingFrameRate(121), 120);
  EXPECT_EQ(tickingFrameRate(INT_MAX), 120);
  EXPECT_EQ(tickingFrameRate(0), 1);
  StreamHarness h;
  h.fps = INT_MAX;
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 3; }));
  h.stop();
}

TEST(Stream, NoDisplayIsReportedForThe1st150thAnd300thResponse) {
  testing::LogCapture log;
  StreamHarness h;
  h.captureScript = [](int) -> CaptureOutcome { return {}; };
  h.start();
  // A 303rd grab means at least 300 responses were handled (and fewer than 450).
  ASSERT_TRUE(waitFor([&] { return h.captures.load() >= 303; }, 40s));
  h.stop();
  const std::string expected = std::string("no_display|") + kNoDisplayMessage;
  // Responses 1, 150 and 300 report; the next would be 450, which 303 grabs plus the few before
  // the stop do not reach.
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{expected, expected, expected}));
  EXPECT_TRUE(h.sent().empty());
  const std::string text = log.text();
  EXPECT_NE(text.find(std::string("[Screen] ") + kNoDisplayMessage), std::string::npos);
  EXPECT_NE(text.find("[Screen] Stream basladi: 120 fps"), std::string::npos);
  EXPECT_NE(text.find("[Screen] Stream durduruldu."), std::string::npos);
}

TEST(Stream, CaptureErrorsAreReportedEveryTimeAndTheStreamGoesOn) {
  testing::LogCapture log;
  StreamHarness h;
  h.captureScript = [](int n) -> CaptureOutcome {
    if (n <= 3) return {std::nullopt, Error("grab failed")};
    if (n == 4) return {};  // no display in between resets nothing but its own count
    return {StreamHarness::numbered(n, 5), Status::success()};  // then a still screen
  };
  h.start();
  ASSERT_TRUE(waitFor([&] { return !h.sent().empty(); }));
  h.stop();
  auto statuses = h.statuses();
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], "capture_error|grab failed");
  EXPECT_EQ(statuses[2], "capture_error|grab failed");
  EXPECT_EQ(statuses[3].rfind("no_display|", 0), 0u);
  // The first usable picture opens the stream as a key frame, whatever its number.
  EXPECT_EQ(h.sent()[0], "K5");
  EXPECT_NE(log.text().find("[Screen] Yakalama hatasi: grab failed"), std::string::npos);
}

TEST(Stream, EncodeErrorsAndEmptyFramesAreSkipped) {
  testing::LogCapture log;
  StreamHarness h;
  h.fps = 20;
  h.params.encodeWorkers = 2;
  // Replaces the harness's encoder, so encodeHook is not run here. The F sits in the place of K or
  // D, which lets numberIn read these texts too.
  h.params.encode = [](const CaptureFrame& frame, TaskPool*) -> Result<std::string> {
    const int n = StreamHarness::numberOf(frame.img);
    if (n == 2) return Error("bad picture");
    if (n == 3) return std::string();
    return "F" + std::to_string(n);
  };
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 3; }));
  h.stop();
  auto sent = h.sent();
  EXPECT_EQ(sent[0], "F1");
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GT(numberIn(sent[i]), 3) << "frames 2 (error) and 3 (empty) are not sent";
  }
  EXPECT_NE(log.text().find("[Screen] Parallel encode error: bad picture"), std::string::npos);
}

TEST(Stream, FailedSendStopsTheStream) {
  testing::LogCapture log;
  StreamHarness h;
  h.failSendsWith("peer gone");
  h.startWatched();
  ASSERT_TRUE(h.ended(20s));
  // The one failed frame, recorded by the sender; nothing is sent after it.
  EXPECT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{"send_error|peer gone"}));
  EXPECT_NE(log.text().find("[Screen] Gonderim hatasi, stream durduruluyor: peer gone"),
            std::string::npos);
}

TEST(Stream, TelemetryLineEveryHundredFrames) {
  testing::TempDir dir;
  testing::LogCapture log;
  StreamHarness h;
  h.params.telemetryPath = dir.file("telemetry.log");
  h.start();
  ASSERT_TRUE(waitFor([&] { return h.sent().size() >= 100; }, 40s));
  h.stop();
  const std::string file = testing::readFile(dir.file("telemetry.log"));
  const std::regex line(
      R"(\[\d\d:\d\d:\d\d\] Avg Capture: \d+\.\d\dms, Avg Process: \d+\.\d\dms, Avg Size: 0\.00 KB\n)");
  // regex_match has to cover the whole file, so this also proves there is exactly one line. The
  // size is 0.00 KB because the encoded texts are only a few bytes long.
  EXPECT_TRUE(std::regex_match(file, line)) << file;
  EXPECT_NE(log.text().find(file.substr(0, file.size() - 1)), std::string::npos);
}

TEST(Telemetry, LineFormat) {
  std::tm time{};
  time.tm_hour = 7;
  time.tm_min = 5;
  time.tm_sec = 9;
  // Totals in nanoseconds and bytes over 100 frames: 123,450,000 / 100 is 1.2345 ms, shown as
  // 1.23, and 10,240,000 / 100 is 102,400 bytes, which is 100 KB of 1024.
  EXPECT_EQ(formatTelemetryLine(time, 123'450'000, 1'000'000'000, 102'400 * 100, 100),
            "[07:05:09] Avg Capture: 1.23ms, Avg Process: 10.00ms, Avg Size: 100.00 KB\n");
}

TEST(Telemetry, UnwritableFileOnlyGoesToTheLog) {
  testing::LogCapture log;
  StreamTelemetry telemetry("/nonexistent-folder/telemetry.log");
  for (int i = 0; i < 100; ++i) telemetry.add(1'000'000, 2'000'000, 2048);
  EXPECT_NE(log.text().find("Avg Capture: 1.00ms, Avg Process: 2.00ms, Avg Size: 2.00 KB"),
            std::string::npos);
}

}  // namespace
}  // namespace parlune
