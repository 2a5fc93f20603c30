#pragma once
// How a picture becomes the raster of its result's size: a resampler asks the picture's decoder
// for what it needs (its pixels at the size it chooses, through the decoder's scale hint) and
// makes the result's pixels from that.

#include "batch/Picture.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Converts count RGB pixels from in to out, which never overlap: a colour transform that a
// filtered resampler applies to each decoded row before blending it.
using TPixelConversion = std::function<void(const uint8_t* in, uint8_t* out, std::size_t count)>;

class IResampler {
public:
    virtual ~IResampler() = default;

    // The picture turned or mirrored as orientation (1 to 8) says, resampled to a new w x h
    // raster; decodes the picture. A target with a zero side holds no pixels, yet the picture is
    // decoded all the same, so that damaged data is reported.
    virtual TBitmap Resample(IPicture& picture, int orientation, int32_t w, int32_t h) const = 0;
};

// Nearest-neighbour: every target pixel takes one source pixel, unchanged, under the sampling
// rule of Sampling.h; a picture that is not turned is sampled as it is decoded (ScaleImage).
const IResampler& NearestResampler();
