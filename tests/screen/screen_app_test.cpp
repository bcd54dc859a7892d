// The stream as the application runs it: settings, bound methods, the desktop sender and
// display switching, over the display and capture doubles.

#include <gtest/gtest.h>

#include "app/app.h"
#include "bridge/bound_methods.h"
#include "core/launch_config.h"
#include "identity/local_crypto.h"
#include "platform/fake/fake_capture.h"
#include "platform/fake/fake_display.h"
#include "screen/display.h"
#include "screen/screen_test_support.h"
#include "screen/stream.h"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using testing::isJpeg;
using testing::isTileContainer;
using testing::waitFor;

// Display and capture doubles for one application. The Platform shares ownership of them, so a
// test can change the displays or the picture through its own pointers while the stream is
// running.
struct Fakes {
  std::shared_ptr<FakeDisplayLayer> display = std::make_shared<FakeDisplayLayer>();
  std::shared_ptr<FakeScreenCapture> capture = std::make_shared<FakeScreenCapture>();
  Platform platform() const {
    Platform p;
    p.display = display;
    p.capture = capture;
    return p;
  }
};

// Two kinds of getter are told apart here. GetScreenConfig returns what was stored, even zeros,
// while GetFPS, GetQuality and GetBitDepth put a default in place of an unset value: 0 gives 15,
// 60 and 32. Large values pass through unchanged, and so does a negative target height.
TEST(ScreenSettings, DefaultsStoredAndEffectiveValues) {
  testing::LogCapture log;
  App app(LaunchConfig{});
  EXPECT_EQ(app.GetScreenConfig(), (ScreenConfig{15, 60}));
  EXPECT_EQ(app.GetFPS(), 15);
  EXPECT_EQ(app.GetQuality(), 60);
  EXPECT_EQ(app.GetBitDepth(), 32);
  EXPECT_EQ(app.GetTargetHeight(), 0);
  EXPECT_EQ(app.GetDisplayIndex(), 0);

  app.SetScreenConfig(0, 0);
  EXPECT_EQ(app.GetScreenConfig(), (ScreenConfig{0, 0})) << "stored as given";
  EXPECT_EQ(app.GetFPS(), 15);
  EXPECT_EQ(app.GetQuality(), 60);
  app.SetScreenConfig(500, 500);
  EXPECT_EQ(app.GetFPS(), 500) << "no range check; the stream bounds its ticks";
  EXPECT_EQ(app.GetQuality(), 500) << "the encoder clamps quality";
  app.SetBitDepth(0);
  EXPECT_EQ(app.GetBitDepth(), 32);
  app.SetBitDepth(-4);
  EXPECT_EQ(app.GetBitDepth(), 32);
  app.SetBitDepth(16);
  EXPECT_EQ(app.GetBitDepth(), 16);
  app.SetTargetHeight(-1);
  EXPECT_EQ(app.GetTargetHeight(), -1);
  app.SetTargetHeight(720);
  app.SetDisplayIndex(5);
  EXPECT_EQ(app.GetDisplayIndex(), 5);

  const std::string text = log.text();
  EXPECT_NE(text.find("[Screen] Target height set to 720"), std::string::npos);
  EXPECT_NE(text.find("[Screen] Target height set to -1"), std::string::npos);
  EXPECT_NE(text.find("[Screen] Bit depth set to 16"), std::string::npos);
}

TEST(ScreenSettings, DisplayInfoMapsOutOfRangeIndexesToTheFirstDisplay) {
  Fakes fakes;
  // Bounds are left, top, right, bottom, so the second display is 3200 - 1920 = 1280 wide and 1024
  // high.
  fakes.display->set({{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}});
  App app(LaunchConfig{}, fakes.platform());
  struct Case {
    int index;
    DisplayInfo expected;
  };
  for (const Case& c : {Case{0, {1920, 1080, 2}}, Case{1, {1280, 1024, 2}},
                        Case{5, {1920, 1080, 2}}, Case{-1, {1920, 1080, 2}}}) {
    app.SetDisplayIndex(c.index);
    EXPECT_EQ(app.GetDisplayInfo(), c.expected) << c.index;
    // The index is stored as given and mapped only when it is used, so 5 still reads back as 5
    // although it means the first display.
    EXPECT_EQ(app.GetDisplayIndex(), c.index);
  }
  fakes.display->set({});
  EXPECT_EQ(app.GetDisplayInfo(), (DisplayInfo{0, 0, 0}));
  // An application made without a platform answers just like one that has no displays.
  App bare(LaunchConfig{});
  EXPECT_EQ(bare.GetDisplayInfo(), (DisplayInfo{0, 0, 0}));
}

