/*
 * Builds test pictures, inspects encoded frames and records what the application emits. Frames can
 * be checked by their header, by their decoded pixels or by ViewerCanvas, which applies a sequence
 * of them as a viewer would and keeps the resulting picture. The event recorder locks its list
 * because events may arrive from a stream's thread, and waitFor lets a test wait for such results
 * without a fixed sleep.
 */
#pragma once
// Helpers of the screen tests: pictures, JPEG headers, recorded events and log lines.

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/ui_context.h"
#include "core/logging.h"
#include "screen/image.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace parlune::testing {

inline Image solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                        std::uint8_t a = 255) {
  Image image(width, height);
  for (std::size_t i = 0; i < image.size(); i += 4) {
    image.data()[i] = r;
    image.data()[i + 1] = g;
    image.data()[i + 2] = b;
    image.data()[i + 3] = a;
  }
  return image;
}

// Assumes 4 bytes per pixel, so it does not suit gray images. Coordinates are not checked, and the
// pointer is good only while the image keeps its buffer.
inline std::uint8_t* pixelAt(Image& image, int x, int y) {
  return image.data() + static_cast<std::size_t>(y) * image.stride() + x * 4;
}

struct JpegInfo {
  bool ok = false;
  int width = 0;
  int height = 0;
  // Starts at -1 because 0 is a real value in both TurboJPEG enumerations (4:4:4 and RGB).
  int subsampling = -1;  // TJSAMP_*
  int colorspace = -1;   // TJCS_*
};

inline JpegInfo readJpegHeader(const std::string& jpeg) {
  JpegInfo info;
  tjhandle handle = tjInitDecompress();
  info.ok =
      tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                          &info.width, &info.height, &info.subsampling, &info.colorspace) == 0;
  tjDestroy(handle);
  return info;
}

// Decodes a JPEG to RGB bytes (empty on failure).
inline std::vector<std::uint8_t> decodeJpegRGB(const std::string& jpeg, int& width, int& height) {
  JpegInfo info = readJpegHeader(jpeg);
  width = info.width;
  height = info.height;
  if (!info.ok) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  tjhandle handle = tjInitDecompress();
  // The zero pitch means rows packed at width * 3 bytes, which is what the buffer above was sized
  // for.
  const int failed = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                   jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (failed) return {};
  return rgb;
}

inline bool isJpeg(const std::string& bytes) {
  // Looks only at the start marker FF D8. The casts are needed because a signed char holding FF is
  // -1 and would not equal 0xFF.
  return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

inline bool isTileContainer(const std::string& bytes) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  return bytes.rfind("TILE", 0) == 0;
}

// The viewer's picture: key frames replace it, TILE containers paint their tiles on it.
class ViewerCanvas {
 public:
  // False when the frame cannot be read.
  bool apply(const std::string& frame) {
    if (isJpeg(frame)) {
      // A key frame sets the canvas size too, so it has to come before any tile can be painted.
      rgb_ = decodeJpegRGB(frame, width_, height_);
      return !rgb_.empty();
    }
    if (frame.rfind("TILE", 0) != 0 || frame.size() < 6) return false;
    auto be = [&](std::size_t at, int bytes) {
      std::uint32_t v = 0;
      for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(frame[at + i]);
      return v;
    };
    const std::uint32_t count = be(4, 2);
    std::size_t at = 6;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (at + 13 > frame.size()) return false;
      const int x = static_cast<int>(be(at, 2));
      const int y = static_cast<int>(be(at + 2, 2));
      const std::uint32_t length = be(at + 9, 4);
      if (at + 13 + length > frame.size()) return false;
      int w = 0, h = 0;
      auto tile = decodeJpegRGB(frame.substr(at + 13, length), w, h);
      // The size comes from the decoded JPEG, not from the container's fields, and is checked
      // before anything is copied. On failure the tiles painted earlier stay on the canvas.
      if (tile.empty() || x + w > width_ || y + h > height_) return false;
      // Copied row by row because canvas rows are width_ * 3 bytes apart and tile rows only w * 3.
      for (int row = 0; row < h; ++row) {
        std::memcpy(&rgb_[(static_cast<std::size_t>(y + row) * width_ + x) * 3],
                    &tile[static_cast<std::size_t>(row) * w * 3], static_cast<std::size_t>(w) * 3);
      }
      at += 13 + length;
    }
    return true;
  }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::uint8_t* at(int x, int y) const {
    return &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
  }

 private:
  std::vector<std::uint8_t> rgb_;
  int width_ = 0;
  int height_ = 0;
};

// Events the application emits, in order.
class RecordingUIContext final : public UIContext {
 public:
  struct Event {
    std::string name;
    Json arg;
  };
  void emit(const std::string& event, const Json& arg) override {
    std::lock_guard lock(mu_);
    events_.push_back({event, arg});
  }
  // An empty name selects every event. The result is a copy, so it stays valid while more events
  // arrive.
  std::vector<Event> events(const std::string& name = "") const {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;  // guarded by mu_
};

// Polls until the condition holds or the time is up; returns the condition's last value.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Checks once more, so a condition that came true during the last sleep still counts.
  return condition();
}

}  // namespace parlune::testing
