#include "batch/Filter.h"

#include "batch/FilterRows.h"
#include "batch/Geometry.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

std::string_view FilterName(TFilter filter) {
    switch (filter) {
    case TFilter::Nearest:
        return "nearest";
    case TFilter::Box:
        return "box";
    case TFilter::Linear:
        return "linear";
    case TFilter::Cubic:
        return "cubic";
    case TFilter::Lanczos3:
        return "lanczos3";
    }
    return "nearest";
}

std::optional<TFilter> FilterNamed(std::string_view name) {
    for (const TFilter filter :
         {TFilter::Nearest, TFilter::Box, TFilter::Linear, TFilter::Cubic, TFilter::Lanczos3})
        if (FilterName(filter) == name)
            return filter;
    return std::nullopt;
}

TAxisWeights AxisWeights(TKernel kernel, int32_t in, int32_t out) {
    TAxisWeights axis;
    if (in <= 0 || out <= 0)
        return axis;
    const double scale = static_cast<double>(in) / out;
    const double widening = std::max(scale, 1.0);
    const double support = kernel.support * widening;
    axis.stride = static_cast<int32_t>(std::min<double>(std::ceil(support) * 2 + 1, in));
    const auto n = static_cast<std::size_t>(out);
    axis.first.resize(n);
    axis.count.resize(n);
    axis.weights.assign(n * static_cast<std::size_t>(axis.stride), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(axis.stride));
    for (std::size_t i = 0; i < n; ++i) {
        // The target line's centre on the source, and the source lines whose centres lie within
        // the support around it.
        const double centre = (static_cast<double>(i) + 0.5) * scale;
        auto lo = static_cast<int32_t>(std::max(std::floor(centre - support + 0.5), 0.0));
        auto hi = static_cast<int32_t>(std::min(std::floor(centre + support + 0.5), double(in)));
        hi = std::min(hi, lo + axis.stride);
        double total = 0;
        for (int32_t x = lo; x < hi; ++x)
            total += w[static_cast<std::size_t>(x - lo)] =
                kernel.weight((x + 0.5 - centre) / widening);
        // Lines that weigh nothing at either end are left out of the sum: exactly nothing, or a
        // rounding error's worth where the support's edge falls on a line on one side only.
        const auto nothing = [](double weight) { return std::fabs(weight) < 1e-9; };
        int32_t skip = 0;
        while (lo + skip < hi - 1 && nothing(w[static_cast<std::size_t>(skip)]))
            ++skip;
        while (hi - 1 > lo + skip && nothing(w[static_cast<std::size_t>(hi - 1 - lo)]))
            --hi;
        if (total == 0) {
            // A kernel that weighs nothing here (never for those of Kernels.h): the nearest line.
            lo = std::clamp(static_cast<int32_t>(centre), 0, in - 1);
            hi = lo + 1;
            skip = 0;
            w[0] = total = 1;
        }
        axis.first[i] = lo + skip;
        axis.count[i] = hi - lo - skip;
        float* out = axis.weights.data() + i * static_cast<std::size_t>(axis.stride);
        for (int32_t k = 0; k < axis.count[i]; ++k)
            out[k] = static_cast<float>(w[static_cast<std::size_t>(k + skip)] / total);
    }
    return axis;
}

namespace {

using filter_rows::kRowAlign;

std::size_t Padded(std::size_t floats) {
    return (floats + kRowAlign - 1) / kRowAlign * kRowAlign;
}

double SrgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// The levels of linear light the result is looked up at: fine enough that the darkest sRGB
// steps (0.0003 of linear light apart) stay apart.
constexpr int kLinearSteps = 65535;

struct LightTables {
    std::array<float, 256> toLinear;
    std::vector<uint8_t> toSrgb;
    LightTables() : toSrgb(kLinearSteps + 1) {
        for (int v = 0; v < 256; ++v)
            toLinear[static_cast<std::size_t>(v)] = static_cast<float>(SrgbToLinear(v / 255.0));
        for (int i = 0; i <= kLinearSteps; ++i)
            toSrgb[static_cast<std::size_t>(i)] =
                static_cast<uint8_t>(std::lround(LinearToSrgb(double(i) / kLinearSteps) * 255));
    }
};

const LightTables& Light() {
    static const LightTables tables;
    return tables;
}

// The two passes over rows as they come: each row is filtered across into the ring, and each
// target row is made as soon as its last source row is in. The ring holds as many rows as the
// widest vertical kernel: a row is overwritten only once every target row taking it is made,
// since the first row a target row takes never decreases.
class TFilterStream : public IRowSink {
public:
    TFilterStream(TFilterSettings settings, const TPixelConversion* convert, TBitmap& target)
        : m_settings(settings), m_convert(convert), m_target(target) {}

