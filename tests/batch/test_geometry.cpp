/*
 * Checks scaling by copying single source pixels, the margins that centre a picture in a square,
 * and the square composed from both. The scaling sources are painted so that each pixel's colour
 * encodes its own column and row. A test can therefore read from a result pixel where it was
 * copied from, and compare that with the position worked out by hand. Rasters with a zero side go
 * through the same calls, and must come out without pixels or as plain background.
 */
#include "batch/Geometry.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <set>
#include <vector>

namespace {

// Every pixel a distinct colour, so a copied pixel tells where it came from.
TBitmap Numbered(int32_t w, int32_t h) {
    // Red and green hold the low 8 bits of x and y; blue holds bits 8 to 11 of x in its low half
    // and those of y in its high half. Colours are therefore distinct up to 4096 x 4096. Pixel
    // (799, 599) becomes red 31, green 87, blue 0x23.
    return testing_support::MakeRaster(w, h, [](int32_t x, int32_t y) {
        return TRgb{uint8_t(x & 0xFF), uint8_t(y & 0xFF), uint8_t((x >> 8) | ((y >> 8) << 4))};
    });
}
// Undoes the packing of Numbered: red 31 with a low blue half of 3 gives 31 + 3 * 256 = 799.
int32_t SourceX(TRgb c) {
    return c.r | ((c.b & 0x0F) << 8);
}
int32_t SourceY(TRgb c) {
    return c.g | ((c.b >> 4) << 8);
}

TEST(StretchTest, EnlargingRepeatsEveryPixelAsABlock) {
    const TBitmap src = Numbered(50, 30);
    const TBitmap out = StretchRaster(src, 100, 60);
    ASSERT_EQ(out.Width(), 100);
    ASSERT_EQ(out.Height(), 60);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 100; ++x)
            ASSERT_EQ(out.Pixel(x, y), src.Pixel(x / 2, y / 2)) << x << "," << y;
}

