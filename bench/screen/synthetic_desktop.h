#pragma once
// A desktop-like RGBA picture for the benchmarks: a gradient background, windows with
// title bars and lines of glyph-sized marks, a photo-like area and a task bar. JPEG and
// change detection cost depend on content; a blank or noisy picture would mislead.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "screen/image.h"

namespace parlune::bench {

inline void fillRect(Image& image, int x1, int y1, int x2, int y2, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b) {
  for (int y = std::max(0, y1); y < std::min(image.height(), y2); ++y) {
    for (int x = std::max(0, x1); x < std::min(image.width(), x2); ++x) {
      std::uint8_t* p = image.data() + static_cast<std::size_t>(y) * image.stride() + x * 4;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
}

// Deterministic for a given size and seed; `variant` shifts the photo and the text so
// two variants differ everywhere those are.
inline Image syntheticDesktop(int width, int height, unsigned seed = 7, int variant = 0) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.data() + static_cast<std::size_t>(y) * image.stride() + x * 4;
      p[0] = static_cast<std::uint8_t>(20 + 40 * y / std::max(1, height));
      p[1] = static_cast<std::uint8_t>(60 + 60 * y / std::max(1, height));
      p[2] = static_cast<std::uint8_t>(120 + 100 * x / std::max(1, width));
      p[3] = 255;
    }
  }
  std::mt19937 random(seed + static_cast<unsigned>(variant));
  // Windows with title bars and text.
  const int windows[3][4] = {{60, 40, 1000, 700}, {700, 200, 1500, 900}, {1300, 80, 1880, 600}};
  for (const auto& w : windows) {
    const int x1 = w[0] * width / 1920, y1 = w[1] * height / 1080;
    const int x2 = w[2] * width / 1920, y2 = w[3] * height / 1080;
    fillRect(image, x1, y1, x2, y2, 250, 250, 248);
    fillRect(image, x1, y1, x2, y1 + 28, 45, 50, 60);
    for (int line = y1 + 40; line + 12 < y2; line += 18) {
      for (int x = x1 + 10; x + 8 < x2 - 10;) {
        const int word = 2 + static_cast<int>(random() % 9);
        for (int c = 0; c < word && x + 8 < x2 - 10; ++c, x += 8) {
          const int glyphHeight = 5 + static_cast<int>(random() % 5);
          fillRect(image, x, line + 10 - glyphHeight, x + 5 + static_cast<int>(random() % 2),
                   line + 10, 30, 30, 35);
        }
        x += 8;
      }
    }
  }
  // A photo-like area: smooth waves with a little grain.
  const int px1 = 1100 * width / 1920, py1 = 640 * height / 1080;
  const int px2 = 1860 * width / 1920, py2 = 1020 * height / 1080;
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int y = std::max(0, py1); y < std::min(height, py2); ++y) {
    for (int x = std::max(0, px1); x < std::min(width, px2); ++x) {
      std::uint8_t* p = image.data() + static_cast<std::size_t>(y) * image.stride() + x * 4;
      const double u = (x + variant * 13) * 0.021, v = y * 0.017;
      p[0] = static_cast<std::uint8_t>(
          std::clamp(128 + 90 * std::sin(u) * std::cos(v * 1.3) + grain(random), 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(
          std::clamp(110 + 70 * std::sin(u * 0.7 + v) + grain(random), 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(
          std::clamp(90 + 60 * std::cos(u * 1.9 - v * 0.5) + grain(random), 0.0, 255.0));
    }
  }
  // Task bar.
  fillRect(image, 0, height - 40 * height / 1080, width, height, 32, 34, 40);
  return image;
}

}  // namespace parlune::bench
