#pragma once
// The raster: Width x Height pixels of 8-bit red, green and blue, rows top to bottom, and an
// optional plane of their opacity (a decoded picture's transparency, never the window's).
// A side may be 0; the raster then holds no pixels but still reports both sides. Pixels come into
// being at the size step that makes both sides non-zero, and are then filled with the canvas
// brush's colour if the canvas was asked for before, otherwise white: the fill rule that the
// square canvas relies on (set the brush first, then the size).

#include "platform/Color.h"
#include "platform/Rect.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;

    // A raster whose every pixel the caller is about to write (the decoder): no fill.
    static TBitmap Uninitialized(int32_t width, int32_t height);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);

    // Asking for the canvas makes later pixel creation fill with the brush colour.
    void UseCanvas() { m_canvasUsed = true; }
    TColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(TColor color) {
        m_canvasUsed = true;
        m_brushColor = color;
    }

    bool HasPixels() const { return m_pixels != nullptr; }
    // The clip rectangle of the canvas: the whole raster.
    TRect ClipRect() const { return {0, 0, m_width, m_height}; }

    std::size_t Stride() const { return static_cast<std::size_t>(m_width) * 3; }
    uint8_t* ScanLine(int32_t y) { return m_pixels.get() + Stride() * static_cast<std::size_t>(y); }
    const uint8_t* ScanLine(int32_t y) const {
        return m_pixels.get() + Stride() * static_cast<std::size_t>(y);
    }
    TRgb Pixel(int32_t x, int32_t y) const {
        const uint8_t* p = ScanLine(y) + 3 * static_cast<std::size_t>(x);
        return {p[0], p[1], p[2]};
    }
    void SetPixel(int32_t x, int32_t y, TRgb c) {
        uint8_t* p = ScanLine(y) + 3 * static_cast<std::size_t>(x);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    // The opacity plane, one byte a pixel (0 transparent, 255 opaque), straight: the colours are
    // not multiplied by it. Made all opaque by AddAlpha on a raster with pixels; a new size drops
    // it, and FillRect and CopyRect leave it as it is.
    bool HasAlpha() const { return m_alpha != nullptr; }
    void AddAlpha();
    void DropAlpha() { m_alpha.reset(); }
    uint8_t* AlphaLine(int32_t y) {
        return m_alpha.get() + static_cast<std::size_t>(m_width) * static_cast<std::size_t>(y);
    }
    const uint8_t* AlphaLine(int32_t y) const {
        return m_alpha.get() + static_cast<std::size_t>(m_width) * static_cast<std::size_t>(y);
    }

    // Fills the rectangle (clipped to the raster) with the plain colour c resolves to.
    void FillRect(const TRect& rect, TColor c);

    // Copies src's rectangle srcRect onto dstRect of this raster; the two must have one size.
    void CopyRect(const TRect& dstRect, const TBitmap& src, const TRect& srcRect);

    // Whether a raster of this size may have pixels; RequireWithinLimit refuses one that may not
    // (EOutOfResources), as creating its pixels would: for a picture that is decoded without
    // ever being held whole.
    static bool WithinLimit(int32_t width, int32_t height);
    // No raster above this many pixels (2^28, a 768 MiB raster, beyond every camera's picture)
    // is made. A JPEG header may claim 65500 x 65500 over a few bytes; where the system
    // overcommits memory such an allocation succeeds and the decoder then touches every page.
    static constexpr int64_t kMaxPixels = int64_t{1} << 28;
    static void RequireWithinLimit(int32_t width, int32_t height);

    // Bytes a raster of this size needs: Width * Height * 3.
    static std::size_t PixelBytes(int32_t width, int32_t height);

private:
    void Resize();

    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_canvasUsed = false;
    TColor m_brushColor = clWhite;
    std::unique_ptr<uint8_t[]> m_pixels;
    std::unique_ptr<uint8_t[]> m_alpha;
};
