/*
 * Feeds synthetic pictures to a ChangeDetector and checks which ones become key frames, which
 * become lists of changed tiles and which produce nothing. The detector keeps a reference picture
 * between calls, so the order of the steps in a test matters: the first image sets the reference,
 * and later ones are compared with it. The fixture supplies quality and bit depth through
 * callbacks, and the last tests call the tile comparison and copy functions directly.
 */
#include "screen/change_detector.h"

#include <gtest/gtest.h>

#include "screen/screen_test_support.h"

namespace parlune {
namespace {

using testing::pixelAt;
using testing::solidImage;

constexpr std::uint8_t kGray = 0x40;

class ChangeDetectorTest : public ::testing::Test {
 protected:
  // The callbacks read members that are initialised after detector, so they may run only once the
  // fixture is complete. Reading through this lets a test change quality or bitDepth between two
  // frames.
  ChangeDetector detector{{[this] { return quality; }, [this] { return bitDepth; }}};
  int quality = 60;
  int bitDepth = 32;

  std::optional<CaptureFrame> step(Image image, int interval = 75) {
    // 1234 stands in for the capture time; the first test expects it back unchanged in captureDur.
    return detector.process(std::move(image), 1234, interval);
  }
  // Makes the detector's reference a plain gray 1920 x 1080 picture.
  void startWithGrayFullHD() {
    auto first = step(solidImage(1920, 1080, kGray, kGray, kGray));
    ASSERT_TRUE(first && first->isKeyframe);
  }
};

TEST_F(ChangeDetectorTest, FirstImageIsKeyFrameAndReferenceIsItsOwnCopy) {
  Image image = solidImage(64, 32, 1, 2, 3);
  // Taken before the move, so the test can tell whether the frame holds this very buffer or a
  // copy.
  const std::uint8_t* pixels = image.data();
  auto frame = step(std::move(image));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->isKeyframe);
  EXPECT_TRUE(frame->changedTiles.empty());
  EXPECT_EQ(frame->img.data(), pixels) << "the frame carries the new image";
  EXPECT_EQ(frame->quality, 60);
  EXPECT_EQ(frame->bitDepth, 32);
  EXPECT_EQ(frame->captureDur, 1234);
  EXPECT_EQ(frame->targetHeight, 0);
  ASSERT_NE(detector.reference(), nullptr);
  // The reference needs its own buffer: changed tiles are later written into it, which would alter
  // a frame that shared the memory.
  EXPECT_NE(detector.reference()->data(), pixels);
  EXPECT_EQ(0, std::memcmp(detector.reference()->data(), pixels, frame->img.size()));
}

TEST_F(ChangeDetectorTest, StillScreenSendsNothingUntilTheInterval) {
  // Key frame, then interval (5) identical images give nothing; the next is a key frame.
  ASSERT_TRUE(step(solidImage(16, 16, 9, 9, 9), 5));
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(step(solidImage(16, 16, 9, 9, 9), 5)) << i;
    EXPECT_EQ(detector.framesSinceKeyframe(), i + 1);
  }
  auto frame = step(solidImage(16, 16, 9, 9, 9), 5);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->isKeyframe);
  EXPECT_EQ(detector.framesSinceKeyframe(), 0);
}

TEST_F(ChangeDetectorTest, DefaultIntervalMakesThe76thImageAfterAKeyFrameAKeyFrame) {
  ASSERT_TRUE(step(solidImage(8, 8, 1, 1, 1)));
  for (int i = 1; i <= 75; ++i) ASSERT_FALSE(step(solidImage(8, 8, 1, 1, 1))) << i;
  auto frame = step(solidImage(8, 8, 1, 1, 1));
  ASSERT_TRUE(frame && frame->isKeyframe);
}

// With an interval of 2, the delta frame counts one and the still image after it counts two. The
// next image is then a key frame although its pixels equal the reference.
TEST_F(ChangeDetectorTest, DeltaFramesCountTowardsTheInterval) {
  ASSERT_TRUE(step(solidImage(16, 16, 1, 1, 1), 2));
  auto delta = step(solidImage(16, 16, 2, 2, 2), 2);
  ASSERT_TRUE(delta && !delta->isKeyframe);
  EXPECT_FALSE(step(solidImage(16, 16, 2, 2, 2), 2));
  auto key = step(solidImage(16, 16, 2, 2, 2), 2);
  ASSERT_TRUE(key && key->isKeyframe);
}

