#pragma once
// The unsharp mask that --sharpen applies to a result after its downscale: each pixel moves away
// from a Gaussian blur of its neighbourhood by amount times their difference, which restores the
// edge contrast a downscale softens.

#include "platform/Bitmap.h"

#include <cstdint>

// Web pictures of 400 to 1600 pixels: a blur of 0.75 px (the edges a downscale leaves are a
// pixel or two wide), 0.75 of its difference added, and differences under 2 levels (the grain
// and the noise of JPEG coding) left as they are.
inline constexpr double kSharpenSigma = 0.75;
inline constexpr double kDefaultSharpen = 0.75;
inline constexpr int kSharpenThreshold = 2;

// Sharpens the raster in place; an amount of 0 (or below) leaves it as it is. The blur is
// separable, streamed through a ring of five rows; edge pixels are repeated beyond the edges.
void UnsharpMask(TBitmap& raster, double amount);
