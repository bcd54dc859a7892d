/*
 * Checks the pixel operations that a frame goes through before encoding: resizing, colour
 * reduction and the conversion of BGRX rows to RGBA. Most inputs are tiny or flat pictures whose
 * result can be worked out by hand, and the comparisons are exact since none of these steps is
 * lossy in an unpredictable way. Resizing takes ownership of its image, whereas colour reduction
 * reads through a view and returns a new image only if the depth calls for one.
 */
#include "screen/image_ops.h"

#include <gtest/gtest.h>

#include "platform/pixel_convert.h"
#include "screen/screen_test_support.h"

namespace parlune {
namespace {

using testing::pixelAt;
using testing::solidImage;

struct ResizeCase {
  const char* name;
  int width, height, target;
  int expectWidth, expectHeight;
};

class ResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, ScalesDownOrKeepsTheImage) {
  const ResizeCase& c = GetParam();
  Image source = solidImage(c.width, c.height, 1, 2, 3);
  // Noted before the move, so that the buffer can be recognised afterwards: when the size does not
  // change, the same pixels must come back without a copy.
  const std::uint8_t* original = source.data();
  Image result = resizeNearestNeighbor(std::move(source), c.target);
  EXPECT_EQ(result.width(), c.expectWidth);
  EXPECT_EQ(result.height(), c.expectHeight);
  if (c.expectWidth == c.width && c.expectHeight == c.height) {
    EXPECT_EQ(result.data(), original) << "an unscaled image is the input itself";
  }
}

// The width follows the height in proportion and is truncated: 1366 * 720 / 768 = 1280.6 gives
// 1280. For 1 x 1000 at target 10 the width would be 0, so the source is kept. A target that is
// zero, negative or not below the height also keeps it. The names become test names, so they must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ResizeTest,
    ::testing::Values(ResizeCase{"FullHDTo720", 1920, 1080, 720, 1280, 720},
                      ResizeCase{"FullHDTo360", 1920, 1080, 360, 640, 360},
                      ResizeCase{"TargetEqualToHeight", 1920, 1080, 1080, 1920, 1080},
                      ResizeCase{"TargetAboveHeight", 1920, 1080, 2160, 1920, 1080},
                      ResizeCase{"TargetZero", 1920, 1080, 0, 1920, 1080},
                      ResizeCase{"TargetNegative", 1920, 1080, -720, 1920, 1080},
                      ResizeCase{"OddSizeTruncatesWidth", 1366, 768, 720, 1280, 720},
                      ResizeCase{"ZeroWidthKeepsSource", 1, 1000, 10, 1, 1000},
                      ResizeCase{"OnePixel", 1, 1, 1, 1, 1},
                      ResizeCase{"EmptyImage", 0, 0, 10, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resize, PicksNearestSourcePixelsWithoutBlending) {
  // 4 x 4 source whose pixel (x, y) carries x and y; halved to 2 x 2.
  Image source(4, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = pixelAt(source, x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 9;
    }
  }
  Image scaled = resizeNearestNeighbor(std::move(source), 2);
  ASSERT_EQ(scaled.width(), 2);
  ASSERT_EQ(scaled.height(), 2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const std::uint8_t* p = pixelAt(scaled, j, i);
      // Output pixel (j, i) comes from source pixel (2j, 2i), so (1, 1) carries 2 and 2. Averaging
      // neighbours would give other values.
      EXPECT_EQ(p[0], j * 2);
      EXPECT_EQ(p[1], i * 2);
      EXPECT_EQ(p[2], 7);
      EXPECT_EQ(p[3], 9);
    }
  }
}

struct QuantizeCase {
  const char* name;
  int bitDepth;
  std::uint8_t in[4];
  bool gray;
  std::uint8_t out[4];  // RGBA, or out[0] as the gray value
};

class QuantizeTest : public ::testing::TestWithParam<QuantizeCase> {};

TEST_P(QuantizeTest, ReducesColours) {
  const QuantizeCase& c = GetParam();
  Image source = solidImage(3, 2, c.in[0], c.in[1], c.in[2], c.in[3]);
  std::optional<Image> reduced = quantizeImage(source.view(), c.bitDepth);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(reduced->width(), 3);
  ASSERT_EQ(reduced->height(), 2);
  if (c.gray) {
    ASSERT_EQ(reduced->format(), PixelFormat::Gray);
    // A gray image holds one byte per pixel, so each byte is compared with out[0] alone.
    for (std::size_t i = 0; i < reduced->size(); ++i) EXPECT_EQ(reduced->data()[i], c.out[0]);
  } else {
    ASSERT_EQ(reduced->format(), PixelFormat::RGBA);
    for (std::size_t i = 0; i < reduced->size(); i += 4) {
      EXPECT_EQ(0, std::memcmp(reduced->data() + i, c.out, 4));
    }
  }
}

// Depth 16 keeps the top 5, 6 and 5 bits, so 0x0F, 0x07, 0x13 become 0x08, 0x04, 0x10; depth 12
// keeps the top 4 bits of each channel. Both leave alpha as it was. Depth 1 compares a weighted
// brightness with a threshold between 127 and 128: green at 219 alone passes it, while blue at 255
// does not.
INSTANTIATE_TEST_SUITE_P(
    Table, QuantizeTest,
    ::testing::Values(
        QuantizeCase{"Depth16White", 16, {255, 255, 255, 77}, false, {0xF8, 0xFC, 0xF8, 77}},
        QuantizeCase{"Depth16Mixed", 16, {0x0F, 0x07, 0x13, 1}, false, {0x08, 0x04, 0x10, 1}},
        QuantizeCase{"Depth12White", 12, {255, 255, 255, 255}, false, {0xF0, 0xF0, 0xF0, 255}},
        QuantizeCase{"Depth1MidGrayIsWhite", 1, {128, 128, 128, 255}, true, {255}},
        QuantizeCase{"Depth1DarkGrayIsBlack", 1, {127, 127, 127, 255}, true, {0}},
        QuantizeCase{"Depth1GreenWeighsMost", 1, {0, 219, 0, 255}, true, {255}},
        QuantizeCase{"Depth1BlueWeighsLeast", 1, {0, 0, 255, 255}, true, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Quantize, OtherDepthsMeanFullColour) {
  Image source = solidImage(2, 2, 1, 2, 3);
  // An empty result means that the caller goes on with the source image.
  for (int depth : {32, 24, 8, 0, -1, 2, 1000}) {
    EXPECT_FALSE(quantizeImage(source.view(), depth)) << depth;
  }
}

TEST(Quantize, TileIsReducedOverItsOwnRectangleOnly) {
  // A 6 x 4 frame; the 2 x 2 tile at (2, 1) is white, the rest is a different colour.
  Image frame = solidImage(6, 4, 0x11, 0x22, 0x33);
  for (int y = 1; y < 3; ++y) {
    for (int x = 2; x < 4; ++x) std::memset(pixelAt(frame, x, y), 0xFF, 4);
  }
  // The view's corners are left, top, right, bottom with the last two exclusive, so it covers 2 x
  // 2 pixels. Its rows are still a whole frame row apart; stepping by the tile's width instead
  // would pick up the surrounding colour.
  std::optional<Image> tile = quantizeImage(frame.view(2, 1, 4, 3), 16);
  ASSERT_TRUE(tile);
  ASSERT_EQ(tile->width(), 2);
  ASSERT_EQ(tile->height(), 2);
  const std::uint8_t expected[4] = {0xF8, 0xFC, 0xF8, 0xFF};
  for (std::size_t i = 0; i < tile->size(); i += 4) {
    EXPECT_EQ(0, std::memcmp(tile->data() + i, expected, 4));
  }
}

TEST(PixelConvert, BgrxRowsWithPaddingBecomePackedRgba) {
  // Two rows of two pixels, each row padded to 12 bytes as a server may pad them.
  const std::uint8_t bgrx[24] = {0x03, 0x02, 0x01, 0x00, 0x30, 0x20, 0x10, 0x99,
                                 0xEE, 0xEE, 0xEE, 0xEE, 0xFF, 0x00, 0x80, 0x00,
                                 0x00, 0xFF, 0x00, 0x42, 0xEE, 0xEE, 0xEE, 0xEE};
  std::uint8_t rgba[16] = {};
  // The stride of 12 is 8 bytes of pixels and 4 of padding, so no 0xEE may reach the output. The
  // fourth source byte is ignored, whether 0x00, 0x99 or 0x42, and alpha is set to 0xFF.
  convertBgrxToRgba(bgrx, 12, rgba, 2, 2);
  const std::uint8_t expected[16] = {0x01, 0x02, 0x03, 0xFF, 0x10, 0x20, 0x30, 0xFF,
                                     0x80, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
  EXPECT_EQ(0, std::memcmp(rgba, expected, 16));
}

TEST(PixelConvert, OddWidthsConvertEveryPixel) {
  // These widths are not multiples of four, so a conversion that works on groups of pixels has
  // some left over at the end of the row.
  for (int width : {1, 3, 7, 1366}) {
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
      bgrx[4 * x] = static_cast<std::uint8_t>(x);
      bgrx[4 * x + 1] = 0x55;
      bgrx[4 * x + 2] = static_cast<std::uint8_t>(255 - x);
    }
    std::vector<std::uint8_t> rgba(bgrx.size(), 0);
    convertBgrxToRgba(bgrx.data(), bgrx.size(), rgba.data(), width, 1);
    for (int x = 0; x < width; ++x) {
      // The casts wrap just as they did when the row was filled: at x = 300 red is 255 - 300 =
      // -45, stored as 211.
      ASSERT_EQ(rgba[4 * x], static_cast<std::uint8_t>(255 - x)) << width;
      ASSERT_EQ(rgba[4 * x + 1], 0x55);
      ASSERT_EQ(rgba[4 * x + 2], static_cast<std::uint8_t>(x));
      ASSERT_EQ(rgba[4 * x + 3], 0xFF);
    }
  }
}

}  // namespace
}  // namespace parlune