TEST(StretchTest, TinySourcesFillTheWholeTarget) {
    // The last source column is where a copy could run past the row; sanitizers watch it. The
    // source column of each target column (and row), worked out by hand: target pixel x of w
    // takes the source pixel under its centre, (x + 1/2) * W / w rounded down.
    const struct {
        // W and H are the source's sides, w and h the target's.
        int32_t W, H, w, h;
        std::vector<int32_t> columns, rows;
    } cases[] = {
        {1, 1, 7, 3, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {2, 1, 5, 1, {0, 0, 1, 1, 1}, {0}},
        {3, 2, 1, 1, {1}, {1}},
        {1, 4, 1, 9, {0}, {0, 0, 1, 1, 2, 2, 2, 3, 3}},
        {5, 3, 2, 2, {1, 3}, {0, 2}},
    };
    // In the 5 x 3 to 2 x 2 case the columns are 0.5 * 5 / 2 = 1.25 and 1.5 * 5 / 2 = 3.75, so 1
    // and 3; the rows are 0.75 and 2.25, so 0 and 2.
    for (const auto& c : cases) {
        const TBitmap src = Numbered(c.W, c.H);
        const TBitmap out = StretchRaster(src, c.w, c.h);
        ASSERT_EQ(out.Width(), c.w);
        ASSERT_EQ(out.Height(), c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(out.Pixel(x, y), src.Pixel(c.columns[static_cast<std::size_t>(x)],
                                                     c.rows[static_cast<std::size_t>(y)]))
                    << c.W << "x" << c.H << " to " << c.w << "x" << c.h << " at " << x << "," << y;
    }
}

TEST(StretchTest, SameSizeKeepsEveryPixel) {
    const TBitmap src = Numbered(37, 11);
    EXPECT_TRUE(testing_support::SameRaster(StretchRaster(src, 37, 11), src));
}

TEST(StretchTest, ShrinkingCopiesEvenlySpreadSourceLines) {
    const TBitmap src = Numbered(800, 600);
    const TBitmap out = StretchRaster(src, 100, 75);
    std::set<int32_t> columns;
    for (int32_t x = 0; x < 100; ++x) {
        const TRgb c = out.Pixel(x, 0);
        columns.insert(SourceX(c));
        EXPECT_EQ(SourceX(c), 8 * x + 4); // centre sampling: every 8th column, from the 5th
    }
    EXPECT_EQ(columns.size(), 100u);
    for (int32_t y = 0; y < 75; ++y) {
        EXPECT_EQ(SourceY(out.Pixel(0, y)), 8 * y + 4);
        for (int32_t x = 1; x < 100; ++x) // one source row per target row
            ASSERT_EQ(SourceY(out.Pixel(x, y)), SourceY(out.Pixel(0, y)));
    }
}

TEST(StretchTest, ZeroSideGivesARasterWithoutPixels) {
    const TBitmap src = Numbered(1000, 4);
    // 4 * 100 / 1000 is 0.4, which leaves no whole row: the size is 100 x 0.
    const TScaledSize size = ScaledSize(1000, 4, 100);
    const TBitmap out = StretchRaster(src, size.w, size.h);
    EXPECT_EQ(out.Width(), 100);
    EXPECT_EQ(out.Height(), 0);
    EXPECT_FALSE(out.HasPixels());
}

TEST(SquareRectTest, MarginsTruncateTowardZero) {
    const struct {
        int32_t w, h, N;
        TRect rect;
    } cases[] = {
        {100, 75, 100, {0, 12, 100, 87}},  {75, 100, 100, {12, 0, 87, 100}},
        {100, 100, 100, {0, 0, 100, 100}}, {100, 0, 100, {0, 50, 100, 50}},
        {0, 0, 0, {0, 0, 0, 0}},           {100, 1, 100, {0, 49, 100, 50}},
    };
    // For 100 x 75 on 100 the margin is 25 / 2 = 12, and the bottom is 12 + 75 = 87, so the odd
    // row falls below. A side of 0 gives an empty rectangle in the middle, 50 to 50.
    for (const auto& c : cases)
        EXPECT_EQ(SquareRect(c.w, c.h, c.N), c.rect) << c.w << "x" << c.h << " on " << c.N;
}

TEST(ComposeSquareTest, PictureCentredOnBackground) {
    const TBitmap scaled = Numbered(100, 75);
    const TBitmap square = ComposeSquare(scaled, 100, clRed);
    ASSERT_EQ(square.Width(), 100);
    ASSERT_EQ(square.Height(), 100);
    const TRgb red{255, 0, 0};
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            if (y >= 12 && y < 87)
                ASSERT_EQ(square.Pixel(x, y), scaled.Pixel(x, y - 12)) << x << "," << y;
            else
                ASSERT_EQ(square.Pixel(x, y), red) << x << "," << y; // 12 rows above, 13 below
        }
    }
}

TEST(ComposeSquareTest, PortraitLeavesColumnsAtTheSides) {
    const TBitmap scaled = Numbered(75, 100);
    // The colour is written blue, green, red from the high byte down: 0x00FF8000 is red 0x00,
    // green 0x80, blue 0xFF.
    const TBitmap square = ComposeSquare(scaled, 100, 0x00FF8000);
    const TRgb background{0x00, 0x80, 0xFF};
    // The picture covers columns 12 to 86, so 11 and 87 are the background columns that touch it.
    for (int32_t x : {0, 11, 87, 99})
        EXPECT_EQ(square.Pixel(x, 50), background);
    EXPECT_EQ(square.Pixel(12, 50), scaled.Pixel(0, 50));
    EXPECT_EQ(square.Pixel(86, 99), scaled.Pixel(74, 99));
}

TEST(ComposeSquareTest, EmptyScaledRasterGivesPlainBackground) {
    TBitmap scaled;
    scaled.SetWidth(100); // 100 x 0: no pixels
    const TBitmap square = ComposeSquare(scaled, 100, clBtnFace);
    for (int32_t y = 0; y < 100; y += 33)
        for (int32_t x = 0; x < 100; x += 33)
            EXPECT_EQ(square.Pixel(x, y), ColorToRgb(clBtnFace));
    // A square of side 0 must come back empty too, not fail.
    const TBitmap none = ComposeSquare(TBitmap{}, 0, clRed);
    EXPECT_EQ(none.Width(), 0);
    EXPECT_FALSE(none.HasPixels());
}

} // namespace
