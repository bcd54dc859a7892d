#pragma once
// Pictures as the screen stream handles them: RGBA (R, G, B, A bytes per pixel) or 8-bit
// gray, rows packed without gaps in an owned buffer, origin (0, 0) at the top-left.
// ImageView points into such a buffer, for example at one tile, without copying.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace parlune {

enum class PixelFormat { RGBA, Gray };

inline int bytesPerPixel(PixelFormat format) {
  return format == PixelFormat::RGBA ? 4 : 1;
}

struct ImageView {
  const std::uint8_t* pixels = nullptr;  // top-left pixel
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  PixelFormat format = PixelFormat::RGBA;
};

// Returns an image's pixel buffer to the buffer pool (or frees it) when the image ends.
struct PixelBufferRelease {
  std::size_t bytes = 0;
  void operator()(std::uint8_t* pixels) const;
};

class Image {
 public:
  Image() = default;
  // The pixels are left uninitialised: every user overwrites them whole. Sizes below 0
  // count as 0.
  Image(int width, int height, PixelFormat format = PixelFormat::RGBA);
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Image clone() const;

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * bytesPerPixel(format_); }
  std::size_t size() const { return stride() * static_cast<std::size_t>(height_); }
  bool empty() const { return size() == 0; }
  std::uint8_t* data() { return pixels_.get(); }
  const std::uint8_t* data() const { return pixels_.get(); }

  ImageView view() const { return {data(), width_, height_, stride(), format_}; }
  // The rectangle [x1, x2) x [y1, y2); the caller keeps it inside the image.
  ImageView view(int x1, int y1, int x2, int y2) const {
    return {data() + static_cast<std::size_t>(y1) * stride() +
                static_cast<std::size_t>(x1) * bytesPerPixel(format_),
            x2 - x1, y2 - y1, stride(), format_};
  }

 private:
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::RGBA;
  std::unique_ptr<std::uint8_t[], PixelBufferRelease> pixels_;
};

}  // namespace parlune
