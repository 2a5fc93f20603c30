#include "batch/Geometry.h"

#include "batch/Resample.h"
#include "batch/Sampling.h"
#include "platform/ExtMath.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

TScaledSize ScaledSize(int32_t W, int32_t H, int32_t N) {
    const int32_t L = W > H ? W : H;
    const double f = ExtDivideToDouble(N, L);
    // Both results are bounded by |N| in magnitude, so they fit 32 bits.
    const auto w = static_cast<int32_t>(ExtMulRound(W, f));
    const auto h = static_cast<int32_t>(ExtMulRound(H, f));
    return {w, h};
}

namespace {

// p / q for q > 0, rounded to the nearest, ties to even.
int64_t RoundedQuotient(int64_t p, int64_t q) {
    const int64_t quotient = p / q, rest = p % q;
    if (2 * rest > q || (2 * rest == q && quotient % 2 != 0))
        return quotient + 1;
    return quotient;
}

struct TGravityName {
    TGravity gravity;
    const char* name;
};
constexpr TGravityName kGravities[] = {
    {TGravity::Centre, "centre"},       {TGravity::North, "north"},
    {TGravity::South, "south"},         {TGravity::East, "east"},
    {TGravity::West, "west"},           {TGravity::NorthEast, "northeast"},
    {TGravity::NorthWest, "northwest"}, {TGravity::SouthEast, "southeast"},
    {TGravity::SouthWest, "southwest"}, {TGravity::Attention, "attention"},
};

} // namespace

TScaledSize BoxSize(int32_t W, int32_t H, int32_t w, int32_t h) {
    if (w == h || (W <= 0 && H <= 0))
        return ScaledSize(W, H, w == h ? w : std::max(w, h));
    // The side the box's proportions bind takes the box's; the other follows exactly.
    if (int64_t(w) * H <= int64_t(h) * W)
        return {w, static_cast<int32_t>(RoundedQuotient(int64_t(H) * w, W))};
    return {static_cast<int32_t>(RoundedQuotient(int64_t(W) * h, H)), h};
}

std::optional<TGravity> GravityNamed(std::string_view name) {
    if (name == "center")
        return TGravity::Centre;
    for (const TGravityName& entry : kGravities)
        if (name == entry.name)
            return entry.gravity;
    return std::nullopt;
}

const char* GravityName(TGravity gravity) {
    for (const TGravityName& entry : kGravities)
        if (gravity == entry.gravity)
            return entry.name;
    return "centre";
}

TRect CropRect(int32_t W, int32_t H, int32_t w, int32_t h, TGravity gravity) {
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return {};
    int32_t cw = W, ch = H;
    if (int64_t(W) * h >= int64_t(H) * w)
        cw = static_cast<int32_t>(std::clamp<int64_t>(RoundedQuotient(int64_t(H) * w, h), 1, W));
    else
        ch = static_cast<int32_t>(std::clamp<int64_t>(RoundedQuotient(int64_t(W) * h, w), 1, H));
    const bool west = gravity == TGravity::West || gravity == TGravity::NorthWest ||
                      gravity == TGravity::SouthWest;
    const bool east = gravity == TGravity::East || gravity == TGravity::NorthEast ||
                      gravity == TGravity::SouthEast;
    const bool north = gravity == TGravity::North || gravity == TGravity::NorthEast ||
                       gravity == TGravity::NorthWest;
    const bool south = gravity == TGravity::South || gravity == TGravity::SouthEast ||
                       gravity == TGravity::SouthWest;
    const int32_t left = west ? 0 : east ? W - cw : (W - cw) / 2;
    const int32_t top = north ? 0 : south ? H - ch : (H - ch) / 2;
    return {left, top, left + cw, top + ch};
}

