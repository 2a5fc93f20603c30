#pragma once
// Pictures made in memory for the tests, JPEG files of them, and comparisons of rasters.

#include "platform/Bitmap.h"
#include "platform/Color.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A w x h raster whose pixel (x, y) is colour(x, y).
TBitmap MakeRaster(int32_t w, int32_t h, const std::function<TRgb(int32_t, int32_t)>& colour);

// Red rising to the right, green downwards, blue a checkerboard of single pixels: every region
// has its own colour, so a wrong crop, turn or flip shows, and so does a wrong sampling.
TBitmap Pattern(int32_t w, int32_t h);

// Smooth gradients, which JPEG codes with small errors: for round trips judged by a tolerance.
TBitmap Smooth(int32_t w, int32_t h);

// Pattern(w, h) encoded by the program's codec at quality 90.
std::vector<uint8_t> PatternJpeg(int32_t w, int32_t h, bool progressive = false);
void WriteJpeg(const std::string& path, int32_t w, int32_t h, bool progressive = false);

// Whether a and b have the same sides and the same pixels; the first pixel that differs is named.
testing::AssertionResult SameRaster(const TBitmap& a, const TBitmap& b);

// Per sample of two rasters of one size: the mean absolute difference and the largest. Rasters
// of different sizes fail the test and compare as equal.
struct Difference {
    double mean = 0;
    int max = 0;
};
Difference Compare(const TBitmap& a, const TBitmap& b);

// The colours' sum of squared differences as a PSNR in dB (99 for equal rasters); rasters of
// different sizes fail the test.
double Psnr(const TBitmap& a, const TBitmap& b);

} // namespace testing_support