    void Begin(int32_t w, int32_t h) override {
        const TKernel kernel = KernelOf(m_settings.filter);
        m_across = AxisWeights(kernel, w, m_target.Width());
        m_down = AxisWeights(kernel, h, m_target.Height());
        m_width = w;
        m_rowFloats = Padded(4 * static_cast<std::size_t>(m_target.Width()));
        m_in.assign(Padded(4 * static_cast<std::size_t>(w)), 0.0f);
        if (m_convert && *m_convert)
            m_converted.resize(3 * static_cast<std::size_t>(w));
        m_slots = static_cast<std::size_t>(std::max(m_down.stride, 1));
        m_ring.assign(m_slots * m_rowFloats, 0.0f);
        m_out.assign(m_rowFloats, 0.0f);
        m_rows.resize(m_slots);
        m_next = 0;
    }

    void Row(int32_t y, const uint8_t* rgb) override { RowWithAlpha(y, rgb, nullptr); }

    // With opacity the colours are blended premultiplied, each weighed by its opacity, which
    // the fourth lane carries (0 to 255): a transparent pixel's colour, often black or garbage,
    // never bleeds into its opaque neighbours.
    void RowWithAlpha(int32_t y, const uint8_t* rgb, const uint8_t* alpha) override {
        if (m_next >= m_target.Height() || m_width == 0)
            return;
        if (!m_converted.empty()) {
            (*m_convert)(rgb, m_converted.data(), static_cast<std::size_t>(m_width));
            rgb = m_converted.data();
        }
        const auto w = static_cast<std::size_t>(m_width);
        if (m_settings.linear) {
            const std::array<float, 256>& toLinear = Light().toLinear;
            for (std::size_t x = 0; x < w; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    m_in[4 * x + c] = toLinear[rgb[3 * x + c]];
        } else {
            filter_rows::Widen(rgb, m_in.data(), w);
        }
        if (m_target.HasAlpha())
            Premultiply(alpha, w);
        filter_rows::Horizontal(m_in.data(), m_across.first.data(), m_across.count.data(),
                                m_across.weights.data(), m_across.stride, Slot(y),
                                static_cast<std::size_t>(m_target.Width()));
        while (m_next < m_target.Height()) {
            const auto j = static_cast<std::size_t>(m_next);
            const int32_t first = m_down.first[j];
            const int32_t taps = m_down.count[j];
            if (first + taps - 1 > y)
                break;
            for (int32_t k = 0; k < taps; ++k)
                m_rows[static_cast<std::size_t>(k)] = Slot(first + k);
            filter_rows::Vertical(m_rows.data(),
                                  m_down.weights.data() + j * std::size_t(m_down.stride), taps,
                                  m_out.data(), m_rowFloats);
            if (m_target.HasAlpha())
                Unpremultiply(m_target.AlphaLine(m_next));
            Store(m_target.ScanLine(m_next));
            ++m_next;
        }
    }

private:
    void Premultiply(const uint8_t* alpha, std::size_t w) {
        for (std::size_t x = 0; x < w; ++x) {
            const float a = alpha ? alpha[x] : 255.0f;
            const float f = a * (1.0f / 255.0f);
            for (std::size_t c = 0; c < 3; ++c)
                m_in[4 * x + c] *= f;
            m_in[4 * x + 3] = a;
        }
    }

    // The blended opacity of each target pixel, and its colours taken back out of it.
    void Unpremultiply(uint8_t* alpha) {
        const auto w = static_cast<std::size_t>(m_target.Width());
        for (std::size_t x = 0; x < w; ++x) {
            const float a = std::clamp(m_out[4 * x + 3], 0.0f, 255.0f);
            alpha[x] = static_cast<uint8_t>(a + 0.5f);
            const float f = a > 0.0f ? 255.0f / a : 0.0f;
            for (std::size_t c = 0; c < 3; ++c)
                m_out[4 * x + c] *= f;
        }
    }

    float* Slot(int32_t y) {
        return m_ring.data() + static_cast<std::size_t>(y) % m_slots * m_rowFloats;
    }

    void Store(uint8_t* out) const {
        const auto w = static_cast<std::size_t>(m_target.Width());
        if (m_settings.linear) {
            const uint8_t* toSrgb = Light().toSrgb.data();
            for (std::size_t x = 0; x < w; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    const float v = std::clamp(m_out[4 * x + c], 0.0f, 1.0f);
                    out[3 * x + c] = toSrgb[static_cast<std::size_t>(v * kLinearSteps + 0.5f)];
                }
        } else {
            for (std::size_t x = 0; x < w; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    out[3 * x + c] =
                        static_cast<uint8_t>(std::clamp(m_out[4 * x + c], 0.0f, 255.0f) + 0.5f);
        }
    }

    TFilterSettings m_settings;
    const TPixelConversion* m_convert;
    TBitmap& m_target;
    TAxisWeights m_across;
    TAxisWeights m_down;
    int32_t m_width = 0;
    std::size_t m_rowFloats = 0;
    std::size_t m_slots = 1;
    std::vector<float> m_in;
    std::vector<uint8_t> m_converted;
    std::vector<float> m_ring;
    std::vector<float> m_out;
    std::vector<const float*> m_rows;
    int32_t m_next = 0;
};

// Takes the rows and leaves them: a target without pixels still has its picture decoded.
class TNoSink : public IRowSink {
public:
    void Begin(int32_t, int32_t) override {}
    void Row(int32_t, const uint8_t*) override {}
};

TBitmap SidesOnly(int32_t w, int32_t h) {
    TBitmap target;
    target.SetWidth(w);
    target.SetHeight(h);
    return target;
}

} // namespace

namespace {

// The rows of one rectangle of a picture's decoding, given to a sink as its whole picture. The
// rectangle is in the picture's full size and is mapped onto the decoding's once its size is
// known, widened to whole pixels of it.
class TRegionSink : public IRowSink {
public:
    TRegionSink(TRect stored, TScaledSize full, IRowSink& inner)
        : m_stored(stored), m_full(full), m_inner(inner) {}