TEST(ScreenSettings, CaptureScreenOfAnOutOfRangeIndexGrabsTheFirstDisplay) {
  Fakes fakes;
  fakes.display->set({{0, 0, 64, 48}, {64, 0, 96, 16}});
  fakes.capture->fill(1, 2, 3);
  CaptureOutcome first = captureScreen(fakes.display.get(), fakes.capture.get(), 5);
  ASSERT_TRUE(first.err.ok());
  ASSERT_TRUE(first.img);
  EXPECT_EQ(first.img->width(), 64);
  EXPECT_EQ(first.img->height(), 48);
  EXPECT_EQ(first.img->data()[0], 1);
  CaptureOutcome second = captureScreen(fakes.display.get(), fakes.capture.get(), 1);
  ASSERT_TRUE(second.img);
  EXPECT_EQ(second.img->width(), 32);
  // The second grab must ask for the second display's own position on the desktop, not merely for
  // a picture of its size.
  EXPECT_EQ(fakes.capture->grabbedBounds().back(), (DisplayBounds{64, 0, 96, 16}));

  fakes.capture->setScript(
      [](const DisplayBounds&, std::uint8_t*, int) -> Status { return Error("copy failed"); });
  // A failed copy hands the platform's error text through unchanged and gives no image. Together
  // with the case below this means a caller has to look at img as well as err before using the
  // picture.
  CaptureOutcome failed = captureScreen(fakes.display.get(), fakes.capture.get(), 0);
  EXPECT_FALSE(failed.img);
  EXPECT_EQ(failed.err.error(), "copy failed");

  fakes.display->set({});
  CaptureOutcome none = captureScreen(fakes.display.get(), fakes.capture.get(), 0);
  EXPECT_FALSE(none.img);
  EXPECT_TRUE(none.err.ok()) << "no display is no image and no error";
}

