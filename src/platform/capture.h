#pragma once
// The screen grab: copies one rectangle of the virtual desktop into an RGBA buffer.

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "platform/display.h"

namespace parlune {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Writes bounds.width() x bounds.height() pixels as R, G, B, A bytes (A = 255), rows
  // packed without gaps, into rgba. Safe to call from several threads at once. A failed
  // grab is an error; rgba is then unspecified.
  virtual Status grab(const DisplayBounds& bounds, std::uint8_t* rgba) = 0;
};

// The root window of the X display named by $DISPLAY, grabbed through MIT-SHM (plain
// XGetImage where shared memory is not available).
std::unique_ptr<ScreenCapture> CreateScreenCapture();

}  // namespace parlune