TEST_F(ChangeDetectorTest, UnsampledRowDifferenceIsNotSent) {
  startWithGrayFullHD();
  Image next = solidImage(1920, 1080, kGray, kGray, kGray);
  pixelAt(next, 0, 1)[0] = 0x41;  // the quick test sees it, tile sampling skips odd rows
  EXPECT_FALSE(step(std::move(next)));
  // An image that yields no frame still counts towards the next key frame.
  EXPECT_EQ(detector.framesSinceKeyframe(), 1);
}

TEST_F(ChangeDetectorTest, RedByteOfFirstPixelGivesTheFirstTile) {
  startWithGrayFullHD();
  Image next = solidImage(1920, 1080, kGray, kGray, kGray);
  // The smallest possible difference, one step in one colour byte, on a sampled pixel: a single
  // such pixel marks its whole tile as changed.
  pixelAt(next, 0, 0)[0] = 0x41;
  auto frame = step(std::move(next));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->isKeyframe);
  ASSERT_EQ(frame->changedTiles.size(), 1u);
  EXPECT_EQ(frame->changedTiles[0], (TileCoord{0, 0, 128, 128}));
}

TEST_F(ChangeDetectorTest, AlphaIsIgnored) {
  startWithGrayFullHD();
  // The last argument sets alpha to 0, so this picture differs from the reference in its alpha
  // bytes alone.
  Image next = solidImage(1920, 1080, kGray, kGray, kGray, 0);
  EXPECT_FALSE(step(std::move(next)));
}

TEST_F(ChangeDetectorTest, FullChangeListsTheWholeGridInOrderWithShorterBottomRow) {
  startWithGrayFullHD();
  auto frame = step(solidImage(1920, 1080, 1, 2, 3));
  ASSERT_TRUE(frame);
  // 1920 / 128 gives 15 full columns. 1080 / 128 is a little over 8, so a ninth row holds the
  // remaining 1080 - 1024 = 56 lines.
  ASSERT_EQ(frame->changedTiles.size(), 15u * 9u);
  EXPECT_EQ(frame->changedTiles[1], (TileCoord{128, 0, 256, 128}));
  // The list runs row by row: index 1 is the right-hand neighbour of the first tile, and index 15
  // starts the second row.
  EXPECT_EQ(frame->changedTiles[15], (TileCoord{0, 128, 128, 256}));
  EXPECT_EQ(frame->changedTiles.back(), (TileCoord{1792, 1024, 1920, 1080}));
  for (std::size_t i = 15 * 8; i < frame->changedTiles.size(); ++i) {
    EXPECT_EQ(frame->changedTiles[i].y2 - frame->changedTiles[i].y1, 56);
  }
  EXPECT_EQ(0, std::memcmp(detector.reference()->data(), frame->img.data(), frame->img.size()));
}

TEST_F(ChangeDetectorTest, ChangedTileIsCopiedWholeIntoTheReference) {
  startWithGrayFullHD();
  Image next = solidImage(1920, 1080, kGray, kGray, kGray);
  // A sampled change plus unsampled ones in the same tile (odd row, odd column).
  for (int y = 130; y < 200; ++y) {
    // The patch lies inside the tile that starts at 256, 128. Pixel 260, 130 is sampled, being 4
    // across and 2 down from the tile's corner, and that is enough to report the tile.
    for (int x = 260; x < 300; ++x) pixelAt(next, x, y)[0] = 0x99;
  }
  auto frame = step(std::move(next));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->changedTiles.size(), 1u);
  EXPECT_EQ(frame->changedTiles[0], (TileCoord{256, 128, 384, 256}));
  const Image& ref = *detector.reference();
  for (int y = 128; y < 256; ++y) {
    // Compares each row of the tile over its full 128 pixels of 4 bytes. Copying just the sampled
    // pixels would leave the others stale in the reference.
    ASSERT_EQ(0, std::memcmp(ref.data() + y * ref.stride() + 256 * 4,
                             frame->img.data() + y * frame->img.stride() + 256 * 4, 128 * 4))
        << y;
  }
  // Outside the tile the reference keeps the old picture.
  EXPECT_EQ(ref.data()[0], kGray);
}

