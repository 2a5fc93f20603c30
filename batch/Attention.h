#pragma once
// The attention crop: where in a picture the part that draws the eye lies, so that a crop keeps
// it. Each pixel of a small copy of the picture is weighed by what people look at: edges (the
// change of brightness around it, a Sobel gradient), vivid colour (saturation above a third of
// the range) and skin tones; the crop then slides along the side it does not fill, and stays
// where the weights inside it add up to the most, the one nearest the centre among equals.

#include "platform/Bitmap.h"
#include "platform/Rect.h"

#include <cstdint>
#include <vector>

// The weight of each pixel of a raster, row by row: edges + saturation + skin.
std::vector<uint32_t> AttentionWeights(const TBitmap& raster);

// crop (CropRect of the picture turned as orientation says, W x H) moved along its free side to
// where the weights are highest. stored: the picture's pixels in their stored orientation, at
// any scale (a shrink-on-load decoding will do).
TRect AttentionCrop(const TBitmap& stored, int orientation, int32_t W, int32_t H,
                    const TRect& crop);
