#pragma once
// A picture whose library decodes it whole at its stored size (PNG, WebP, HEIF, TIFF): what the
// codecs share of IPicture. Nearest-neighbour samples the decoded raster, a filter takes its rows;
// none of these libraries scales while it decodes.

#include "batch/Picture.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class TWholePicture : public IPicture {
public:
    TWholePicture(const TWholePicture&) = delete;
    TWholePicture& operator=(const TWholePicture&) = delete;

    int32_t Width() const override { return m_width; }
    int32_t Height() const override { return m_height; }
    bool MultiScan() const override { return false; }
    // The file's bytes, the decoded raster and its opacity, and what the library holds besides.
    uint64_t MemoryNeed() const override;
    int Components() const override { return m_components; }
    int Orientation() const override { return m_orientation; }
    std::span<const uint8_t> IccProfile() const override { return m_iccProfile; }
    std::vector<uint8_t> MetadataSource() const override { return m_metadata; }
    void SetCmykConversion(TCmykConversion conversion) override {
        m_cmykConversion = std::move(conversion);
    }
    const TBitmap& Decode() override;
    bool Decoded() const override { return m_raster.has_value(); }
    TBitmap DecodeSampled(int32_t w, int32_t h) override;
    const std::optional<TPictureWarning>& Warning() const override { return m_warning; }
    bool HasAlpha() const override { return m_hasAlpha; }

protected:
    TWholePicture() = default;
    // The stored picture, RGB (with its opacity where HasAlpha); may throw.
    virtual TBitmap DecodeWhole() = 0;
    // Refuses (EOutOfResources) a header whose size is above the limit, before any pixel.
    void SetSize(int64_t width, int64_t height, const TDecodeOptions& options);
    void Warn(TPictureWarningKind kind, std::string text);

    std::vector<uint8_t> m_bytes;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int m_components = 3;
    int m_orientation = 1;
    bool m_hasAlpha = false;
    // What the library holds while it decodes, besides the raster.
    uint64_t m_decodingBytes = 0;
    std::vector<uint8_t> m_iccProfile;
    std::vector<uint8_t> m_metadata;
    TCmykConversion m_cmykConversion;
    std::optional<TPictureWarning> m_warning;

private:
    std::optional<TBitmap> m_raster;
};

// The components a picture's profile describes (1 gray, 3 colour, 4 CMYK); fallback where it
// names none of them or there is none.
int ComponentsOfProfile(std::span<const uint8_t> profile, int fallback);
