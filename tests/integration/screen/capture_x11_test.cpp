// The screen grab and the stream against a real X server (Xvfb) with known pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "core/launch_config.h"
#include "platform/capture.h"
#include "platform/display.h"
#include "screen/display.h"
#include "screen/screen_test_support.h"
#include "support/xvfb.h"

// After the project's headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#undef Status

namespace parlune {
namespace {

using testing::ScopedDisplay;
using testing::XvfbServer;

// Paints known solid rectangles on an X root window and checks that grabs and streamed frames
// bring those colours back at chosen pixels. The painter, the display layer and the capture all
// find the server through DISPLAY, so the variable has to be set before they are created. Painting
// goes over the painter's own connection; the tests read back through captureScreen, a direct
// grab, or stream frames applied to a canvas.
struct Rgb {
  std::uint8_t r, g, b;
};

// Draws solid rectangles on the root window of the X server named by $DISPLAY.
class Painter {
 public:
  Painter() : display_(XOpenDisplay(nullptr)) {
    if (display_) gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
  }
  ~Painter() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void fill(int x, int y, int width, int height, Rgb c) {
    // XSetForeground takes a raw pixel value, so the channels are packed as 0xRRGGBB: {0x12, 0x34,
    // 0x56} becomes 0x123456.
    XSetForeground(display_, gc_, (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b);
    XFillRectangle(display_, DefaultRootWindow(display_), gc_, x, y, width, height);
    // Xlib buffers requests; this round trip makes sure the rectangle is drawn before a grab over
    // another connection looks for it.
    XSync(display_, False);
  }

 private:
  ::Display* display_;
  GC gc_ = nullptr;
};

void expectPixel(const Image& image, int x, int y, Rgb c) {
  // Rows are found by stride, not width, and a pixel is four bytes: red, green, blue, alpha. With
  // a stride of 7680, (100, 200) starts at byte 200 * 7680 + 400 = 1536400. Coordinates are not
  // checked here, so callers assert the image size first.
  const std::uint8_t* p = image.data() + static_cast<std::size_t>(y) * image.stride() + x * 4;
  EXPECT_EQ(p[0], c.r) << "red at " << x << "," << y;
  EXPECT_EQ(p[1], c.g) << "green at " << x << "," << y;
  EXPECT_EQ(p[2], c.b) << "blue at " << x << "," << y;
  EXPECT_EQ(p[3], 255) << "alpha at " << x << "," << y;
}

// The four colours differ from each other in every channel, and so do the channels within a
// colour, so one pixel reveals a swapped channel or the wrong monitor.
constexpr Rgb kLeftBackground{0x12, 0x34, 0x56};
constexpr Rgb kLeftMark{0xAB, 0xCD, 0xEF};
constexpr Rgb kRightBackground{0x21, 0x43, 0x65};
constexpr Rgb kRightMark{0xFE, 0x01, 0x7F};

// Members are built in the order they are declared: the server starts, DISPLAY is pointed at it,
// then the layers are created. Keep that order.
class TwoMonitors : public ::testing::Test {
 protected:
  XvfbServer x{3840, 1080, {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}};
  ScopedDisplay scoped{x.name()};
  std::shared_ptr<DisplayLayer> displays = CreateDisplayLayer();
  std::shared_ptr<ScreenCapture> capture = CreateScreenCapture();

  void SetUp() override {
    Painter painter;
    ASSERT_TRUE(painter.ok());
    painter.fill(0, 0, 1920, 1080, kLeftBackground);
    painter.fill(100, 200, 200, 200, kLeftMark);
    painter.fill(1920, 0, 1920, 1080, kRightBackground);
    painter.fill(1920 + 50, 10, 20, 30, kRightMark);
  }

  void expectLeft(const Image& image) {
    ASSERT_EQ(image.width(), 1920);
    ASSERT_EQ(image.height(), 1080);
    expectPixel(image, 0, 0, kLeftBackground);
    expectPixel(image, 1919, 1079, kLeftBackground);
    expectPixel(image, 100, 200, kLeftMark);
    expectPixel(image, 299, 399, kLeftMark);
    expectPixel(image, 300, 399, kLeftBackground);
  }
  void expectRight(const Image& image) {
    ASSERT_EQ(image.width(), 1920);
    ASSERT_EQ(image.height(), 1080);
    expectPixel(image, 0, 0, kRightBackground);
    expectPixel(image, 50, 10, kRightMark);
    expectPixel(image, 69, 39, kRightMark);
    expectPixel(image, 70, 39, kRightBackground);
    expectPixel(image, 1919, 1079, kRightBackground);
  }
};

TEST_F(TwoMonitors, EachDisplayIsGrabbedInItsOwnCoordinates) {
  CaptureOutcome left = captureScreen(displays.get(), capture.get(), 0);
  ASSERT_TRUE(left.err.ok()) << left.err.error();
  ASSERT_TRUE(left.img);
  expectLeft(*left.img);

  CaptureOutcome right = captureScreen(displays.get(), capture.get(), 1);
  ASSERT_TRUE(right.err.ok()) << right.err.error();
  ASSERT_TRUE(right.img);
  expectRight(*right.img);

  CaptureOutcome outOfRange = captureScreen(displays.get(), capture.get(), 5);
  ASSERT_TRUE(outOfRange.img);
  expectLeft(*outOfRange.img);
}

TEST_F(TwoMonitors, ConcurrentGrabsEachGetTheirOwnPicture) {
  std::vector<std::jthread> grabbers;
  for (int t = 0; t < 3; ++t) {
    grabbers.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        // Neighbouring threads start on different displays and alternate: thread 0 asks for 0, 1,
        // 0 and thread 1 for 1, 0, 1. Pictures mixed up between callers would show the wrong
        // colours.
        const int index = (t + i) % 2;
        CaptureOutcome out = captureScreen(displays.get(), capture.get(), index);
        ASSERT_TRUE(out.img);
        if (index == 0) {
          expectLeft(*out.img);
        } else {
          expectRight(*out.img);
        }
      }
    });
  }
}

