/*
 * Measures and grabs the chosen display. Both paths ask the display layer for its active displays
 * afresh and fall back to display 0, so SetDisplayIndex can store an index without checking it;
 * App guards that index with its mutex.
 */
#include "screen/display.h"

#include "app/app.h"

namespace parlune {
namespace {

// The bounds of display `index`, or of display 0 when the index is out of range.
const DisplayBounds& selectDisplay(const std::vector<DisplayBounds>& displays, int index) {
  // The list must not be empty, which both callers check first; the result points into it.
  if (index < 0 || static_cast<std::size_t>(index) >= displays.size()) index = 0;
  return displays[static_cast<std::size_t>(index)];
}

}  // namespace

DisplayInfo getDisplayInfo(DisplayLayer* displays, int index) {
  if (!displays) return {};
  const std::vector<DisplayBounds> active = displays->activeDisplays();
  if (active.empty()) return {};
  const DisplayBounds& bounds = selectDisplay(active, index);
  return {bounds.width(), bounds.height(), static_cast<int>(active.size())};
}

CaptureOutcome captureScreen(DisplayLayer* displays, ScreenCapture* capture, int index) {
  if (!displays) return {};
  const std::vector<DisplayBounds> active = displays->activeDisplays();
  if (active.empty()) return {};
  // Tested after the display list, so having no active display stays an empty outcome without
  // error even when there is no capturer.
  if (!capture) return {std::nullopt, Error("screen capture is not available")};
  const DisplayBounds bounds = selectDisplay(active, index);
  Image image(bounds.width(), bounds.height());
  if (image.empty()) return {std::nullopt, Error("display has no pixels")};
  Status grabbed = capture->grab(bounds, image.data());
  if (!grabbed.ok()) return {std::nullopt, std::move(grabbed)};
  return {std::move(image), Status::success()};
}

int App::GetDisplayIndex() {
  std::lock_guard lock(mu);
  return displayIndex;
}

void App::SetDisplayIndex(int index) {
  std::lock_guard lock(mu);
  displayIndex = index;
}

DisplayInfo App::GetDisplayInfo() {
  // The lock is held just while the index is read, not while the display layer is asked.
  return getDisplayInfo(platform().display.get(), GetDisplayIndex());
}

}  // namespace parlune
