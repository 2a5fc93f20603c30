/*
 * Makes synthetic rasters from a function of the coordinates, encodes them with EncodeJpeg and
 * compares rasters byte by byte. The makers all go through MakeRaster. The comparisons walk rows
 * by ScanLine and Stride with the bounds of the first raster, so they check that the sizes agree
 * before they touch the second.
 */
#include "support/Pictures.h"

#include "batch/Jpeg.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace testing_support {

// Calls colour once per pixel, row by row from the top left, so a function that keeps state can
// rely on that order.
TBitmap MakeRaster(int32_t w, int32_t h, const std::function<TRgb(int32_t, int32_t)>& colour) {
    TBitmap raster = TBitmap::Uninitialized(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            raster.SetPixel(x, y, colour(x, y));
    return raster;
}

TBitmap Pattern(int32_t w, int32_t h) {
    return MakeRaster(w, h, [w, h](int32_t x, int32_t y) {
        // Dividing by w rather than w - 1 stops red short of 255: a width of 4 gives 0, 63, 127
        // and 191.
        return TRgb{static_cast<uint8_t>(255 * x / w), static_cast<uint8_t>(255 * y / h),
                    static_cast<uint8_t>((x + y) % 2 ? 200 : 60)};
    });
}

TBitmap Smooth(int32_t w, int32_t h) {
    return MakeRaster(w, h, [w, h](int32_t x, int32_t y) {
        // Dividing by w - 1 lets the last column reach the end of the range: red runs from 30 to
        // 220 and blue from 200 down to 50. The max keeps a side of one pixel from dividing by
        // zero.
        return TRgb{static_cast<uint8_t>(30 + 190 * x / std::max(w - 1, 1)),
                    static_cast<uint8_t>(40 + 180 * y / std::max(h - 1, 1)),
                    static_cast<uint8_t>(200 - 150 * x / std::max(w - 1, 1))};
    });
}

std::vector<uint8_t> PatternJpeg(int32_t w, int32_t h, bool progressive) {
    return EncodeJpeg(Pattern(w, h), 90, progressive);
}

void WriteJpeg(const std::string& path, int32_t w, int32_t h, bool progressive) {
    WriteFile(path, PatternJpeg(w, h, progressive));
}

testing::AssertionResult SameRaster(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.HasPixels() != b.HasPixels())
        return testing::AssertionFailure()
               << a.Width() << " x " << a.Height() << (a.HasPixels() ? "" : " without pixels")
               << " against " << b.Width() << " x " << b.Height()
               << (b.HasPixels() ? "" : " without pixels");
    // HasPixels in the condition keeps ScanLine from being called on rasters that have a size but
    // no pixels.
    for (int32_t y = 0; y < a.Height() && a.HasPixels(); ++y) {
        // Equal rows are settled by one memcmp; the pixels are searched only in a row that
        // differs, to name the first one.
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), a.Stride()) == 0)
            continue;
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) {
                const TRgb p = a.Pixel(x, y), q = b.Pixel(x, y);
                return testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " "
                       << int(p.b) << " against " << int(q.r) << " " << int(q.g) << " " << int(q.b);
            }
    }
    return testing::AssertionSuccess();
}

double Psnr(const TBitmap& a, const TBitmap& b) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    // EXPECT_EQ records a failure but lets the function go on, so this return is what stops reads
    // outside the smaller raster. A PSNR of 0 also fails a caller's lower limit.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return 0;
    double squares = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (std::size_t i = 0; i < a.Stride(); ++i) {
            const double d = double(a.ScanLine(y)[i]) - b.ScanLine(y)[i];
            squares += d * d;
        }
    const double mse = squares / (double(a.Stride()) * a.Height());
    // Equal rasters would divide by zero, hence the fixed 99. If each sample is off by 1, mse is 1
    // and the result about 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

Difference Compare(const TBitmap& a, const TBitmap& b) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    Difference d;
    // A raster without pixels also leaves here, with both figures at 0.
    if (a.Width() != b.Width() || a.Height() != b.Height() || !a.HasPixels())
        return d;
    double total = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (std::size_t i = 0; i < a.Stride(); ++i) {
            const int diff = std::abs(int(a.ScanLine(y)[i]) - int(b.ScanLine(y)[i]));
            total += diff;
            d.max = std::max(d.max, diff);
        }
    // The mean is per sample, not per pixel: one sample off by 3 in a single row with a stride of
    // 6 gives a mean of 0.5 and a max of 3.
    d.mean = total / (double(a.Stride()) * a.Height());
    return d;
}

} // namespace testing_support
