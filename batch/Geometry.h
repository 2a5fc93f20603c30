#pragma once
// Scaling geometry and canvas work for one picture: the scaled size, the nearest-neighbour
// stretch of the decoded picture, and the centring on an N x N square of a background colour.

#include "batch/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "platform/Rect.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The longer side becomes N (a square picture uses H); the shorter follows in proportion,
// rounded with ties to even. EZeroDivide for a 0 x 0 picture, EInvalidOp when N is 0 as well.
TScaledSize ScaledSize(int32_t W, int32_t H, int32_t N);

// The largest size of a W x H picture inside a w x h box, its proportions kept: one side the
// box's, the other rounded with ties to even (ScaledSize's rule; a square box is ScaledSize).
// EZeroDivide for a 0 x 0 picture, EInvalidOp when the box is 0 x 0 as well.
TScaledSize BoxSize(int32_t W, int32_t H, int32_t w, int32_t h);

// Where a crop is taken from in the picture: its centre, a side, a corner, or its most detailed
// part (Attention.h).
enum class TGravity {
    Centre,
    North,
    South,
    East,
    West,
    NorthEast,
    NorthWest,
    SouthEast,
    SouthWest,
    Attention
};
// "centre" (or "center"), "north", "south", "east", "west", "northeast", "northwest",
// "southeast", "southwest", "attention"; nothing for another word.
std::optional<TGravity> GravityNamed(std::string_view name);
const char* GravityName(TGravity gravity);

// The part of a W x H picture that, scaled to w x h, fills it: the whole of one side and as much
// of the other as the box's proportions take (rounded with ties to even, at least 1), placed by
// gravity (Attention places it at the centre; AttentionCrop moves it). Empty for a picture or box
// with a zero side.
TRect CropRect(int32_t W, int32_t H, int32_t w, int32_t h, TGravity gravity);

// A rectangle of the picture turned as orientation (1 to 8) says, as the rectangle of its
// stored W x H raster that holds the same pixels.
TRect StoredRect(const TRect& viewed, int orientation, int32_t W, int32_t H);

// A rectangle of a picture of size from as the rectangle of the same picture at size to, widened
// to whole pixels there, at least one of each side and inside it.
TRect ScaledRect(const TRect& rect, TScaledSize from, TScaledSize to);

// The pixels of rect (inside the raster), opacity included, as a new raster.
TBitmap CropRaster(const TBitmap& source, const TRect& rect);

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

// One result of several from one decoding: a rectangle of the picture in its stored orientation
// and full size, and the result's sides as it is viewed (turned).
struct TPicturePart {
    TRect stored;
    TScaledSize target;
};

// Several nearest-neighbour results of one decoding: each the pixels
// StretchOrientedRaster(CropRaster(picture.Decode(), part.stored), orientation, w, h) gives for
// its target, sampled from the rows as the picture is decoded, the whole picture never held.
// The picture is decoded at its stored size (no scale hint).
std::vector<TBitmap> SampleParts(IPicture& picture, int orientation,
                                 std::span<const TPicturePart> parts);

// Nearest-neighbour stretch of a whole raster onto a new w x h raster.
TBitmap StretchRaster(const TBitmap& source, int32_t w, int32_t h);

// Where a w x h raster lies on the N x N square: truncated halves of the margins.
TRect SquareRect(int32_t w, int32_t h, int32_t N);
// The same on a W x H canvas.
TRect CanvasRect(int32_t w, int32_t h, int32_t W, int32_t H);

// The raster laid onto the background colour by its opacity (straight alpha, in the pixels' own
// values), and its opacity plane dropped; a raster without one is left as it is.
void FlattenAlpha(TBitmap& raster, TColor background);

// A new N x N raster of the background colour with the scaled raster centred on it.
TBitmap ComposeSquare(const TBitmap& scaled, int32_t N, TColor background);
// The same on a W x H canvas.
TBitmap ComposeCanvas(const TBitmap& scaled, int32_t W, int32_t H, TColor background);