namespace {

// The target of a stretch that has nothing to copy: its sides set as a new raster's are.
TBitmap SidesOnly(int32_t w, int32_t h) {
    TBitmap target;
    target.SetWidth(w);
    target.SetHeight(h);
    return target;
}

// The opacity of source sampled onto target as StretchRaster samples the colours.
void StretchAlpha(const TBitmap& source, TBitmap& target) {
    target.AddAlpha();
    const int64_t W = source.Width(), H = source.Height(), w = target.Width(), h = target.Height();
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* in = source.AlphaLine(static_cast<int32_t>(SampledLine(y, H, h)));
        uint8_t* out = target.AlphaLine(static_cast<int32_t>(y));
        for (int64_t x = 0; x < w; ++x)
            out[x] = in[SampledLine(x, W, w)];
    }
}

} // namespace

TBitmap StretchRaster(const TBitmap& source, int32_t w, int32_t h) {
    if (!source.HasPixels() || w <= 0 || h <= 0)
        return SidesOnly(w, h);
    // Every target pixel is written below, so the raster needs no fill first.
    TBitmap target = TBitmap::Uninitialized(w, h);

    // Each target column and row samples the source at its centre.
    const int64_t W = source.Width(), H = source.Height();
    std::vector<std::size_t> columnOffset(static_cast<std::size_t>(w));
    for (int64_t x = 0; x < w; ++x)
        columnOffset[static_cast<std::size_t>(x)] =
            3 * static_cast<std::size_t>(SampledLine(x, W, w));

    // Offsets never decrease, so the columns that may be copied four bytes wide lead the row.
    std::size_t wideCopies = 0;
    while (wideCopies + 1 < columnOffset.size() && columnOffset[wideCopies] + 4 <= source.Stride())
        ++wideCopies;

    int64_t previousRow = -1;
    for (int64_t y = 0; y < h; ++y) {
        const int64_t sy = SampledLine(y, H, h);
        uint8_t* out = target.ScanLine(static_cast<int32_t>(y));
        if (sy == previousRow) {
            std::memcpy(out, target.ScanLine(static_cast<int32_t>(y - 1)), target.Stride());
            continue;
        }
        const uint8_t* in = source.ScanLine(static_cast<int32_t>(sy));
        // Four bytes a pixel where the fourth lands on the next pixel's place, which the next
        // copy overwrites; the pixels whose fourth byte would lie past either row get three.
        std::size_t x = 0;
        for (; x < wideCopies; ++x) {
            std::memcpy(out, in + columnOffset[x], 4);
            out += 3;
        }
        for (; x < columnOffset.size(); ++x) {
            std::memcpy(out, in + columnOffset[x], 3);
            out += 3;
        }
        previousRow = sy;
    }
    if (source.HasAlpha())
        StretchAlpha(source, target);
    return target;
}

namespace {

// The source pixel that pixel (x, y) of the picture turned as orientation says shows; W and H
// are the source's sides.
std::pair<int64_t, int64_t> OrientedSource(int orientation, int64_t W, int64_t H, int64_t x,
                                           int64_t y) {
    switch (orientation) {
    case 2:
        return {W - 1 - x, y};
    case 3:
        return {W - 1 - x, H - 1 - y};
    case 4:
        return {x, H - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, H - 1 - x};
    case 7:
        return {W - 1 - y, H - 1 - x};
    case 8:
        return {W - 1 - y, x};
    default:
        return {x, y};
    }
}

} // namespace

TRect ScaledRect(const TRect& rect, TScaledSize from, TScaledSize to) {
    const auto scaled = [](int32_t v, int32_t in, int32_t out, bool up) {
        const int64_t p = int64_t(v) * out;
        const int64_t q = std::max(in, 1);
        return static_cast<int32_t>(up ? (p + q - 1) / q : p / q);
    };
    TRect result{scaled(rect.Left, from.w, to.w, false), scaled(rect.Top, from.h, to.h, false),
                 scaled(rect.Right, from.w, to.w, true), scaled(rect.Bottom, from.h, to.h, true)};
    result.Left = std::clamp(result.Left, 0, std::max(to.w - 1, 0));
    result.Top = std::clamp(result.Top, 0, std::max(to.h - 1, 0));
    result.Right = std::clamp(result.Right, result.Left + 1, std::max(to.w, 1));
    result.Bottom = std::clamp(result.Bottom, result.Top + 1, std::max(to.h, 1));
    return result;
}

