// The TILE container, fuzzed by round trip: tiles written by the program's writer must
// read back unchanged with a strict reader. Half of the inputs go through the whole
// delta-frame encoder instead (a small picture, tile rectangles from the input, inside
// the picture or not): it either refuses the frame or writes a container whose tiles
// are the changed rectangles, each a JPEG of that size.

#include <fuzzer/FuzzedDataProvider.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "screen/change_detector.h"
#include "screen/frame_encoder.h"
#include "tile_reader.h"

namespace {

using namespace parlune;

void writerRoundTrip(FuzzedDataProvider& in) {
  std::vector<EncodedTile> tiles(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  for (EncodedTile& t : tiles) {
    t.x = in.ConsumeIntegral<std::uint16_t>();
    t.y = in.ConsumeIntegral<std::uint16_t>();
    t.w = in.ConsumeIntegral<std::uint16_t>();
    t.h = in.ConsumeIntegral<std::uint16_t>();
    t.bytes = in.ConsumeRandomLengthString(512);
  }
  const auto read = fuzz::readTileContainer(writeTileContainer(tiles));
  fuzz::expect(read.has_value() && read->size() == tiles.size(), "container does not read back");
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto& r = (*read)[i];
    const auto& t = tiles[i];
    fuzz::expect(r.x == t.x && r.y == t.y && r.w == t.w && r.h == t.h && r.pictureType == 0 &&
                     r.bytes == t.bytes,
                 "a tile changed on the way");
  }
}

void encoderRoundTrip(FuzzedDataProvider& in) {
  CaptureFrame frame;
  const int width = in.ConsumeIntegralInRange<int>(1, 300);
  const int height = in.ConsumeIntegralInRange<int>(1, 300);
  frame.img = Image(width, height);
  const std::string pixels = in.ConsumeBytesAsString(frame.img.size());
  std::memset(frame.img.data(), 0x80, frame.img.size());
  std::memcpy(frame.img.data(), pixels.data(), pixels.size());
  frame.quality = in.ConsumeIntegralInRange<int>(-5, 120);
  frame.bitDepth = in.PickValueInArray({0, 8, 16, 24, 32, 4, -1});
  frame.changedTiles.resize(in.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (TileCoord& c : frame.changedTiles) {
    c.x1 = in.ConsumeIntegralInRange<int>(-2, width + 2);
    c.y1 = in.ConsumeIntegralInRange<int>(-2, height + 2);
    c.x2 = in.ConsumeIntegralInRange<int>(-2, width + 2);
    c.y2 = in.ConsumeIntegralInRange<int>(-2, height + 2);
  }
  auto encoded = encodeFrame(frame, nullptr);
  if (!encoded.ok()) return;
  const auto read = fuzz::readTileContainer(encoded.value());
  fuzz::expect(read.has_value() && read->size() == frame.changedTiles.size(),
               "encoder's container does not read back");
  static tjhandle decoder = tjInitDecompress();
  for (std::size_t i = 0; i < read->size(); ++i) {
    const auto& r = (*read)[i];
    const TileCoord& c = frame.changedTiles[i];
    fuzz::expect(r.x == c.x1 && r.y == c.y1 && r.w == c.x2 - c.x1 && r.h == c.y2 - c.y1,
                 "tile rectangle differs from the changed tile");
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    fuzz::expect(
        tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(r.bytes.data()),
                            r.bytes.size(), &w, &h, &subsampling, &colourspace) == 0 &&
            w == r.w && h == r.h,
        "tile is no JPEG of its size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    writerRoundTrip(in);
  } else {
    encoderRoundTrip(in);
  }
  return 0;
}
