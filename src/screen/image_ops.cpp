#include "screen/image_ops.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace parlune {
namespace {

constexpr std::uint8_t kMask5Bits = 0xF8;
constexpr std::uint8_t kMask6Bits = 0xFC;
constexpr std::uint8_t kMask4Bits = 0xF0;
// ITU-R BT.601 luma weights in thousandths, and the white threshold of the 1-bit picture.
constexpr int kLumaR = 299;
constexpr int kLumaG = 587;
constexpr int kLumaB = 114;
constexpr int kWhiteFrom = 128;

void maskChannels(const ImageView& in, Image& out, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // One 32-bit mask per pixel (alpha kept whole), applied to whole words.
  const std::uint8_t maskBytes[4] = {r, g, b, 0xFF};
  std::uint32_t mask;
  std::memcpy(&mask, maskBytes, 4);
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* __restrict src = in.pixels + static_cast<std::size_t>(y) * in.stride;
    std::uint8_t* __restrict dst = out.data() + static_cast<std::size_t>(y) * out.stride();
    for (int x = 0; x < in.width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, src + 4 * x, 4);
      p &= mask;
      std::memcpy(dst + 4 * x, &p, 4);
    }
  }
}

void thresholdToGray(const ImageView& in, Image& out) {
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* __restrict src = in.pixels + static_cast<std::size_t>(y) * in.stride;
    std::uint8_t* __restrict dst = out.data() + static_cast<std::size_t>(y) * out.stride();
    for (int x = 0; x < in.width; ++x) {
      const std::uint8_t* p = src + 4 * x;
      const int luma = (kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2]) / 1000;
      dst[x] = luma >= kWhiteFrom ? 255 : 0;
    }
  }
}

}  // namespace

Image resizeNearestNeighbor(Image image, int targetHeight) {
  const int width = image.width();
  const int height = image.height();
  if (targetHeight <= 0 || targetHeight >= height) return image;
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  const int newWidth = static_cast<int>(static_cast<double>(targetHeight) * ratio);
  if (newWidth <= 0) return image;

  std::vector<std::uint32_t> columnOffsets(static_cast<std::size_t>(newWidth));
  for (int j = 0; j < newWidth; ++j) {
    columnOffsets[j] =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(j) * width / newWidth * 4);
  }
  Image scaled(newWidth, targetHeight);
  const std::size_t srcStride = image.stride();
  const std::size_t dstStride = scaled.stride();
  for (int i = 0; i < targetHeight; ++i) {
    const std::int64_t sourceRow = static_cast<std::int64_t>(i) * height / targetHeight;
    const std::uint8_t* __restrict src = image.data() + sourceRow * srcStride;
    std::uint8_t* __restrict dst = scaled.data() + i * dstStride;
    for (int j = 0; j < newWidth; ++j) std::memcpy(dst + 4 * j, src + columnOffsets[j], 4);
  }
  return scaled;
}

std::optional<Image> quantizeImage(const ImageView& rgba, int bitDepth) {
  if (rgba.format != PixelFormat::RGBA) return std::nullopt;
  switch (bitDepth) {
    case 16: {
      Image out(rgba.width, rgba.height);
      maskChannels(rgba, out, kMask5Bits, kMask6Bits, kMask5Bits);
      return out;
    }
    case 12: {
      Image out(rgba.width, rgba.height);
      maskChannels(rgba, out, kMask4Bits, kMask4Bits, kMask4Bits);
      return out;
    }
    case 1: {
      Image out(rgba.width, rgba.height, PixelFormat::Gray);
      thresholdToGray(rgba, out);
      return out;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace parlune