TEST_F(ChangeDetectorTest, OddSizesHaveNarrowEdgeTiles) {
  struct Case {
    int width, height;
    TileCoord last;
  };
  // 1366 leaves a last column of 1366 - 1280 = 86 pixels, while 768 is exactly six rows. 130 x 129
  // leaves a corner tile 2 pixels wide and 1 high, which is still compared because sampling starts
  // at the tile's own corner.
  for (const Case& c : {Case{1366, 768, {1280, 640, 1366, 768}}, Case{1, 1, {0, 0, 1, 1}},
                        Case{130, 129, {128, 128, 130, 129}}}) {
    ChangeDetector d({[] { return 60; }, [] { return 32; }});
    ASSERT_TRUE(d.process(solidImage(c.width, c.height, 0, 0, 0), 0, 75));
    auto frame = d.process(solidImage(c.width, c.height, 5, 5, 5), 0, 75);
    ASSERT_TRUE(frame) << c.width << "x" << c.height;
    EXPECT_EQ(frame->changedTiles.back(), c.last) << c.width << "x" << c.height;
  }
}

TEST_F(ChangeDetectorTest, SizeChangeOrDiscardedReferenceGivesAKeyFrame) {
  ASSERT_TRUE(step(solidImage(32, 32, 1, 1, 1)));
  auto resized = step(solidImage(32, 16, 1, 1, 1));
  ASSERT_TRUE(resized && resized->isKeyframe);
  detector.discardReference();
  auto after = step(solidImage(32, 16, 1, 1, 1));
  ASSERT_TRUE(after && after->isKeyframe) << "identical pixels, but the reference was discarded";
}

TEST_F(ChangeDetectorTest, QualityAndBitDepthAreReadForEachFrame) {
  ASSERT_TRUE(step(solidImage(8, 8, 1, 1, 1)));
  quality = 25;
  bitDepth = 1;
  auto frame = step(solidImage(8, 8, 2, 2, 2));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->quality, 25);
  EXPECT_EQ(frame->bitDepth, 1);
}

TEST_F(ChangeDetectorTest, EmptyImagesNeverCrash) {
  // With no reference yet, even an empty image is a key frame. The second one matches it and gives
  // nothing, and the 4 x 4 image is a change of size.
  ASSERT_TRUE(step(Image()));
  EXPECT_FALSE(step(Image()));
  auto grown = step(solidImage(4, 4, 1, 1, 1));
  EXPECT_TRUE(grown && grown->isKeyframe);
}

TEST(CompareTile, SamplesEverySecondRowAndFourthPixel) {
  Image a = solidImage(128, 128, 0, 0, 0);
  Image b = solidImage(128, 128, 0, 0, 0);
  EXPECT_TRUE(compareTile(a, b, 0, 0, 128, 128));
  pixelAt(b, 1, 0)[2] = 1;  // not a sampled pixel
  pixelAt(b, 4, 1)[2] = 1;  // not a sampled row
  EXPECT_TRUE(compareTile(a, b, 0, 0, 128, 128));
  // Also the last sampled position in the tile, since the next steps would be row 128 and pixel
  // 128.
  pixelAt(b, 124, 126)[2] = 1;  // sampled: row 126, pixel 124
  EXPECT_FALSE(compareTile(a, b, 0, 0, 128, 128));
}

TEST(CompareTile, TileOutsideEitherImageCountsAsChanged) {
  Image a = solidImage(64, 64, 0, 0, 0);
  Image b = solidImage(32, 32, 0, 0, 0);
  EXPECT_FALSE(compareTile(a, b, 0, 0, 64, 64));
  // Both arguments are the same image, so the negative start alone makes the result false.
  EXPECT_FALSE(compareTile(a, a, -1, 0, 10, 10));
  Image target = solidImage(32, 32, 7, 7, 7);
  copyTilePix(target, a, 0, 0, 64, 64);  // ignored, nothing written outside
  EXPECT_EQ(target.data()[0], 7);
}

}  // namespace
}  // namespace parlune
