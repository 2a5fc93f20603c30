/*
 * Scores the pixels of a reduced copy of the picture and turns the scores into a position for the
 * crop. AttentionCrop shrinks the stored raster, turned as it is viewed, and AttentionWeights
 * scores it. The scores are then collapsed onto the one axis the crop can move along, and a window
 * of the crop's relative length is tried at each position there. The best start is scaled back to
 * full-size coordinates; the crop's size does not change.
 */
#include "batch/Attention.h"

#include "batch/Geometry.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The copy the weights are worked out on: its longer side at most this.
constexpr int32_t kAttentionSide = 256;

// The factors add up to 256, so the shift by 8 keeps the result in 0 to 255: white gives exactly
// 255.
int Luma(const uint8_t* p) {
    return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
}

// A common rule for skin in RGB: reddish, neither grey nor too dark.
bool Skin(const uint8_t* p) {
    const int r = p[0], g = p[1], b = p[2];
    return r > 95 && g > 40 && b > 20 && r > g && r > b && r - std::min(g, b) > 15 &&
           std::abs(r - g) > 15;
}

} // namespace

std::vector<uint32_t> AttentionWeights(const TBitmap& raster) {
    const int32_t w = raster.Width(), h = raster.Height();
    std::vector<uint32_t> weights(static_cast<std::size_t>(std::max(w, 0)) *
                                  static_cast<std::size_t>(std::max(h, 0)));
    if (!raster.HasPixels())
        return weights;
    std::vector<int> luma(weights.size());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = raster.ScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            luma[static_cast<std::size_t>(y) * w + x] = Luma(row + 3 * x);
    }
    // Coordinates outside the raster take the nearest border pixel, so the picture's border does
    // not count as an edge.
    const auto at = [&](int32_t x, int32_t y) {
        return luma[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w +
                    std::clamp(x, 0, w - 1)];
    };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = raster.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            const int gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) -
                           at(x - 1, y - 1) - 2 * at(x - 1, y) - at(x - 1, y + 1);
            const int gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) -
                           at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1);
            const uint8_t* p = row + 3 * x;
            const int saturation = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            // A straight black-to-white edge gives 4 * 255 / 4 = 255, on a scale with the up to
            // 127 for colour and 128 for skin added below.
            uint32_t weight = static_cast<uint32_t>((std::abs(gx) + std::abs(gy)) / 4);
            if (saturation > 85)
                weight += static_cast<uint32_t>(saturation / 2);
            if (Skin(p))
                weight += 128;
            weights[static_cast<std::size_t>(y) * w + x] = weight;
        }
    }
    return weights;
}

TRect AttentionCrop(const TBitmap& stored, int orientation, int32_t W, int32_t H,
                    const TRect& crop) {
    const bool slidesAcross = crop.Width() < W;
    const bool slidesDown = crop.Height() < H;
    if ((!slidesAcross && !slidesDown) || !stored.HasPixels() || W <= 0 || H <= 0)
        return crop;
    const TScaledSize small =
        BoxSize(W, H, std::min(W, kAttentionSide), std::min(H, kAttentionSide));
    const int32_t sw = std::max(small.w, 1), sh = std::max(small.h, 1);
    const TBitmap viewed = StretchOrientedRaster(stored, orientation, sw, sh);
    const std::vector<uint32_t> weights = AttentionWeights(viewed);
    // The weights summed across the side the crop fills, line by line along the one it slides.
    const int32_t lines = slidesAcross ? sw : sh;
    // The extra leading zero lets any window's total be one subtraction, sums[end] - sums[start],
    // once the entries are accumulated.
    std::vector<uint64_t> sums(static_cast<std::size_t>(lines) + 1);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
            sums[static_cast<std::size_t>(slidesAcross ? x : y) + 1] +=
                weights[static_cast<std::size_t>(y) * sw + x];
    for (std::size_t i = 1; i < sums.size(); ++i)
        sums[i] += sums[i - 1];
    const int32_t side = slidesAcross ? W : H;
    const int32_t length = slidesAcross ? crop.Width() : crop.Height();
    // With W 4000, a crop 3000 wide and 256 lines, the window is (768000 + 2000) / 4000 = 192
    // lines and centre is 32.
    const int32_t window = std::clamp<int32_t>(
        static_cast<int32_t>((int64_t(length) * lines + side / 2) / side), 1, lines);
    const int32_t centre = (lines - window) / 2;
    int32_t best = centre;
    uint64_t bestSum = 0;
    for (int32_t start = 0; start + window <= lines; ++start) {
        const uint64_t sum =
            sums[static_cast<std::size_t>(start + window)] - sums[static_cast<std::size_t>(start)];
        // Where all weights are zero, best stays at the centre.
        if (sum > bestSum ||
            (sum == bestSum && std::abs(start - centre) < std::abs(best - centre))) {
            best = start;
            bestSum = sum;
        }
    }
    // Start 64 of 256 lines on a side of 4000 gives 1000. The clamp keeps rounding from pushing
    // the crop past the picture's end.
    const int32_t offset = static_cast<int32_t>(
        std::clamp<int64_t>((int64_t(best) * side + lines / 2) / lines, 0, side - length));
    TRect moved = crop;
    if (slidesAcross) {
        moved.Left = offset;
        moved.Right = offset + length;
    } else {
        moved.Top = offset;
        moved.Bottom = offset + length;
    }
    return moved;
}
