/*
 * Checks encodeFrame and writeTileContainer by reading their output back, and TaskPool by counting
 * calls. A key frame must come out as one JPEG, which is parsed and decoded to check its size,
 * colour format and sample pixels. A frame with changed tiles must come out as a TILE container,
 * which parseContainer splits so that each tile can be checked on its own. One test encodes the
 * same frame with and without a pool and compares the bytes.
 */
#include "screen/frame_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "screen/screen_test_support.h"
#include "screen/task_pool.h"

namespace parlune {
namespace {

using testing::isJpeg;
using testing::pixelAt;
using testing::readJpegHeader;
using testing::solidImage;

// Takes the highest byte first: 03 E8 gives 3 * 256 + 232 = 1000. Without the cast to unsigned
// char, a platform with signed char would sign-extend E8 and its upper bits would swamp the value.
std::uint32_t readBE(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct ParsedTile {
  int x, y, w, h, type;
  std::string jpeg;
};

// Reads a TILE container back; fails the test on a malformed one.
std::vector<ParsedTile> parseContainer(const std::string& bytes) {
  std::vector<ParsedTile> tiles;
  EXPECT_EQ(bytes.substr(0, 4), "TILE");
  // The header is 6 bytes: the tag and a 2-byte tile count. Each tile then has 13 bytes of fields
  // (x, y, w and h in 2 bytes each, type in 1, JPEG length in 4) followed by the JPEG itself.
  const std::uint32_t count = readBE(bytes, 4, 2);
  std::size_t at = 6;
  for (std::uint32_t i = 0; i < count; ++i) {
    ParsedTile t{
        static_cast<int>(readBE(bytes, at, 2)),     static_cast<int>(readBE(bytes, at + 2, 2)),
        static_cast<int>(readBE(bytes, at + 4, 2)), static_cast<int>(readBE(bytes, at + 6, 2)),
        static_cast<unsigned char>(bytes[at + 8]),  ""};
    const std::uint32_t length = readBE(bytes, at + 9, 4);
    t.jpeg = bytes.substr(at + 13, length);
    at += 13 + length;
    tiles.push_back(std::move(t));
  }
  // The walk must end exactly at the last byte, so stray bytes after the last tile or a wrong
  // length fail here.
  EXPECT_EQ(at, bytes.size());
  return tiles;
}

CaptureFrame keyFrame(Image image, int quality = 60, int bitDepth = 32) {
  CaptureFrame frame;
  frame.img = std::move(image);
  frame.isKeyframe = true;
  frame.quality = quality;
  frame.bitDepth = bitDepth;
  return frame;
}

// The size is 6 + 13 + 1000 = 1019. In the expected header 00 80 is the width and height of 128,
// and 03 E8 at the end is the length 1000.
TEST(TileContainer, MatchesTheDocumentedExampleByteForByte) {
  const std::string jpeg(1000, '\x5A');
  const std::string bytes = writeTileContainer({{0, 0, 128, 128, jpeg}});
  ASSERT_EQ(bytes.size(), 1019u);
  const unsigned char head[] = {0x54, 0x49, 0x4C, 0x45, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x03, 0xE8};
  EXPECT_EQ(0, std::memcmp(bytes.data(), head, sizeof head));
  EXPECT_EQ(bytes.substr(19), jpeg);
}

TEST(TileContainer, EmptyListAndLargeCoordinates) {
  // The length 6 is given because the string constructor would otherwise stop at the first zero
  // byte and drop the count.
  EXPECT_EQ(writeTileContainer({}), std::string("TILE\0\0", 6));
  // Coordinates above 255 need both bytes: 1792 is 07 00 and 3712 is 0E 80.
  const std::string bytes =
      writeTileContainer({{1792, 1024, 128, 56, "ab"}, {3712, 2048, 128, 112, "c"}});
  auto tiles = parseContainer(bytes);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0].x, 1792);
  EXPECT_EQ(tiles[0].y, 1024);
  EXPECT_EQ(tiles[0].h, 56);
  EXPECT_EQ(tiles[1].x, 3712);
  EXPECT_EQ(tiles[1].jpeg, "c");
}

TEST(EncodeFrame, KeyFrameIsOneColourJpegWith420Subsampling) {
  auto bytes = encodeFrame(keyFrame(solidImage(1366, 768, 200, 30, 60)), nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_TRUE(isJpeg(*bytes));
  // FF D9 is the JPEG end marker, so the stream is complete and nothing follows it.
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[bytes->size() - 2]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[bytes->size() - 1]), 0xD9);
  auto info = readJpegHeader(*bytes);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 1366);
  EXPECT_EQ(info.height, 768);
  EXPECT_EQ(info.subsampling, TJSAMP_420);
  EXPECT_EQ(info.colorspace, TJCS_YCbCr);
  int w = 0, h = 0;
  auto rgb = testing::decodeJpegRGB(*bytes, w, h);
  ASSERT_FALSE(rgb.empty());
  EXPECT_NEAR(rgb[0], 200, 4);
  EXPECT_NEAR(rgb[1], 30, 4);
  EXPECT_NEAR(rgb[2], 60, 4);
}