    void Begin(int32_t w, int32_t h) override {
        m_region = ScaledRect(m_stored, m_full, {w, h});
        m_inner.Begin(m_region.Width(), m_region.Height());
    }
    void Row(int32_t y, const uint8_t* rgb) override {
        if (y >= m_region.Top && y < m_region.Bottom)
            m_inner.Row(y - m_region.Top, rgb + 3 * static_cast<std::size_t>(m_region.Left));
    }
    void RowWithAlpha(int32_t y, const uint8_t* rgb, const uint8_t* alpha) override {
        if (y >= m_region.Top && y < m_region.Bottom)
            m_inner.RowWithAlpha(y - m_region.Top,
                                 rgb + 3 * static_cast<std::size_t>(m_region.Left),
                                 alpha ? alpha + m_region.Left : nullptr);
    }

private:
    TRect m_stored;
    TScaledSize m_full;
    IRowSink& m_inner;
    TRect m_region;
};

// One decoding's rows to several sinks, each row's colours converted once first.
class TFanOutSink : public IRowSink {
public:
    TFanOutSink(std::vector<IRowSink*> sinks, const TPixelConversion& convert)
        : m_sinks(std::move(sinks)), m_convert(convert) {}

    void Begin(int32_t w, int32_t h) override {
        if (m_convert)
            m_converted.resize(3 * static_cast<std::size_t>(std::max(w, 0)));
        m_width = w;
        for (IRowSink* sink : m_sinks)
            sink->Begin(w, h);
    }
    void Row(int32_t y, const uint8_t* rgb) override {
        rgb = Converted(rgb);
        for (IRowSink* sink : m_sinks)
            sink->Row(y, rgb);
    }
    void RowWithAlpha(int32_t y, const uint8_t* rgb, const uint8_t* alpha) override {
        rgb = Converted(rgb);
        for (IRowSink* sink : m_sinks)
            sink->RowWithAlpha(y, rgb, alpha);
    }

private:
    const uint8_t* Converted(const uint8_t* rgb) {
        if (!m_convert)
            return rgb;
        m_convert(rgb, m_converted.data(), static_cast<std::size_t>(m_width));
        return m_converted.data();
    }

