/*
 * Decides for each grabbed image whether the stream sends it whole, as changed tiles, or not at
 * all. process compares it with a reference copy in stages of rising cost: bounds and key-frame
 * interval, a sparse test of the buffer, then a sampled comparison tile by tile. What is emitted
 * is also copied into the reference, so the next comparison is against the picture last emitted.
 */
#include "screen/change_detector.h"

#include <algorithm>
#include <cstring>

namespace parlune {
namespace {

// Sampling steps: the quick test reads one byte in 32 (the red byte of every eighth
// pixel); tile comparison reads every second row and every fourth pixel of it.
constexpr std::size_t kQuickTestStride = 32;
constexpr int kTileRowStep = 2;
constexpr int kTilePixelStep = 4;

// An empty tile (x1 == x2) passes; anything but RGBA fails, since the callers count four bytes per
// pixel.
bool tileInside(const Image& image, int x1, int y1, int x2, int y2) {
  return x1 >= 0 && y1 >= 0 && x1 <= x2 && y1 <= y2 && x2 <= image.width() &&
         y2 <= image.height() && image.format() == PixelFormat::RGBA;
}

}  // namespace

bool compareTile(const Image& current, const Image& reference, int x1, int y1, int x2, int y2) {
  if (!tileInside(current, x1, y1, x2, y2) || !tileInside(reference, x1, y1, x2, y2)) {
    return false;
  }
  const std::size_t currentStride = current.stride();
  const std::size_t referenceStride = reference.stride();
  // A full 128 x 128 tile gives 64 rows of 32 pixels, so 2,048 of its 16,384 pixels are read; a
  // change between them goes unnoticed here.
  for (int y = y1; y < y2; y += kTileRowStep) {
    const std::uint8_t* a = current.data() + static_cast<std::size_t>(y) * currentStride;
    const std::uint8_t* b = reference.data() + static_cast<std::size_t>(y) * referenceStride;
    for (int x = x1; x < x2; x += kTilePixelStep) {
      const std::size_t at = static_cast<std::size_t>(x) * 4;
      if (a[at] != b[at] || a[at + 1] != b[at + 1] || a[at + 2] != b[at + 2]) return false;
    }
  }
  return true;
}

void copyTilePix(Image& reference, const Image& current, int x1, int y1, int x2, int y2) {
  if (!tileInside(current, x1, y1, x2, y2) || !tileInside(reference, x1, y1, x2, y2)) return;
  const std::size_t rowBytes = static_cast<std::size_t>(x2 - x1) * 4;
  // Rows and pixels the comparison skipped are copied too, because the whole tile is encoded.
  for (int y = y1; y < y2; ++y) {
    std::memcpy(reference.data() + static_cast<std::size_t>(y) * reference.stride() + x1 * 4,
                current.data() + static_cast<std::size_t>(y) * current.stride() + x1 * 4, rowBytes);
  }
}

bool looksUnchanged(const Image& current, const Image& reference) {
  const std::size_t length = current.size();
  if (length != reference.size()) return false;
  // Has to come before the reads below: length - 1 would wrap for an empty buffer.
  if (length == 0) return true;
  const std::uint8_t* a = current.data();
  const std::uint8_t* b = reference.data();
  if (a[0] != b[0] || a[length - 1] != b[length - 1] || a[length / 2] != b[length / 2]) {
    return false;
  }
  for (std::size_t i = 0; i < length; i += kQuickTestStride) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::optional<CaptureFrame> ChangeDetector::process(Image image, std::int64_t captureDur,
                                                    int keyframeInterval) {
  const bool sameBounds = reference_ && reference_->width() == image.width() &&
                          reference_->height() == image.height() &&
                          reference_->format() == image.format();
  // An interval of 0 or less makes every image a key frame. With 30, the 30 images after a key
  // frame bring the counter to 30 and the 31st is the next key frame.
  if (!sameBounds || framesSinceKeyframe_ >= keyframeInterval) {
    if (!sameBounds) reference_.emplace(image.width(), image.height(), image.format());
    const std::size_t bytes = std::min(reference_->size(), image.size());
    if (bytes > 0) std::memcpy(reference_->data(), image.data(), bytes);
    framesSinceKeyframe_ = 0;
    return emit(std::move(image), captureDur, true, {});
  }

  if (looksUnchanged(image, *reference_)) {
    // Unchanged images count too, so a still screen also gets its key frame, which carries any
    // change the sampling missed.
    ++framesSinceKeyframe_;
    return std::nullopt;
  }

  std::vector<TileCoord> changed;
  const int width = image.width();
  const int height = image.height();
  // Edge tiles are cut short: 1080 rows give nine tile rows, the last from 1024 to 1080.
  for (int y1 = 0; y1 < height; y1 += kTileSize) {
    const int y2 = std::min(height, y1 + kTileSize);
    for (int x1 = 0; x1 < width; x1 += kTileSize) {
      const int x2 = std::min(width, x1 + kTileSize);
      if (!compareTile(image, *reference_, x1, y1, x2, y2)) changed.push_back({x1, y1, x2, y2});
    }
  }
  ++framesSinceKeyframe_;
  if (changed.empty()) return std::nullopt;
  // Must run before emit, which takes the image away.
  for (const TileCoord& t : changed) copyTilePix(*reference_, image, t.x1, t.y1, t.x2, t.y2);
  return emit(std::move(image), captureDur, false, std::move(changed));
}

CaptureFrame ChangeDetector::emit(Image image, std::int64_t captureDur, bool keyframe,
                                  std::vector<TileCoord> tiles) {
  CaptureFrame frame;
  frame.img = std::move(image);
  frame.isKeyframe = keyframe;
  frame.changedTiles = std::move(tiles);
  frame.quality = settings_.quality ? settings_.quality() : 0;
  frame.bitDepth = settings_.bitDepth ? settings_.bitDepth() : 0;
  frame.captureDur = captureDur;
  return frame;
}

}  // namespace parlune