TEST_F(TwoMonitors, RectangleOutsideTheScreenIsAnError) {
  Image image(100, 100);
  // The rectangle crosses the right edge at 3840 and the bottom edge at 1080, but at 100 by 100 it
  // fits the buffer, so only its position is wrong.
  Status grabbed = capture->grab({3800, 1000, 3900, 1100}, image.data());
  EXPECT_FALSE(grabbed.ok());
  // The connection still works afterwards.
  CaptureOutcome after = captureScreen(displays.get(), capture.get(), 1);
  ASSERT_TRUE(after.img);
  expectRight(*after.img);
}

TEST_F(TwoMonitors, StreamSwitchesDisplaysWithAKeyFrame) {
  Platform platform;
  platform.display = displays;
  platform.capture = capture;
  App app(LaunchConfig{}, platform);
  app.SetScreenConfig(30, 90);
  std::mutex mu;
  std::vector<std::string> frames;
  app.startScreenStreamWithSender(
      [&](std::string_view frame) {
        std::lock_guard lock(mu);
        frames.emplace_back(frame);
        return Status::success();
      },
      nullptr);
  // Takes the lock itself, so it must not be called with mu held: std::mutex is not recursive.
  auto count = [&] {
    std::lock_guard lock(mu);
    return frames.size();
  };
  ASSERT_TRUE(testing::waitFor([&] { return count() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(count(), 1u) << "a still screen sends only its key frame";
  EXPECT_EQ(app.GetDisplayInfo(), (DisplayInfo{1920, 1080, 2}));
  app.SetDisplayIndex(1);
  ASSERT_TRUE(testing::waitFor([&] { return count() >= 2; }));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(testing::isJpeg(frames[1])) << "the first frame after the switch is a key frame";
  }

  // Images grabbed before the switch may still arrive; the viewer's picture settles on
  // display 1.
  testing::ViewerCanvas canvas;
  std::size_t applied = 0;
  // JPEG is lossy, so each channel may be off by up to 4: a red of 18 accepts 14 to 22.
  auto near = [&](int x, int y, Rgb c) {
    const std::uint8_t* p = canvas.at(x, y);
    return std::abs(p[0] - c.r) <= 4 && std::abs(p[1] - c.g) <= 4 && std::abs(p[2] - c.b) <= 4;
  };
  const bool settled = testing::waitFor(
      [&] {
        std::lock_guard lock(mu);
        for (; applied < frames.size(); ++applied) {
          // A frame that cannot be applied is not counted, so later polls try it again until the
          // time runs out, and the failure message then gives its index.
          if (!canvas.apply(frames[applied])) return false;
          if (applied == 0) {
            EXPECT_TRUE(near(1000, 1000, kLeftBackground));
            EXPECT_TRUE(near(200, 300, kLeftMark));
          }
        }
        // At (200, 300) display 0 has its mark and display 1 plain background, so this point shows
        // that the old content was painted over.
        return canvas.width() == 1920 && canvas.height() == 1080 &&
               near(1000, 1000, kRightBackground) && near(200, 300, kRightBackground) &&
               near(60, 25, kRightMark);
      },
      std::chrono::seconds(60));
  app.StopScreenStream();
  EXPECT_TRUE(settled) << "after " << applied << " frames the picture is not display 1";
}

TEST(CaptureX11, OddSizedScreenKeepsItsLastColumnAndRow) {
  XvfbServer x(1366, 768);
  ScopedDisplay scoped(x.name());
  Painter painter;
  ASSERT_TRUE(painter.ok());
  painter.fill(0, 0, 1366, 768, {1, 2, 3});
  // A single pixel in the last corner: 1366 is 85 * 16 + 6, so a grab that rounded the width down
  // to a multiple of 16 would lose it.
  painter.fill(1365, 767, 1, 1, {200, 100, 50});
  auto displays = CreateDisplayLayer();
  auto capture = CreateScreenCapture();
  CaptureOutcome out = captureScreen(displays.get(), capture.get(), 0);
  ASSERT_TRUE(out.img);
  ASSERT_EQ(out.img->width(), 1366);
  ASSERT_EQ(out.img->height(), 768);
  expectPixel(*out.img, 1365, 767, {200, 100, 50});
  expectPixel(*out.img, 1364, 767, {1, 2, 3});
}

TEST(CaptureX11, NoXServerIsNoImageAndNoError) {
  testing::ScopedEnv noDisplay("DISPLAY", std::string(":987"));
  auto displays = CreateDisplayLayer();
  auto capture = CreateScreenCapture();
  // Callers have to look at img as well as err: without a server the status is ok and the image
  // empty, while the direct grab below fails.
  CaptureOutcome out = captureScreen(displays.get(), capture.get(), 0);
  EXPECT_FALSE(out.img);
  EXPECT_TRUE(out.err.ok());
  Image image(10, 10);
  EXPECT_FALSE(capture->grab({0, 0, 10, 10}, image.data()).ok());
}

}  // namespace
}  // namespace parlune