    std::vector<IRowSink*> m_sinks;
    const TPixelConversion& m_convert;
    std::vector<uint8_t> m_converted;
    int32_t m_width = 0;
};

} // namespace

TFilterResampler::TFilterResampler(TFilterSettings settings, TPixelConversion beforeBlending)
    : m_settings(settings), m_beforeBlending(std::move(beforeBlending)) {}

TScaledSize TFilterResampler::DecodedSize(const IPicture& picture, int32_t w, int32_t h) const {
    if (m_settings.margin <= 0)
        return {picture.Width(), picture.Height()};
    const auto atLeast = [this](int32_t side) {
        return static_cast<int32_t>(std::min(std::ceil(side * m_settings.margin), 2147483647.0));
    };
    const TScaledSize fast = picture.FastDecodedSizeFor(atLeast(w), atLeast(h));
    return picture.DecodedSizeFor(fast.w, fast.h);
}

TBitmap TFilterResampler::Resample(IPicture& picture, int orientation, int32_t w, int32_t h) const {
    const bool swap = SwapsSides(orientation);
    const int32_t sw = swap ? h : w, sh = swap ? w : h;
    if (w <= 0 || h <= 0 || !TBitmap::WithinLimit(w, h)) {
        // Decoded all the same, so that damaged data is reported, or fails as damaged before
        // the target is refused as too large.
        TNoSink none;
        picture.DecodeRows(none, m_settings.fastDct);
        TBitmap::RequireWithinLimit(w, h);
        return SidesOnly(w, h);
    }
    if (m_settings.margin > 0) {
        const TScaledSize decoded = DecodedSize(picture, sw, sh);
        picture.ScaleHint(decoded.w, decoded.h);
    }
    // Every row is stored by the stream; a picture of no rows leaves the raster's fill.
    TBitmap stored;
    stored.SetWidth(sw);
    stored.SetHeight(sh);
    if (picture.HasAlpha())
        stored.AddAlpha();
    TFilterStream stream(m_settings, &m_beforeBlending, stored);
    picture.DecodeRows(stream, m_settings.fastDct);
    if (orientation == 1)
        return stored;
    return OrientRaster(stored, orientation);
}

TScaledSize TFilterResampler::DecodedSizeFor(const IPicture& picture, int orientation,
                                             std::span<const TPicturePart> parts) const {
    const bool swap = SwapsSides(orientation);
    const int32_t W = picture.Width(), H = picture.Height();
    int32_t fw = 1, fh = 1;
    for (const TPicturePart& part : parts) {
        if (part.stored.Width() <= 0 || part.stored.Height() <= 0)
            continue;
        const int64_t tw = swap ? part.target.h : part.target.w;
        const int64_t th = swap ? part.target.w : part.target.h;
        // The whole picture at the scale the part is filtered at.
        fw = static_cast<int32_t>(std::clamp<int64_t>(
            (tw * W + part.stored.Width() - 1) / part.stored.Width(), fw, INT32_MAX));
        fh = static_cast<int32_t>(std::clamp<int64_t>(
            (th * H + part.stored.Height() - 1) / part.stored.Height(), fh, INT32_MAX));
    }
    return DecodedSize(picture, fw, fh);
}

std::vector<TBitmap> TFilterResampler::ResampleParts(IPicture& picture, int orientation,
                                                     std::span<const TPicturePart> parts) const {
    const bool swap = SwapsSides(orientation);
    // A picture decoded already gives its rows from its raster, at the size it was decoded at.
    if (m_settings.margin > 0 && !picture.Decoded()) {
        const TScaledSize decoded = DecodedSizeFor(picture, orientation, parts);
        picture.ScaleHint(decoded.w, decoded.h);
    }
    // Each part's sides in the stored orientation.
    std::vector<TScaledSize> sides;
    for (const TPicturePart& part : parts) {
        TBitmap::RequireWithinLimit(std::max(part.target.w, 0), std::max(part.target.h, 0));
        sides.push_back(swap ? TScaledSize{part.target.h, part.target.w} : part.target);
    }
    const auto empty = [&](std::size_t i) {
        return sides[i].w <= 0 || sides[i].h <= 0 || parts[i].stored.Width() <= 0 ||
               parts[i].stored.Height() <= 0;
    };
    // A part is filtered from a larger part's result where that holds all of it at least the
    // margin's times its size (a 200 from a 1600 of the same photo), as from a shrink-on-load
    // decoding: only the largest parts take the decoded rows, whose filtering costs as much for
    // a small result as for a large one.
    std::vector<std::size_t> bySize(parts.size());
    for (std::size_t i = 0; i < bySize.size(); ++i)
        bySize[i] = i;
    const auto area = [&](std::size_t i) { return int64_t(sides[i].w) * sides[i].h; };
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](std::size_t a, std::size_t b) { return area(a) > area(b); });
    constexpr std::size_t kStreamed = SIZE_MAX;
    std::vector<std::size_t> from(parts.size(), kStreamed);
    for (std::size_t k = 0; k < bySize.size() && m_settings.margin > 0; ++k) {
        const std::size_t i = bySize[k];
        if (empty(i))
            continue;
        const TRect& inner = parts[i].stored;
        for (std::size_t l = 0; l < k; ++l) {
            const std::size_t j = bySize[l];
            const TRect& outer = parts[j].stored;
            if (from[j] != kStreamed || empty(j) || inner.Left < outer.Left ||
                inner.Top < outer.Top || inner.Right > outer.Right || inner.Bottom > outer.Bottom)
                continue;
            const auto enough = [&](int32_t outSide, int32_t outSpan, int32_t inSide,
                                    int32_t inSpan) {
                return double(outSide) * inSpan >= m_settings.margin * inSide * double(outSpan);
            };
            if (enough(sides[j].w, outer.Width(), sides[i].w, inner.Width()) &&
                enough(sides[j].h, outer.Height(), sides[i].h, inner.Height()))
                from[i] = j; // the smallest such part, the last one seen
        }
    }
    std::vector<TBitmap> stored(parts.size());
    std::vector<std::unique_ptr<TFilterStream>> streams;
    std::vector<std::unique_ptr<TRegionSink>> regions;
    std::vector<IRowSink*> sinks;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (empty(i)) {
            stored[i] = SidesOnly(std::max(sides[i].w, 0), std::max(sides[i].h, 0));
            continue;
        }
        if (from[i] != kStreamed)
            continue;
        stored[i].SetWidth(sides[i].w);
        stored[i].SetHeight(sides[i].h);
        if (picture.HasAlpha())
            stored[i].AddAlpha();
        streams.push_back(std::make_unique<TFilterStream>(m_settings, nullptr, stored[i]));
        regions.push_back(std::make_unique<TRegionSink>(
            parts[i].stored, TScaledSize{picture.Width(), picture.Height()}, *streams.back()));
        sinks.push_back(regions.back().get());
    }
    TFanOutSink fanOut(std::move(sinks), m_beforeBlending);
    picture.DecodeRows(fanOut, m_settings.fastDct);
    for (const std::size_t i : bySize) {
        if (from[i] == kStreamed)
            continue;
        const TBitmap& larger = stored[from[i]];
        const TRect& outer = parts[from[i]].stored;
        TRect inner = parts[i].stored;
        inner = {inner.Left - outer.Left, inner.Top - outer.Top, inner.Right - outer.Left,
                 inner.Bottom - outer.Top};
        const TRect rect =
            ScaledRect(inner, {outer.Width(), outer.Height()}, {larger.Width(), larger.Height()});
        if (rect == TRect{0, 0, larger.Width(), larger.Height()})
            stored[i] = FilterRaster(larger, sides[i].w, sides[i].h, m_settings);
        else
            stored[i] = FilterRaster(CropRaster(larger, rect), sides[i].w, sides[i].h, m_settings);
    }
    if (orientation != 1)
        for (TBitmap& part : stored)
            part = OrientRaster(part, orientation);
    return stored;
}