TEST(EncodeFrame, OneBitDepthGivesGrayJpegOfOnlyBlackAndWhite) {
  // The left half is 128 and the right half 127, the two sides of the threshold. The edge at x =
  // 32 lies on an 8-pixel JPEG block boundary, so it does not smear into the pixels sampled in
  // columns 4 and 60.
  Image image = solidImage(64, 16, 128, 128, 128);
  for (int y = 0; y < 16; ++y) {
    for (int x = 32; x < 64; ++x) std::memset(pixelAt(image, x, y), 127, 3);
  }
  auto bytes = encodeFrame(keyFrame(std::move(image), 100, 1), nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto info = readJpegHeader(*bytes);
  EXPECT_EQ(info.subsampling, TJSAMP_GRAY);
  EXPECT_EQ(info.colorspace, TJCS_GRAY);
  int w = 0, h = 0;
  auto rgb = testing::decodeJpegRGB(*bytes, w, h);
  ASSERT_EQ(rgb.size(), 64u * 16 * 3);
  EXPECT_GE(rgb[(8 * 64 + 4) * 3], 250) << "(128,128,128) became white";
  EXPECT_LE(rgb[(8 * 64 + 60) * 3], 5) << "(127,127,127) became black";
}

TEST(EncodeFrame, DepthsWithoutMeaningGiveTheFullColourBytes) {
  auto full = encodeFrame(keyFrame(solidImage(40, 30, 90, 100, 110), 60, 32), nullptr);
  ASSERT_TRUE(full.ok());
  for (int depth : {8, 24, 0, -5}) {
    auto other = encodeFrame(keyFrame(solidImage(40, 30, 90, 100, 110), 60, depth), nullptr);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other, *full) << depth;
  }
}

TEST(EncodeFrame, QualityOutsideTheScaleIsClamped) {
  auto encode = [](int quality) {
    Image image(64, 64);
    for (std::size_t i = 0; i < image.size(); ++i)
      image.data()[i] = static_cast<std::uint8_t>(i * 7);
    auto bytes = encodeFrame(keyFrame(std::move(image), quality), nullptr);
    // EXPECT, not ASSERT: the fatal form returns without a value, which a lambda returning a
    // string cannot do.
    EXPECT_TRUE(bytes.ok());
    return bytes.valueOr("");
  };
  EXPECT_EQ(encode(0), encode(1));
  EXPECT_EQ(encode(-20), encode(1));
  EXPECT_EQ(encode(500), encode(100));
  EXPECT_NE(encode(1), encode(100));
}

