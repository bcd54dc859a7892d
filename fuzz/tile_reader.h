#pragma once
// A strict reader of the TILE container, as the viewer reads it: "TILE", a 16-bit tile
// count, then per tile x, y, w, h (16 bits), picture type (8 bits) and a 32-bit length
// before the picture's bytes, all big-endian, with nothing left over at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::fuzz {

struct ReadTile {
  int x = 0, y = 0, w = 0, h = 0;
  int pictureType = 0;
  std::string bytes;
};

inline std::optional<std::vector<ReadTile>> readTileContainer(std::string_view in) {
  std::size_t at = 0;
  const auto take = [&](std::size_t n, std::uint32_t& out) {
    if (in.size() - at < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) out = out << 8 | static_cast<std::uint8_t>(in[at++]);
    return true;
  };
  if (!in.starts_with("TILE")) return std::nullopt;
  at = 4;
  std::uint32_t count = 0;
  if (!take(2, count)) return std::nullopt;
  std::vector<ReadTile> tiles;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t x, y, w, h, type, length;
    if (!take(2, x) || !take(2, y) || !take(2, w) || !take(2, h) || !take(1, type) ||
        !take(4, length) || in.size() - at < length) {
      return std::nullopt;
    }
    tiles.push_back(
        {int(x), int(y), int(w), int(h), int(type), std::string(in.substr(at, length))});
    at += length;
  }
  if (at != in.size()) return std::nullopt;
  return tiles;
}

}  // namespace parlune::fuzz
