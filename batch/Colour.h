#pragma once
// A picture's pixels turned from the colour space its ICC profile describes into sRGB, by
// LittleCMS. Nearest-neighbour sampling takes pixels as they are, so only the pixels of its
// result are turned, which gives what converting the whole picture would; a filter blends, so
// its decoded rows are turned before it (Convert.cpp).

#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

// The rendering intent of every conversion: perceptual, which LittleCMS takes as relative
// colorimetric for the profiles without perceptual tables (the matrix profiles of Adobe RGB and
// the cameras).
inline constexpr int kSrgbIntent = 0; // INTENT_PERCEPTUAL

// Whether the profile's header names RGB data: the only profiles a result (always YCbCr from
// RGB) can carry.
bool DescribesRgb(std::span<const uint8_t> profile);

class TSrgbTransform {
public:
    // What the profile converts from.
    enum class TInput { Rgb, Gray, Cmyk };

    // The transform from the profile to sRGB for a picture of that many components (1 gray,
    // 3 colour, 4 CMYK or YCCK); nothing where LittleCMS refuses the profile or the profile
    // does not describe such a picture. Each thread keeps the last one it made: the pictures
    // of one camera carry one profile, and making a transform costs more than converting the
    // pixels of a small result.
    static std::optional<TSrgbTransform> FromProfile(std::span<const uint8_t> profile,
                                                     int components);

    TInput Input() const { return m_input; }
    // Turns the raster's pixels in place: RGB for an RGB profile, gray (its red) for a gray one.
    void ConvertRaster(TBitmap& raster) const;
    // Turns count pixels of in into out (which must not overlap it): RGB for an RGB profile, gray
    // (the red) for a gray one.
    void ConvertPixels(const uint8_t* in, uint8_t* out, std::size_t count) const;
    // Turns count CMYK samples (ink, four bytes each) into RGB pixels.
    void ConvertCmyk(const uint8_t* cmyk, uint8_t* rgb, std::size_t count) const;

private:
    static std::optional<TSrgbTransform> Make(std::span<const uint8_t> profile, int components);
    TSrgbTransform(std::shared_ptr<void> transform, TInput input)
        : m_transform(std::move(transform)), m_input(input) {}

    // LittleCMS's transforms may be used from several threads at once.
    std::shared_ptr<void> m_transform;
    TInput m_input;
};