TEST(EncodeFrame, DeltaFrameHoldsOneJpegPerTileInListOrder) {
  CaptureFrame frame;
  frame.img = solidImage(1920, 1080, 10, 200, 10);
  frame.quality = 60;
  frame.bitDepth = 32;
  // Rectangles are given as left, top, right, bottom with the last two exclusive, while the
  // container stores width and height. The last one becomes 1920 - 1792 = 128 by 1080 - 1024 = 56,
  // a tile cut short by the frame's bottom edge.
  frame.changedTiles = {{0, 0, 128, 128}, {640, 256, 768, 384}, {1792, 1024, 1920, 1080}};
  TaskPool pool(2);
  auto bytes = encodeFrame(frame, &pool);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto tiles = parseContainer(*bytes);
  ASSERT_EQ(tiles.size(), 3u);
  const int expected[3][4] = {{0, 0, 128, 128}, {640, 256, 128, 128}, {1792, 1024, 128, 56}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tiles[i].x, expected[i][0]);
    EXPECT_EQ(tiles[i].y, expected[i][1]);
    EXPECT_EQ(tiles[i].w, expected[i][2]);
    EXPECT_EQ(tiles[i].h, expected[i][3]);
    EXPECT_EQ(tiles[i].type, 0);
    auto info = readJpegHeader(tiles[i].jpeg);
    EXPECT_EQ(info.width, expected[i][2]);
    EXPECT_EQ(info.height, expected[i][3]);
  }
  auto serial = encodeFrame(frame, nullptr);
  ASSERT_TRUE(serial.ok());
  EXPECT_EQ(*serial, *bytes) << "the pool changes nothing but the speed";
}

TEST(EncodeFrame, DeltaTilesAreColourReducedOverTheirOwnRectangle) {
  CaptureFrame frame;
  // At depth 1 the black left half must stay 0 and the right half, 200, must become 255. An
  // encoder that read the second tile from the frame's origin would give black there.
  frame.img = solidImage(256, 128, 0, 0, 0);
  for (int y = 0; y < 128; ++y) {
    for (int x = 128; x < 256; ++x) std::memset(pixelAt(frame.img, x, y), 200, 3);
  }
  frame.quality = 90;
  frame.bitDepth = 1;
  frame.changedTiles = {{0, 0, 128, 128}, {128, 0, 256, 128}};
  auto bytes = encodeFrame(frame, nullptr);
  ASSERT_TRUE(bytes.ok());
  auto tiles = parseContainer(*bytes);
  ASSERT_EQ(tiles.size(), 2u);
  int w = 0, h = 0;
  EXPECT_EQ(readJpegHeader(tiles[0].jpeg).colorspace, TJCS_GRAY);
  EXPECT_LE(testing::decodeJpegRGB(tiles[0].jpeg, w, h)[0], 5);
  EXPECT_GE(testing::decodeJpegRGB(tiles[1].jpeg, w, h)[0], 250);
}

TEST(EncodeFrame, BadInputIsAnErrorNotACrash) {
  EXPECT_FALSE(encodeFrame(keyFrame(Image()), nullptr).ok());
  CaptureFrame outside;
  outside.img = solidImage(100, 100, 1, 1, 1);
  outside.quality = 60;
  outside.bitDepth = 32;
  // The tile reaches to 128 in a frame of 100 x 100, so encoding it would read past the pixels.
  outside.changedTiles = {{0, 0, 128, 128}};
  auto bytes = encodeFrame(outside, nullptr);
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().find("outside"), std::string::npos);
}

TEST(TaskPool, RunsEveryPieceOnceForSeveralCallersAtOnce) {
  TaskPool pool(3);
  constexpr int kCallers = 4;
  constexpr std::size_t kPieces = 200;
  std::vector<std::vector<std::atomic<int>>> counts(kCallers);
  // Atomics can be neither copied nor moved, so each row is built at full size and its whole
  // buffer is handed over.
  for (auto& c : counts) c = std::vector<std::atomic<int>>(kPieces);
  std::vector<std::jthread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        pool.run(kPieces, [&](std::size_t i) { counts[c][i].fetch_add(1); });
      }
    });
  }
  // Destroying a jthread joins it, so the counts are final before they are read. Each piece must
  // then stand at 20, one for each round.
  callers.clear();
  for (auto& c : counts) {
    for (auto& n : c) EXPECT_EQ(n.load(), 20);
  }
}

}  // namespace
}  // namespace parlune
