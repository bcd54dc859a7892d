#include "screen/image.h"

#include <algorithm>
#include <cstring>

namespace parlune {

Image::Image(int width, int height, PixelFormat format)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), format_(format) {
  if (width_ == 0 || height_ == 0) {
    width_ = height_ = 0;
    return;
  }
  pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(size());
}

Image Image::clone() const {
  Image copy(width_, height_, format_);
  if (!empty()) std::memcpy(copy.data(), data(), size());
  return copy;
}

}  // namespace parlune
