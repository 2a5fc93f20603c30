/*
 * Keeps one full-size raster per picture. The first Decode fills it from the codec's DecodeWhole
 * and later calls reuse it. DecodeSampled stretches that same raster, so even a small size pays
 * for the whole decode.
 */
#include "batch/WholePicture.h"

#include "batch/Geometry.h"
#include "platform/Errors.h"

#include <cstring>

uint64_t TWholePicture::MemoryNeed() const {
    const uint64_t pixels = uint64_t(m_width) * uint64_t(m_height);
    return m_bytes.size() + pixels * (m_hasAlpha ? 4 : 3) + m_decodingBytes;
}

const TBitmap& TWholePicture::Decode() {
    if (!m_raster)
        m_raster = DecodeWhole();
    return *m_raster;
}

TBitmap TWholePicture::DecodeSampled(int32_t w, int32_t h) {
    return StretchRaster(Decode(), w, h);
}

void TWholePicture::SetSize(int64_t width, int64_t height, const TDecodeOptions& options) {
    // The INT32_MAX checks come before the product: two factors below 2^31 cannot overflow
    // int64_t.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
        width * height > options.maxPixels ||
        !TBitmap::WithinLimit(int32_t(width), int32_t(height)))
        throw EOutOfResources();
    m_width = static_cast<int32_t>(width);
    m_height = static_cast<int32_t>(height);
}

void TWholePicture::Warn(TPictureWarningKind kind, std::string text) {
    // Later warnings only raise the count; the first one's kind and text stay.
    if (!m_warning)
        m_warning = TPictureWarning{kind, std::move(text), 0};
    ++m_warning->count;
}

int ComponentsOfProfile(std::span<const uint8_t> profile, int fallback) {
    // The colour space signature fills bytes 16 to 19.
    if (profile.size() < 20)
        return fallback;
    const uint8_t* space = profile.data() + 16;
    if (std::memcmp(space, "GRAY", 4) == 0)
        return 1;
    if (std::memcmp(space, "RGB ", 4) == 0)
        return 3;
    if (std::memcmp(space, "CMYK", 4) == 0)
        return 4;
    return fallback;
}
