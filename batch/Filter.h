#pragma once
// The filtered downscale of the command line: a separable convolution, horizontal then vertical,
// over the rows a decoder streams (IPicture::DecodeRows) through a ring buffer of filtered rows,
// so that the decoded picture is never held whole. The decoder is asked for a reduced size first
// (shrink-on-load), and the kernels then finish the scaling in float, vectorised (FilterRows.h).

#include "batch/Geometry.h"
#include "batch/Kernels.h"
#include "batch/Resample.h"
#include "platform/Rect.h"

#include <cstdint>
#include <span>
#include <vector>

// The weights of one axis scaled from `in` lines to `out`: target line i takes the source lines
// first[i] to first[i] + count[i] - 1, with the weights at i * stride, which sum to 1. A reduction
// widens the kernel's support by its factor, so that every source line counts; an enlargement
// uses the kernel as it is. The support is cut at the picture's edges and what is left normalised.
struct TAxisWeights {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    int32_t stride = 0;
    std::vector<float> weights;
};
TAxisWeights AxisWeights(TKernel kernel, int32_t in, int32_t out);

struct TFilterSettings {
    TFilter filter = TFilter::Lanczos3;
    // Blended in linear light rather than in the picture's own (sRGB) values.
    bool linear = false;
    // Shrink-on-load: the decoder is asked for at least this many times the target on each side,
    // at the fastest scale it has (IPicture::FastDecodedSizeFor); 0 decodes the stored size.
    double margin = 2.0;
    // The decoder's faster transform where it has one (libjpeg's accurate integer IDCT).
    bool fastDct = true;
};

// The picture decoded row by row and filtered to the target size, in its stored orientation,
// and then turned as orientation says: the turn is a copy of the small result, where turning
// first would need the whole decoded picture (a turned picture's rows are the stored one's
// columns). beforeBlending, where set, converts each decoded row's colours before it is filtered.
class TFilterResampler : public IResampler {
public:
    explicit TFilterResampler(TFilterSettings settings, TPixelConversion beforeBlending = {});
    TBitmap Resample(IPicture& picture, int orientation, int32_t w, int32_t h) const override;

    // The size the picture is decoded at for a target of w x h in its stored orientation.
    TScaledSize DecodedSize(const IPicture& picture, int32_t w, int32_t h) const;

    // The size the picture is decoded at for every part: the largest each side needs.
    TScaledSize DecodedSizeFor(const IPicture& picture, int orientation,
                               std::span<const TPicturePart> parts) const;
    // Every part filtered from one decoding at DecodedSizeFor, row by row as it comes (each row
    // converted once, then given to every part that takes it), the whole picture never held;
    // each then turned as orientation says.
    std::vector<TBitmap> ResampleParts(IPicture& picture, int orientation,
                                       std::span<const TPicturePart> parts) const;

private:
    TFilterSettings m_settings;
    TPixelConversion m_beforeBlending;
};

// The same filtering of a whole raster as Resample streams, without orientation or conversion.
TBitmap FilterRaster(const TBitmap& source, int32_t w, int32_t h, const TFilterSettings& settings);

// The bytes a filtered conversion holds besides what its picture's decoding holds
// (IPicture::MemoryNeed): the weights, the float rows and the ring, the result's raster and,
// where the result is turned, its turned copy. decoded: the size the rows come at (DecodedSize);
// target: the result's in the stored orientation.
uint64_t FilterMemoryNeed(TScaledSize decoded, TScaledSize target, TFilter filter, bool turned);