TRect StoredRect(const TRect& viewed, int orientation, int32_t W, int32_t H) {
    if (viewed.Width() <= 0 || viewed.Height() <= 0)
        return {};
    const auto [x0, y0] = OrientedSource(orientation, W, H, viewed.Left, viewed.Top);
    const auto [x1, y1] = OrientedSource(orientation, W, H, viewed.Right - 1, viewed.Bottom - 1);
    return {static_cast<int32_t>(std::min(x0, x1)), static_cast<int32_t>(std::min(y0, y1)),
            static_cast<int32_t>(std::max(x0, x1) + 1), static_cast<int32_t>(std::max(y0, y1) + 1)};
}

TBitmap CropRaster(const TBitmap& source, const TRect& rect) {
    const int32_t w = rect.Width(), h = rect.Height();
    if (!source.HasPixels() || w <= 0 || h <= 0)
        return SidesOnly(std::max(w, 0), std::max(h, 0));
    TBitmap target = TBitmap::Uninitialized(w, h);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(target.ScanLine(y),
                    source.ScanLine(rect.Top + y) + 3 * static_cast<std::size_t>(rect.Left),
                    target.Stride());
    if (source.HasAlpha()) {
        target.AddAlpha();
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(target.AlphaLine(y), source.AlphaLine(rect.Top + y) + rect.Left,
                        static_cast<std::size_t>(w));
    }
    return target;
}

namespace {

// One result of SampleParts: the stored row each of its lines takes (its rows, or its columns
// where the orientation swaps the sides), and the stored column each pixel along a line takes,
// both within the part's rectangle.
class TSampledPart {
public:
    TSampledPart(const TRect& rect, int orientation, int32_t w, int32_t h, bool alpha)
        : m_rect(rect), m_swap(SwapsSides(orientation)) {
        m_target.SetWidth(w);
        m_target.SetHeight(h);
        if (alpha && m_target.HasPixels())
            m_target.AddAlpha();
        if (!m_target.HasPixels())
            return;
        const int64_t CW = rect.Width(), CH = rect.Height();
        const int64_t TW = m_swap ? CH : CW, TH = m_swap ? CW : CH;
        // Pixel (x, y) takes the part's pixel OrientedSource(tx, ty): for the sides kept, the
        // stored row follows y alone and the column x alone; swapped, the row follows x.
        const int64_t lines = m_swap ? w : h, along = m_swap ? h : w;
        for (int64_t i = 0; i < lines; ++i) {
            const int64_t tx = m_swap ? SampledLine(i, TW, w) : 0;
            const int64_t ty = m_swap ? 0 : SampledLine(i, TH, h);
            const int64_t row = OrientedSource(orientation, CW, CH, tx, ty).second;
            m_lines.emplace_back(static_cast<int32_t>(row), static_cast<int32_t>(i));
        }
        std::sort(m_lines.begin(), m_lines.end());
        for (int64_t j = 0; j < along; ++j) {
            const int64_t tx = m_swap ? 0 : SampledLine(j, TW, w);
            const int64_t ty = m_swap ? SampledLine(j, TH, h) : 0;
            m_along.push_back(
                static_cast<int32_t>(OrientedSource(orientation, CW, CH, tx, ty).first));
        }
    }

    // Stored row y of the picture, as decoded; rows come in order.
    void Row(int32_t y, const uint8_t* rgb, const uint8_t* alpha) {
        const int32_t row = y - m_rect.Top;
        while (m_next < m_lines.size() && m_lines[m_next].first < row)
            ++m_next;
        for (; m_next < m_lines.size() && m_lines[m_next].first == row; ++m_next) {
            const int32_t line = m_lines[m_next].second;
            const uint8_t* in = rgb + 3 * static_cast<std::size_t>(m_rect.Left);
            const uint8_t* a = alpha ? alpha + m_rect.Left : nullptr;
            for (std::size_t j = 0; j < m_along.size(); ++j) {
                const int32_t x = m_swap ? line : static_cast<int32_t>(j);
                const int32_t ty = m_swap ? static_cast<int32_t>(j) : line;
                std::memcpy(m_target.ScanLine(ty) + 3 * static_cast<std::size_t>(x),
                            in + 3 * static_cast<std::size_t>(m_along[j]), 3);
                if (m_target.HasAlpha())
                    m_target.AlphaLine(ty)[x] = a ? a[m_along[j]] : 255;
            }
        }
    }