TEST(ScreenBoundMethods, CallTheApplicationWithTheirArguments) {
  Fakes fakes;
  fakes.display->set({{0, 0, 800, 600}});
  App app(LaunchConfig{}, fakes.platform());
  BoundMethodTable table = makeBoundMethodTable(app);
  ASSERT_TRUE(table.call("SetScreenConfig", Json::array({24, 70})).ok());
  EXPECT_EQ(table.call("GetScreenConfig", Json::array()).value(),
            (Json{{"fps", 24}, {"quality", 70}}));
  EXPECT_EQ(table.call("GetFPS", Json::array()).value(), 24);
  EXPECT_EQ(table.call("GetQuality", Json::array()).value(), 70);
  ASSERT_TRUE(table.call("SetTargetHeight", Json::array({480})).ok());
  EXPECT_EQ(table.call("GetTargetHeight", Json::array()).value(), 480);
  ASSERT_TRUE(table.call("SetBitDepth", Json::array({12})).ok());
  EXPECT_EQ(table.call("GetBitDepth", Json::array()).value(), 12);
  // Only one display exists, so index 3 is stored as it is, and GetDisplayInfo below still
  // describes the first display.
  ASSERT_TRUE(table.call("SetDisplayIndex", Json::array({3})).ok());
  EXPECT_EQ(table.call("GetDisplayIndex", Json::array()).value(), 3);
  // Comparing the dumped text also fixes the names and the order of the fields.
  EXPECT_EQ(table.call("GetDisplayInfo", Json::array()).value().dump(),
            R"({"width":800,"height":600,"displayCount":1})");
  EXPECT_TRUE(table.call("StopScreenStream", Json::array()).ok()) << "never started: nothing";

  // Arguments are numbered from one in the message: 24 fills the first, so the second is the one
  // reported.
  auto missing = table.call("SetScreenConfig", Json::array({24}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "SetScreenConfig: missing argument 2");
  EXPECT_FALSE(table.call("SetBitDepth", Json::array({"sixteen"})).ok());
  EXPECT_EQ(app.GetBitDepth(), 12) << "a refused call changes nothing";
}

TEST(ScreenStream, DesktopSenderEmitsBase64FramesAndJsonStatus) {
  Fakes fakes;
  App app(LaunchConfig{}, fakes.platform());
  auto ui = std::make_shared<testing::RecordingUIContext>();
  // The context has to be in place before the stream starts, since the first status event can
  // follow at once.
  app.setUIContext(ui);
  app.startScreenStream();
  // No display first: the status event carries the JSON text.
  ASSERT_TRUE(waitFor([&] { return !ui->events("screen:status").empty(); }));
  const Json status = ui->events("screen:status")[0].arg;
  // The argument is a string holding JSON, not a JSON object, so it has to be parsed before
  // comparing.
  ASSERT_TRUE(status.is_string());
  EXPECT_EQ(Json::parse(status.get<std::string>()),
            (Json{{"type", "no_display"}, {"message", kNoDisplayMessage}}));

  // The stream is not restarted here: it must notice the new display by itself and go on to send
  // frames.
  fakes.display->set({{0, 0, 320, 200}});
  ASSERT_TRUE(waitFor([&] { return !ui->events("screen:sendFrame").empty(); }));
  app.StopScreenStream();
  const Json frame = ui->events("screen:sendFrame")[0].arg;
  ASSERT_TRUE(frame.is_string());
  // A JPEG is binary, so it travels to the interface as base64 text and has to be decoded before
  // its header can be read.
  auto bytes = base64Decode(frame.get<std::string>());
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(isJpeg(*bytes));
  EXPECT_EQ(testing::readJpegHeader(*bytes).width, 320);
}

// Records the frames a stream sends.
class FrameLog {
 public:
  // The returned function keeps a plain pointer to this log, so the log must outlive the last call
  // the stream makes. The frame arrives as a view that owns nothing, so its bytes are copied into
  // a string before returning.
  FrameSender sender() {
    return [this](std::string_view frame) {
      std::lock_guard lock(mu_);
      frames_.emplace_back(frame);
      return Status::success();
    };
  }
  // Returns a copy made under the lock, so a test can index the frames freely while the stream
  // goes on adding more.
  std::vector<std::string> frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  std::size_t count() { return frames().size(); }

 private:
  std::mutex mu_;
  std::vector<std::string> frames_;  // guarded by mu_
};

TEST(ScreenStream, SwitchingDisplaysForcesAKeyFrameEvenForIdenticalPictures) {
  Fakes fakes;
  fakes.display->set({{0, 0, 256, 256}, {256, 0, 512, 256}});
  fakes.capture->fill(90, 90, 90);  // both displays show the same picture
  App app(LaunchConfig{}, fakes.platform());
  app.SetScreenConfig(60, 60);
  FrameLog log;
  app.startScreenStreamWithSender(log.sender(), nullptr);
  ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
  // At 60 frames per second this covers about nine ticks, enough for an unwanted repeat to show
  // up.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(log.count(), 1u) << "a still screen sends nothing after its key frame";
  // The new display shows the same pixels, so comparing tiles would find no change. A second frame
  // can therefore only come from the switch itself.
  app.SetDisplayIndex(1);
  ASSERT_TRUE(waitFor([&] { return log.count() >= 2; }));
  EXPECT_TRUE(isJpeg(log.frames()[1]));
  // The last grabbed bounds prove that the stream now reads the second display and did not just
  // send the first one again.
  ASSERT_TRUE(waitFor([&] {
    auto bounds = fakes.capture->grabbedBounds();
    return bounds.back() == DisplayBounds{256, 0, 512, 256};
  }));
  app.StopScreenStream();
}

TEST(ScreenStream, TargetHeightAndBitDepthChangesRestartWithAScaledKeyFrame) {
  Fakes fakes;
  fakes.display->set({{0, 0, 1280, 720}});
  fakes.capture->fill(10, 120, 240);
  App app(LaunchConfig{}, fakes.platform());
  app.SetScreenConfig(60, 60);
  FrameLog log;
  app.startScreenStreamWithSender(log.sender(), nullptr);
  ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
  // The width follows the height: 1280 * 360 / 720 = 640. The frame after the change must have the
  // new size in full, as tiles of the new size would not fit the picture the viewer holds.
  app.SetTargetHeight(360);
  ASSERT_TRUE(waitFor([&] { return log.count() >= 2; }));
  auto scaled = testing::readJpegHeader(log.frames()[1]);
  EXPECT_EQ(scaled.width, 640);
  EXPECT_EQ(scaled.height, 360);
  app.SetBitDepth(1);
  // A frame encoded just before the change may still be delivered after it; the restarted
  // stream's key frame is the one that must come out grayscale, still at the new height.
  ASSERT_TRUE(waitFor([&] {
    const auto frames = log.frames();
    return frames.size() >= 3 && testing::readJpegHeader(frames.back()).colorspace == TJCS_GRAY;
  }));
  EXPECT_EQ(testing::readJpegHeader(log.frames().back()).height, 360);
  app.StopScreenStream();
}

TEST(ScreenStream, ChangedTilesArriveAsTileContainers) {
  Fakes fakes;
  fakes.display->set({{0, 0, 300, 200}});
  // Atomic because the test thread sets it while the stream's thread reads it inside the capture
  // script.
  std::atomic<bool> changed{false};
  fakes.capture->setScript([&](const DisplayBounds& b, std::uint8_t* rgba, int) -> Status {
    std::memset(rgba, 0x20, static_cast<std::size_t>(b.width()) * b.height() * 4);
    // The index is row 150 times 300 pixels plus column 280, times 4 bytes, which is the red byte
    // of that pixel. With tiles of 128 it falls in the third column and second row, the tile that
    // starts at (256, 128).
    if (changed) rgba[(150 * 300 + 280) * 4] = 0xFF;  // pixel (280, 150): the last tile
    return Status::success();
  });
  App app(LaunchConfig{}, fakes.platform());
  app.SetScreenConfig(60, 60);
  FrameLog log;
  app.startScreenStreamWithSender(log.sender(), nullptr);
  ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
  changed = true;
  ASSERT_TRUE(waitFor([&] { return log.count() >= 2; }));
  app.StopScreenStream();
  const std::string delta = log.frames()[1];
  ASSERT_TRUE(isTileContainer(delta));
  // After the tag come the count 0 1, x 1 0 = 256, y 0 128, width 0 44 = 300 - 256, height 0 72 =
  // 200 - 128, and type 0. The comparison stops before the JPEG length, which depends on the
  // encoder.
  const unsigned char header[] = {'T', 'I', 'L', 'E', 0, 1, 1, 0, 0, 128, 0, 44, 0, 72, 0};
  EXPECT_EQ(0, std::memcmp(delta.data(), header, sizeof header));
}

TEST(ScreenStream, StartingAgainStopsTheStreamBefore) {
  Fakes fakes;
  fakes.display->set({{0, 0, 64, 64}});
  std::atomic<int> grab{0};
  fakes.capture->setScript([&](const DisplayBounds& b, std::uint8_t* rgba, int) -> Status {
    // Each grab paints a new shade, so every tick finds a change and a running stream keeps
    // sending. On a still picture, silence would not prove that a stream had stopped.
    std::memset(rgba, ++grab & 0xFF, static_cast<std::size_t>(b.width()) * b.height() * 4);
    return Status::success();
  });
  App app(LaunchConfig{}, fakes.platform());
  FrameLog first;
  FrameLog second;
  app.startScreenStreamWithSender(first.sender(), nullptr);
  ASSERT_TRUE(waitFor([&] { return first.count() >= 2; }));
  app.startScreenStreamWithSender(second.sender(), nullptr);
  ASSERT_TRUE(waitFor([&] { return second.count() >= 2; }));
  const std::size_t firstCount = first.count();
  std::this_thread::sleep_for(300ms);
  // One extra frame is allowed because a send may already be under way at the moment of the count.
  // At the default 15 frames per second a stream still running would add about four in 300 ms.
  EXPECT_LE(first.count(), firstCount + 1) << "the first stream has stopped";
  // A new receiver has no picture to paint tiles on, so its first frame must be complete.
  EXPECT_TRUE(isJpeg(second.frames()[0])) << "a new stream starts with a key frame";
  app.StopScreenStream();
  const std::size_t stopped = second.count();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(second.count(), stopped + 1);
}

TEST(ScreenStream, ApplicationObjectMayGoWhileAStreamRuns) {
  Fakes fakes;
  fakes.display->set({{0, 0, 64, 64}});
  // Declared outside the block so that it outlives the application, whose stream calls into it.
  FrameLog log;
  {
    App app(LaunchConfig{}, fakes.platform());
    app.startScreenStreamWithSender(log.sender(), nullptr);
    // Waiting for a frame makes sure the stream is really running when the application is
    // destroyed, with no call to StopScreenStream. The test passes by getting past the end of the
    // block without a crash or a hang.
    ASSERT_TRUE(waitFor([&] { return log.count() >= 1; }));
  }
  SUCCEED();
}

}  // namespace
}  // namespace parlune
