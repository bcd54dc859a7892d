#include "screen/image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <deque>
#include <mutex>

namespace parlune {
namespace {

// The stream allocates whole-screen pictures many times a second, all of a few sizes.
// A fresh buffer that large comes straight from mmap, and touching it faults in every page
// again (about 2,000 faults for a 1080p frame, more CPU than comparing the frame), so
// buffers of whole-screen size are kept when freed and handed out again.
class PixelBufferPool {
 public:
  static constexpr std::size_t kSmallestPooled = 1 << 20;
  static constexpr std::size_t kMaxBuffers = 8;
  static constexpr std::size_t kMaxBytes = std::size_t{96} << 20;

  static PixelBufferPool& instance() {
    // Never destroyed: images may end during static destruction.
    static PixelBufferPool* pool = new PixelBufferPool;
    return *pool;
  }

  std::uint8_t* take(std::size_t bytes) {
    if (bytes >= kSmallestPooled) {
      std::lock_guard lock(mu_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->bytes == bytes) {
          std::uint8_t* pixels = it->pixels;
          freeBytes_ -= bytes;
          free_.erase(it);
          return pixels;
        }
      }
    }
    return allocate(bytes);
  }

  void give(std::uint8_t* pixels, std::size_t bytes) {
    if (bytes < kSmallestPooled || bytes > kMaxBytes) {
      release(pixels, bytes);
      return;
    }
    std::deque<Entry> dropped;
    {
      std::lock_guard lock(mu_);
      free_.push_back({pixels, bytes});
      freeBytes_ += bytes;
      // The oldest go first: they are of sizes the stream no longer uses.
      while (free_.size() > kMaxBuffers || freeBytes_ > kMaxBytes) {
        freeBytes_ -= free_.front().bytes;
        dropped.push_back(free_.front());
        free_.pop_front();
      }
    }
    for (const Entry& entry : dropped) release(entry.pixels, entry.bytes);
  }

 private:
  // Whole-screen buffers sit on transparent huge pages where the system offers them: the
  // change test scans two of them per frame, and 2 MiB pages spare it most TLB misses.
  static std::uint8_t* allocate(std::size_t bytes) {
    if (bytes < kSmallestPooled) return static_cast<std::uint8_t*>(std::malloc(bytes));
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* pixels = std::aligned_alloc(kHugePage, rounded);
    if (pixels) madvise(pixels, rounded, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(pixels);
  }
  static void release(std::uint8_t* pixels, std::size_t) { std::free(pixels); }

  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  struct Entry {
    std::uint8_t* pixels;
    std::size_t bytes;
  };
  std::mutex mu_;
  std::deque<Entry> free_;     // guarded by mu_: oldest first
  std::size_t freeBytes_ = 0;  // guarded by mu_
};

}  // namespace

void PixelBufferRelease::operator()(std::uint8_t* pixels) const {
  if (pixels) PixelBufferPool::instance().give(pixels, bytes);
}

Image::Image(int width, int height, PixelFormat format)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), format_(format) {
  if (width_ == 0 || height_ == 0) {
    width_ = height_ = 0;
    return;
  }
  const std::size_t bytes = size();
  std::uint8_t* pixels = PixelBufferPool::instance().take(bytes);
  if (!pixels) throw std::bad_alloc();
  pixels_ = std::unique_ptr<std::uint8_t[], PixelBufferRelease>(pixels, PixelBufferRelease{bytes});
}

Image Image::clone() const {
  Image copy(width_, height_, format_);
  if (!empty()) std::memcpy(copy.data(), data(), size());
  return copy;
}

}  // namespace parlune