TBitmap FilterRaster(const TBitmap& source, int32_t w, int32_t h, const TFilterSettings& settings) {
    if (w <= 0 || h <= 0 || !source.HasPixels())
        return SidesOnly(w, h);
    TBitmap target;
    target.SetWidth(w);
    target.SetHeight(h);
    if (source.HasAlpha())
        target.AddAlpha();
    TFilterStream stream(settings, nullptr, target);
    FeedRows(source, stream);
    return target;
}

uint64_t FilterMemoryNeed(TScaledSize decoded, TScaledSize target, TFilter filter, bool turned) {
    if (filter == TFilter::Nearest || target.w <= 0 || target.h <= 0)
        return 0;
    const TKernel kernel = KernelOf(filter);
    const auto taps = [&kernel](int32_t in, int32_t out) {
        const double support = kernel.support * std::max(double(in) / std::max(out, 1), 1.0);
        return static_cast<uint64_t>(std::ceil(support) * 2 + 1);
    };
    const uint64_t across = taps(decoded.w, target.w), down = taps(decoded.h, target.h);
    const uint64_t tw = static_cast<uint64_t>(target.w), th = static_cast<uint64_t>(target.h);
    const uint64_t dw = static_cast<uint64_t>(std::max(decoded.w, 0));
    const uint64_t rowFloats = Padded(4 * tw);
    const uint64_t weights = tw * (across * 4 + 8) + th * (down * 4 + 8);
    const uint64_t rows = Padded(4 * dw) * 4 + 3 * dw + (down + 1) * rowFloats * 4;
    const uint64_t raster = tw * th * 3;
    return weights + rows + raster * (turned ? 2 : 1);
}
