#include "screen/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace parlune {
namespace {

// Freed whole-screen buffers are handed out again; a buffer must never come back for an
// image of another size (under the sanitizers a smaller buffer would overflow here) nor to
// two live images at once.
TEST(ImageBuffers, ReusedBuffersFitTheirImageAndAreNeverShared) {
  const std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {1280, 720}, {2560, 1440}, {1920, 1080}};
  for (int round = 0; round < 3; ++round) {
    std::vector<Image> live;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      live.emplace_back(sizes[i].first, sizes[i].second);
      std::memset(live.back().data(), static_cast<int>(i + 1), live.back().size());
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
      const std::uint8_t* pixels = live[i].data();
      EXPECT_EQ(pixels[0], i + 1);
      EXPECT_EQ(pixels[live[i].size() - 1], i + 1);
    }
  }
}

TEST(ImageBuffers, ManyThreadsMakeAndDropFrames) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        Image image(1024 + 64 * (i % 3), 768);
        std::memset(image.data(), t, image.size());
        Image copy = image.clone();
        EXPECT_EQ(copy.data()[copy.size() - 1], t);
      }
    });
  }
}

}  // namespace
}  // namespace parlune
