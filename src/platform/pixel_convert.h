#pragma once
// Conversion of the X server's 32-bit pixels to the RGBA byte order the screen stream uses.

#include <cstddef>
#include <cstdint>

namespace parlune {

// Converts width x height pixels stored as B, G, R, X bytes (rows srcStride bytes apart)
// into R, G, B, 255 bytes, rows packed without gaps (4 x width bytes apart).
void convertBgrxToRgba(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, int width,
                       int height);

}  // namespace parlune
