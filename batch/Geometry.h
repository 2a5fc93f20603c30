#pragma once
// Scaling geometry and canvas work for one picture: the scaled size, the nearest-neighbour
// stretch of the decoded picture, and the centring on an N x N square of a background colour.

#include "batch/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "platform/Rect.h"

#include <cstdint>

// The longer side becomes N (a square picture uses H); the shorter follows in proportion,
// rounded with ties to even. EZeroDivide for a 0 x 0 picture, EInvalidOp when N is 0 as well.
TScaledSize ScaledSize(int32_t W, int32_t H, int32_t N);

// A new w x h raster holding the whole picture, nearest-neighbour; decodes the picture.
TBitmap ScaleImage(IPicture& picture, int32_t w, int32_t h);

// The raster as EXIF orientation 1 to 8 (see ExifOrientation) says it is to be viewed: a new
// raster, its sides swapped for 5 to 8. Orientation 1, or any other value, gives a copy.
TBitmap OrientRaster(const TBitmap& source, int orientation);

// The same as StretchRaster(OrientRaster(source, orientation), w, h), without the turned copy:
// each target pixel is sampled from the turned picture's sides and fetched from the source.
TBitmap StretchOrientedRaster(const TBitmap& source, int orientation, int32_t w, int32_t h);

// True where the orientation swaps the picture's sides.
inline bool SwapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Nearest-neighbour stretch of a whole raster onto a new w x h raster.
TBitmap StretchRaster(const TBitmap& source, int32_t w, int32_t h);

// Where a w x h raster lies on the N x N square: truncated halves of the margins.
TRect SquareRect(int32_t w, int32_t h, int32_t N);

// The raster laid onto the background colour by its opacity (straight alpha, in the pixels' own
// values), and its opacity plane dropped; a raster without one is left as it is.
void FlattenAlpha(TBitmap& raster, TColor background);

// A new N x N raster of the background colour with the scaled raster centred on it.
TBitmap ComposeSquare(const TBitmap& scaled, int32_t N, TColor background);
