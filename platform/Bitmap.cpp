/*
 * Makes, fills and copies rasters whose rows are packed at three bytes a pixel, without padding.
 * Pixel buffers come from AllocatePixels, which applies the size limit before asking for memory
 * and reports either refusal as EOutOfResources. A changed side goes through Resize, which
 * replaces the buffer and fills it, while Uninitialized leaves the bytes for its caller to write.
 */
#include "platform/Bitmap.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Both sides must be positive: a zero-length array is still a non-null pointer, and HasPixels
// would then be true.
std::unique_ptr<uint8_t[]> AllocatePixels(int32_t width, int32_t height) {
    TBitmap::RequireWithinLimit(width, height);
    try {
        return std::make_unique_for_overwrite<uint8_t[]>(TBitmap::PixelBytes(width, height));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
}

} // namespace

std::size_t TBitmap::PixelBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0)
        return 0;
    // Widened before multiplying: 30000 x 30000 x 3 is 2700000000, more than an int32_t holds.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

bool TBitmap::WithinLimit(int32_t width, int32_t height) {
    // The 64-bit product cannot overflow; 16384 x 16384 is exactly 2^28 and still allowed.
    return int64_t{width} * height <= kMaxPixels;
}

void TBitmap::RequireWithinLimit(int32_t width, int32_t height) {
    if (!WithinLimit(width, height))
        throw EOutOfResources();
}

TBitmap TBitmap::Uninitialized(int32_t width, int32_t height) {
    TBitmap raster;
    raster.m_width = width;
    raster.m_height = height;
    if (width > 0 && height > 0)
        raster.m_pixels = AllocatePixels(width, height);
    return raster;
}

void TBitmap::SetWidth(int32_t width) {
    // An unchanged side keeps the pixels and the opacity; a changed one discards both.
    if (width == m_width)
        return;
    m_width = width;
    Resize();
}

void TBitmap::SetHeight(int32_t height) {
    if (height == m_height)
        return;
    m_height = height;
    Resize();
}

void TBitmap::AddAlpha() {
    // A second call keeps the opacity already there.
    if (!m_pixels || m_alpha)
        return;
    const std::size_t count =
        static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    try {
        m_alpha = std::make_unique_for_overwrite<uint8_t[]>(count);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
    std::memset(m_alpha.get(), 255, count);
}

void TBitmap::Resize() {
    // The old buffers go first, so that two large rasters are never held at once. If the
    // allocation then throws, the new sides stay and there are no pixels.
    m_pixels.reset();
    m_alpha.reset();
    if (m_width <= 0 || m_height <= 0)
        return;
    m_pixels = AllocatePixels(m_width, m_height);
    FillRect(ClipRect(), m_canvasUsed ? m_brushColor : clWhite);
}

void TBitmap::FillRect(const TRect& rect, TColor c) {
    if (!m_pixels)
        return;
    const int32_t left = std::max(rect.Left, 0), right = std::min(rect.Right, m_width);
    const int32_t top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, m_height);
    if (left >= right || top >= bottom)
        return;
    const TRgb rgb = ColorToRgb(c);
    // The first row is written pixel by pixel and then serves as the pattern copied into the rows
    // below.
    uint8_t* first = ScanLine(top) + 3 * static_cast<std::size_t>(left);
    for (int32_t x = 0; x < right - left; ++x) {
        first[3 * x] = rgb.r;
        first[3 * x + 1] = rgb.g;
        first[3 * x + 2] = rgb.b;
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(right - left);
    for (int32_t y = top + 1; y < bottom; ++y)
        std::memcpy(ScanLine(y) + 3 * static_cast<std::size_t>(left), first, rowBytes);
}

void TBitmap::CopyRect(const TRect& dstRect, const TBitmap& src, const TRect& srcRect) {
    if (!m_pixels || !src.m_pixels || dstRect.Width() != srcRect.Width() ||
        dstRect.Height() != srcRect.Height())
        return;
    // Clip against both rasters while keeping the two rectangles aligned.
    int32_t dx = dstRect.Left, dy = dstRect.Top, sx = srcRect.Left, sy = srcRect.Top;
    int32_t w = dstRect.Width(), h = dstRect.Height();
    // What is cut off on the left or top of either rectangle is cut from both. With dx -2, sx 1
    // and w 5, skipX is 2, giving dx 0, sx 3 and w 3; a source 5 wide then lowers w to 2.
    const int32_t skipX = std::max({0, -dx, -sx}), skipY = std::max({0, -dy, -sy});
    dx += skipX, sx += skipX, w -= skipX;
    dy += skipY, sy += skipY, h -= skipY;
    w = std::min({w, m_width - dx, src.m_width - sx});
    h = std::min({h, m_height - dy, src.m_height - sy});
    if (w <= 0 || h <= 0)
        return;
    // memcpy needs the two spans of a row not to overlap, which matters when src is this same
    // raster.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(ScanLine(dy + y) + 3 * static_cast<std::size_t>(dx),
                    src.ScanLine(sy + y) + 3 * static_cast<std::size_t>(sx),
                    3 * static_cast<std::size_t>(w));
}
