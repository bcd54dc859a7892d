#include "platform/pixel_convert.h"

#include <bit>
#include <cstring>

namespace parlune {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word masks below assume little-endian words");

// Pixels are handled as little-endian 32-bit words: 0xXXRRGGBB becomes 0xFFBBGGRR.
constexpr std::uint32_t kGreen = 0x0000ff00u;
constexpr std::uint32_t kOpaque = 0xff000000u;

inline std::uint32_t swapRedBlue(std::uint32_t p) {
  return ((p >> 16) & 0xffu) | (p & kGreen) | ((p & 0xffu) << 16) | kOpaque;
}

// Blocks of a fixed pixel count: a loop whose trip count is known lets the compiler's
// default (-O2) vectoriser turn it into whole-vector shifts and masks, which brings the
// conversion to the speed of memory.
constexpr int kBlockPixels = 16;

void convertRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
  int x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    const std::uint8_t* __restrict from = src + 4 * x;
    std::uint8_t* __restrict to = dst + 4 * x;
    for (int i = 0; i < kBlockPixels; ++i) {
      std::uint32_t p;
      std::memcpy(&p, from + 4 * i, 4);
      p = swapRedBlue(p);
      std::memcpy(to + 4 * i, &p, 4);
    }
  }
  for (; x < width; ++x) {
    std::uint32_t p;
    std::memcpy(&p, src + 4 * x, 4);
    p = swapRedBlue(p);
    std::memcpy(dst + 4 * x, &p, 4);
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
