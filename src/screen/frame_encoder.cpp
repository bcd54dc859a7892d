/*
 * Turns a captured frame into the bytes to send: a key frame becomes one bare JPEG, changed tiles
 * become a container of JPEGs. Each picture goes through encodePicture, which reduces its colours
 * if needed, to the compressor of the thread it runs on. Tiles can be encoded in parallel, and the
 * container is written once all have succeeded.
 */
#include "screen/frame_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <optional>

#include "core/go_format.h"
#include "screen/image_ops.h"
#include "screen/task_pool.h"

namespace parlune {
namespace {

constexpr int kFullColourDepth = 32;
constexpr int kTileHeaderBytes = 13;
constexpr std::uint8_t kPictureTypeJpeg = 0;

// The calling thread's compressor and output buffer, made on first use and kept until the
// thread ends, so neither is set up again for each picture.
class ThreadCompressor {
 public:
  ~ThreadCompressor() {
    if (handle_) tjDestroy(handle_);
    if (buffer_) tjFree(buffer_);
  }

  Result<std::string> compress(const ImageView& picture, int quality) {
    if (!handle_) handle_ = tjInitCompress();
    if (!handle_) return Error("jpeg encoder could not be created");
    if (picture.width <= 0 || picture.height <= 0 || !picture.pixels) {
      return Error(goFormat("jpeg encode: empty picture (%dx%d)", picture.width, picture.height));
    }
    const bool gray = picture.format == PixelFormat::Gray;
    const int subsampling = gray ? TJSAMP_GRAY : TJSAMP_420;
    const unsigned long needed = tjBufSize(picture.width, picture.height, subsampling);
    if (needed == static_cast<unsigned long>(-1)) return Error("jpeg encode: picture too large");
    // The buffer only grows. After a failed allocation capacity_ is 0, so the next call tries
    // again rather than writing through null.
    if (needed > capacity_) {
      if (buffer_) tjFree(buffer_);
      buffer_ = tjAlloc(static_cast<int>(needed));
      capacity_ = buffer_ ? needed : 0;
      if (!buffer_) return Error("jpeg encode: out of memory");
    }
    // Local copies, because the library takes both by address: size goes in as the capacity and
    // comes back as the length of the JPEG.
    unsigned long size = capacity_;
    unsigned char* out = buffer_;
    // TJFLAG_NOREALLOC keeps the library from replacing the buffer, which demands at least
    // tjBufSize bytes for the same subsampling. A quality of 0 is raised to 1.
    const int failed =
        tjCompress2(handle_, picture.pixels, picture.width, static_cast<int>(picture.stride),
                    picture.height, gray ? TJPF_GRAY : TJPF_RGBA, &out, &size, subsampling,
                    std::clamp(quality, 1, 100), TJFLAG_NOREALLOC);
    if (failed) return Error(std::string("jpeg encode: ") + tjGetErrorStr2(handle_));
    // Copied out, as the next picture on this thread overwrites the buffer.
    return std::string(reinterpret_cast<const char*>(out), size);
  }

 private:
  tjhandle handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

// High byte first: 300 is written as 1, 44. Only the low 16 bits are kept, so the value must lie
// in 0..65,535.
void putU16(std::string& out, int value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

void putU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Encodes one picture, colour-reduced first unless the depth is full colour.
Result<std::string> encodePicture(const ImageView& picture, int quality, int bitDepth) {
  if (bitDepth != kFullColourDepth) {
    // When quantizeImage gives no image, the picture is encoded as it is.
    if (std::optional<Image> reduced = quantizeImage(picture, bitDepth)) {
      return encodeJpeg(reduced->view(), quality);
    }
  }
  return encodeJpeg(picture, quality);
}

}  // namespace

Result<std::string> encodeJpeg(const ImageView& picture, int quality) {
  thread_local ThreadCompressor compressor;
  return compressor.compress(picture, quality);
}

std::string writeTileContainer(const std::vector<EncodedTile>& tiles) {
  // Four bytes of "TILE" and two of count; tiles of 1,000 and 500 bytes make 6 + 13 + 1,000 + 13 +
  // 500 = 1,532.
  std::size_t total = 6;
  for (const EncodedTile& t : tiles) total += kTileHeaderBytes + t.bytes.size();
  std::string out;
  out.reserve(total);
  out += "TILE";
  putU16(out, static_cast<int>(tiles.size()));
  for (const EncodedTile& t : tiles) {
    putU16(out, t.x);
    putU16(out, t.y);
    putU16(out, t.w);
    putU16(out, t.h);
    out.push_back(static_cast<char>(kPictureTypeJpeg));
    putU32(out, static_cast<std::uint32_t>(t.bytes.size()));
    out += t.bytes;
  }
  return out;
}

Result<std::string> encodeFrame(const CaptureFrame& frame, TaskPool* pool) {
  if (frame.isKeyframe) return encodePicture(frame.img.view(), frame.quality, frame.bitDepth);

  const std::vector<TileCoord>& coords = frame.changedTiles;
  std::vector<EncodedTile> tiles(coords.size());
  // One slot per tile in both vectors: tasks on several threads need no lock, and the tiles keep
  // the order of coords.
  std::vector<std::string> errors(coords.size());
  auto encodeTile = [&](std::size_t i) {
    const TileCoord& c = coords[i];
    if (c.x1 < 0 || c.y1 < 0 || c.x2 > frame.img.width() || c.y2 > frame.img.height() ||
        c.x1 >= c.x2 || c.y1 >= c.y2) {
      errors[i] = goFormat("tile (%d,%d)-(%d,%d) lies outside the %dx%d frame", c.x1, c.y1, c.x2,
                           c.y2, frame.img.width(), frame.img.height());
      return;
    }
    Result<std::string> jpeg =
        encodePicture(frame.img.view(c.x1, c.y1, c.x2, c.y2), frame.quality, frame.bitDepth);
    if (!jpeg.ok()) {
      errors[i] = jpeg.error();
      return;
    }
    tiles[i] = {c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1, std::move(jpeg).value()};
  };
  if (pool) {
    // errors and tiles are read right afterwards, so run must not return before every call has
    // ended.
    pool->run(coords.size(), encodeTile);
  } else {
    for (std::size_t i = 0; i < coords.size(); ++i) encodeTile(i);
  }
  // One failed tile fails the whole frame; with several, the first in tile order is reported.
  for (const std::string& error : errors) {
    if (!error.empty()) return Error(error);
  }
  return writeTileContainer(tiles);
}

}  // namespace parlune
