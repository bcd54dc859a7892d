#include "platform/pixel_convert.h"

#include <bit>
#include <cstring>

namespace parlune {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word masks below assume little-endian words");

// One row as little-endian 32-bit words: 0xXXRRGGBB becomes 0xFFBBGGRR. Written as whole
// words with fixed masks so that the compiler turns it into vector shifts and masks; the
// loop then runs at the speed of memory.
void convertRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
  constexpr std::uint32_t kGreen = 0x0000ff00u;
  constexpr std::uint32_t kOpaque = 0xff000000u;
  for (int x = 0; x < width; ++x) {
    std::uint32_t p;
    std::memcpy(&p, src + 4 * x, 4);
    const std::uint32_t out = ((p >> 16) & 0xffu) | (p & kGreen) | ((p & 0xffu) << 16) | kOpaque;
    std::memcpy(dst + 4 * x, &out, 4);
  }
}

}  // namespace

void convertBgrxToRgba(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, int width,
                       int height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t dstStride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    convertRow(src + static_cast<std::size_t>(y) * srcStride, dst + y * dstStride, width);
  }
}

}  // namespace parlune
