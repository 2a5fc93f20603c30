/*
 * Exercises TBitmap as a raster in memory: when its pixels come into being, which colour they
 * start with and how CopyRect clips. The tests set the brush before the two sides, because the
 * brush colour is what the new pixels are filled with. Colours go in as 0x00BBGGRR values and come
 * back as TRgb in red, green, blue order.
 */
#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "support/TestSupport.h"

namespace {

// Stops at the first pixel that differs. With a zero side there is nothing to compare and the
// answer is true, so the first test asserts HasPixels() before calling it.
bool AllPixels(const TBitmap& b, TRgb c) {
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x)
            if (!(b.Pixel(x, y) == c))
                return false;
    return true;
}

TEST(BitmapTest, PixelsAppearWhenBothSidesAreNonZero) {
    TBitmap b;
    EXPECT_FALSE(b.HasPixels());
    b.SetWidth(100);
    EXPECT_FALSE(b.HasPixels()); // one side only records the width
    EXPECT_EQ(b.Width(), 100);
    EXPECT_EQ(b.Height(), 0);
    b.SetHeight(3);
    ASSERT_TRUE(b.HasPixels());
    EXPECT_TRUE(AllPixels(b, {255, 255, 255})); // no canvas asked for: white
    EXPECT_EQ(b.ClipRect(), (TRect{0, 0, 100, 3}));
}

TEST(BitmapTest, BrushSetBeforeSizeColoursTheNewPixels) {
    const struct {
        TColor color;
        TRgb rgb;
    } cases[] = {
        {clRed, {255, 0, 0}},
        {clBlue, {0, 0, 255}},
        {0x00336699, {0x99, 0x66, 0x33}}, // 0x00BBGGRR
        {clBtnFace, {0xF0, 0xF0, 0xF0}},  // system colour 15, default scheme
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.SetBrushColor(c.color);
        b.SetWidth(4);
        b.SetHeight(5);
        EXPECT_TRUE(AllPixels(b, c.rgb)) << std::hex << c.color;
    }
}

TEST(BitmapTest, SystemColoursFollowTheInstalledResolver) {
    {
        // Index 15 gives 0x00102030, read from the low byte up: red 0x30, green 0x20, blue 0x10.
        const testing_support::ScopedSysColorResolver resolver(
            [](int index) { return index == 15 ? TColor(0x00102030) : clBlack; });
        EXPECT_EQ(ColorToRgb(clBtnFace), (TRgb{0x30, 0x20, 0x10}));
    }
    const testing_support::ScopedSysColorResolver defaults({});
    EXPECT_EQ(ColorToRgb(clBtnFace), (TRgb{0xF0, 0xF0, 0xF0}));
}

TEST(BitmapTest, CopyRectIsExactAndClipped) {
    TBitmap src;
    src.SetWidth(3);
    src.SetHeight(2);
    // Red and green carry the pixel's own x and y, so a copy shifted by even one pixel shows.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.SetPixel(x, y, {uint8_t(x), uint8_t(y), 7});
    TBitmap dst;
    dst.SetBrushColor(clBlack);
    dst.SetWidth(4);
    dst.SetHeight(4);
    // Right and bottom are exclusive: {1, 1, 4, 3} is 3 by 2 like the source, and source (2, 1)
    // lands on (3, 2).
    dst.CopyRect({1, 1, 4, 3}, src, {0, 0, 3, 2});
    EXPECT_EQ(dst.Pixel(0, 0), (TRgb{0, 0, 0}));
    EXPECT_EQ(dst.Pixel(1, 1), (TRgb{0, 0, 7}));
    EXPECT_EQ(dst.Pixel(3, 2), (TRgb{2, 1, 7}));
    EXPECT_EQ(dst.Pixel(3, 3), (TRgb{0, 0, 0}));
    dst.CopyRect({3, 3, 6, 5}, src, {0, 0, 3, 2}); // runs off the raster: clipped, no overrun
    EXPECT_EQ(dst.Pixel(3, 3), (TRgb{0, 0, 7}));
}

} // namespace