    // The first stored row at or after y that a line of the part takes; INT32_MAX for none.
    int32_t NextWanted(int32_t y) const {
        for (std::size_t i = m_next; i < m_lines.size(); ++i)
            if (m_lines[i].first + m_rect.Top >= y)
                return m_lines[i].first + m_rect.Top;
        return INT32_MAX;
    }

    TBitmap Take() { return std::move(m_target); }

private:
    TRect m_rect;
    bool m_swap;
    TBitmap m_target;
    std::vector<std::pair<int32_t, int32_t>> m_lines; // (stored row, target line), by row
    std::vector<int32_t> m_along;
    std::size_t m_next = 0;
};

class TSamplingSink : public IRowSink {
public:
    explicit TSamplingSink(std::vector<TSampledPart>& parts) : m_parts(parts) {}
    void Begin(int32_t, int32_t) override {}
    void Row(int32_t y, const uint8_t* rgb) override { RowWithAlpha(y, rgb, nullptr); }
    void RowWithAlpha(int32_t y, const uint8_t* rgb, const uint8_t* alpha) override {
        for (TSampledPart& part : m_parts)
            part.Row(y, rgb, alpha);
    }
    int32_t NextWanted(int32_t y) const override {
        int32_t next = INT32_MAX;
        for (const TSampledPart& part : m_parts)
            next = std::min(next, part.NextWanted(y));
        return next;
    }

private:
    std::vector<TSampledPart>& m_parts;
};

} // namespace

std::vector<TBitmap> SampleParts(IPicture& picture, int orientation,
                                 std::span<const TPicturePart> parts) {
    std::vector<TSampledPart> sampling;
    for (const TPicturePart& part : parts) {
        const TScaledSize target = part.target;
        TBitmap::RequireWithinLimit(std::max(target.w, 0), std::max(target.h, 0));
        const bool empty = part.stored.Width() <= 0 || part.stored.Height() <= 0;
        sampling.emplace_back(part.stored, orientation, empty ? 0 : target.w, empty ? 0 : target.h,
                              picture.HasAlpha());
    }
    TSamplingSink sink(sampling);
    picture.DecodeRows(sink, false);
    std::vector<TBitmap> sampled;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        TBitmap part = sampling[i].Take();
        if (!part.HasPixels())
            part = SidesOnly(std::max(parts[i].target.w, 0), std::max(parts[i].target.h, 0));
        sampled.push_back(std::move(part));
    }
    return sampled;
}

TBitmap OrientRaster(const TBitmap& source, int orientation) {
    const bool swap = SwapsSides(orientation);
    const int32_t w = swap ? source.Height() : source.Width();
    const int32_t h = swap ? source.Width() : source.Height();
    // The turned picture at its own size: every pixel sampled once.
    return StretchOrientedRaster(source, orientation, w, h);
}

