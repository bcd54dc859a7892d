#pragma once
// Picture changes before encoding: nearest-neighbour scaling to the target height and the
// colour-depth reduction.

#include <optional>

#include "screen/image.h"

namespace parlune {

// Scales an RGBA image down to targetHeight rows, keeping the aspect ratio (the new width
// is targetHeight x (width / height), truncated). Returns the image itself when no scaling
// applies: a target of 0 or below, not below the image's height, or a width that would
// come out as 0.
Image resizeNearestNeighbor(Image image, int targetHeight);

// The colour-reduced copy of an RGBA picture: 16 bits (5-6-5), 12 bits (4-4-4) or 1 bit
// (8-bit gray, each pixel 0 or 255). Any other depth means full colour: no copy is made
// and the result is empty, meaning "the picture as it is". The walk follows the view's own
// stride, so a tile is reduced over its own rectangle only.
std::optional<Image> quantizeImage(const ImageView& rgba, int bitDepth);

}  // namespace parlune
