// The unsharp mask on an edge: against the mask worked out here in double precision, its
// overshoot on both sides of the edge growing with the amount, flat areas and faint grain left
// as they are.

#include "batch/Sharpen.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A vertical edge from 60 to 180 between columns 19 and 20, with a faint ±1 grain on the left.
TBitmap Edge() {
    return testing_support::MakeRaster(40, 12, [](int32_t x, int32_t y) {
        const uint8_t v = x < 20 ? static_cast<uint8_t>(60 + ((x + y) % 2)) : 180;
        return TRgb{v, v, v};
    });
}

// The mask as its definition says: a Gaussian blur of sigma 0.75 over five taps, the edge
// pixels repeated, and amount times the difference added where it is 2 levels or more.
TBitmap Reference(const TBitmap& source, double amount) {
    const int32_t w = source.Width(), h = source.Height();
    double taps[5], total = 0;
    for (int k = -2; k <= 2; ++k)
        total += taps[k + 2] = std::exp(-k * k / (2 * 0.75 * 0.75));
    TBitmap out = TBitmap::Uninitialized(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double blur = 0;
                for (int j = -2; j <= 2; ++j)
                    for (int i = -2; i <= 2; ++i) {
                        const int32_t sx = std::clamp(x + i, 0, w - 1);
                        const int32_t sy = std::clamp(y + j, 0, h - 1);
                        blur += taps[i + 2] * taps[j + 2] / (total * total) *
                                source.ScanLine(sy)[3 * sx + c];
                    }
                const double v = source.ScanLine(y)[3 * x + c];
                const double d = v - blur;
                out.ScanLine(y)[3 * x + c] = static_cast<uint8_t>(
                    std::lround(std::abs(d) < 2 ? v : std::clamp(v + amount * d, 0.0, 255.0)));
            }
    return out;
}

TEST(UnsharpMask, EdgeAgainstTheDefinition) {
    for (const double amount : {0.3, kDefaultSharpen, 2.0}) {
        SCOPED_TRACE(amount);
        TBitmap sharpened = Edge();
        UnsharpMask(sharpened, amount);
        EXPECT_LE(testing_support::Compare(sharpened, Reference(Edge(), amount)).max, 1);
    }
}

TEST(UnsharpMask, OvershootsBothSidesOfTheEdgeAndLeavesTheRest) {
    int previousDark = 60, previousBright = 180;
    for (const double amount : {0.3, kDefaultSharpen, 2.0}) {
        SCOPED_TRACE(amount);
        TBitmap sharpened = Edge();
        UnsharpMask(sharpened, amount);
        const int dark = sharpened.Pixel(19, 5).r, bright = sharpened.Pixel(20, 5).r;
        EXPECT_LT(dark, previousDark);
        EXPECT_GT(bright, previousBright);
        // The edge is symmetric about its middle: so is the overshoot.
        EXPECT_NEAR(60 - dark, bright - 180, 2);
        previousDark = dark;
        previousBright = bright;
        const TBitmap original = Edge();
        for (int32_t y = 0; y < 12; ++y)
            for (const int32_t x : {0, 5, 10, 16, 23, 30, 39})
                EXPECT_EQ(sharpened.Pixel(x, y), original.Pixel(x, y)) << x << "," << y;
    }
    TBitmap untouched = Edge();
    UnsharpMask(untouched, 0);
    EXPECT_TRUE(testing_support::SameRaster(untouched, Edge()));
}

} // namespace