TBitmap StretchOrientedRaster(const TBitmap& source, int orientation, int32_t w, int32_t h) {
    if (!source.HasPixels() || w <= 0 || h <= 0)
        return SidesOnly(w, h);
    TBitmap target = TBitmap::Uninitialized(w, h);
    const int64_t W = source.Width(), H = source.Height();
    const bool swap = SwapsSides(orientation);
    // The turned picture's sides, sampled at the centres as StretchRaster samples.
    const int64_t TW = swap ? H : W, TH = swap ? W : H;
    for (int64_t y = 0; y < h; ++y) {
        const int64_t ty = SampledLine(y, TH, h);
        uint8_t* out = target.ScanLine(static_cast<int32_t>(y));
        for (int64_t x = 0; x < w; ++x, out += 3) {
            const int64_t tx = SampledLine(x, TW, w);
            const auto [sx, sy] = OrientedSource(orientation, W, H, tx, ty);
            std::memcpy(
                out, source.ScanLine(static_cast<int32_t>(sy)) + 3 * static_cast<std::size_t>(sx),
                3);
        }
    }
    if (!source.HasAlpha())
        return target;
    target.AddAlpha();
    for (int64_t y = 0; y < h; ++y) {
        const int64_t ty = SampledLine(y, TH, h);
        uint8_t* out = target.AlphaLine(static_cast<int32_t>(y));
        for (int64_t x = 0; x < w; ++x) {
            const auto [sx, sy] = OrientedSource(orientation, W, H, SampledLine(x, TW, w), ty);
            out[x] = source.AlphaLine(static_cast<int32_t>(sy))[sx];
        }
    }
    return target;
}

TBitmap ScaleImage(IPicture& picture, int32_t w, int32_t h) {
    // Drawing the picture decodes it, whatever the size of the target: damaged data is reported
    // here even when the target holds no pixels. The decoder samples the rows as it goes, into
    // a target it makes first; a target above the raster limit (a size far above the picture's)
    // is made after a full decoding instead, so that a damaged picture still fails as damaged.
    // A picture decoded before is sampled from its raster.
    if (picture.Decoded() || !TBitmap::WithinLimit(w, h))
        return StretchRaster(picture.Decode(), w, h);
    return picture.DecodeSampled(w, h);
}

TRect SquareRect(int32_t w, int32_t h, int32_t N) {
    return CanvasRect(w, h, N, N);
}

TRect CanvasRect(int32_t w, int32_t h, int32_t W, int32_t H) {
    const auto left = static_cast<int32_t>((int64_t(W) - w) / 2);
    const auto top = static_cast<int32_t>((int64_t(H) - h) / 2);
    return {left, top, left + w, top + h};
}

TBitmap ComposeSquare(const TBitmap& scaled, int32_t N, TColor background) {
    return ComposeCanvas(scaled, N, N, background);
}

TBitmap ComposeCanvas(const TBitmap& scaled, int32_t W, int32_t H, TColor background) {
    TBitmap canvas;
    // The brush colour is set before the size, so creating the pixels fills them with it.
    canvas.SetBrushColor(background);
    canvas.SetWidth(W);
    canvas.SetHeight(H);
    const TRect source{0, 0, scaled.Width(), scaled.Height()};
    canvas.CopyRect(CanvasRect(scaled.Width(), scaled.Height(), W, H), scaled, source);
    return canvas;
}

void FlattenAlpha(TBitmap& raster, TColor background) {
    if (!raster.HasAlpha())
        return;
    if (raster.HasPixels()) {
        const TRgb rgb = ColorToRgb(background);
        const unsigned under[3] = {rgb.r, rgb.g, rgb.b};
        for (int32_t y = 0; y < raster.Height(); ++y) {
            uint8_t* p = raster.ScanLine(y);
            const uint8_t* a = raster.AlphaLine(y);
            for (int32_t x = 0; x < raster.Width(); ++x, p += 3) {
                const unsigned over = a[x];
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = p[c] * over + under[c] * (255 - over) + 128;
                    p[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8); // v / 255, rounded
                }
            }
        }
    }
    raster.DropAlpha();
}

namespace {

class TNearestResampler : public IResampler {
public:
    TBitmap Resample(IPicture& picture, int orientation, int32_t w, int32_t h) const override {
        if (orientation == 1)
            return ScaleImage(picture, w, h);
        // The turned picture is sampled from the whole decoded raster.
        return StretchOrientedRaster(picture.Decode(), orientation, w, h);
    }
};

} // namespace

const IResampler& NearestResampler() {
    static const TNearestResampler nearest;
    return nearest;
}
