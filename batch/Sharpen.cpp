/*
 * Sharpens a raster in place by subtracting a small Gaussian blur from it. UnsharpMask takes its
 * five weights from GaussianTaps, blurs rows across into a ring, combines five ring rows into a
 * downward blur and then rewrites one raster row. A row must enter the ring before it is
 * overwritten, so blurring runs two rows ahead of writing.
 */
#include "batch/Sharpen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRadius = 2;
constexpr int kTaps = 2 * kRadius + 1;

// The weights are divided by their sum, so a flat area keeps its level. For a sigma of 0.75 they
// come to about 0.015, 0.219, 0.532, 0.219 and 0.015.
std::array<float, kTaps> GaussianTaps() {
    std::array<float, kTaps> taps{};
    double total = 0;
    for (int k = -kRadius; k <= kRadius; ++k)
        total += taps[static_cast<std::size_t>(k + kRadius)] =
            static_cast<float>(std::exp(-k * k / (2 * kSharpenSigma * kSharpenSigma)));
    for (float& tap : taps)
        tap = static_cast<float>(tap / total);
    return taps;
}

} // namespace

void UnsharpMask(TBitmap& raster, double amount) {
    if (amount <= 0 || !raster.HasPixels())
        return;
    const std::array<float, kTaps> taps = GaussianTaps();
    const int32_t w = raster.Width(), h = raster.Height();
    const std::size_t floats = 3 * static_cast<std::size_t>(w);
    // Rows blurred across, in a ring of kTaps: the row a target row needs last is two below it,
    // and a row is written in place only once the rows below it that it reaches are blurred.
    std::vector<float> ring(kTaps * floats);
    std::vector<float> blurred(floats);
    const auto across = [&](int32_t y) {
        const uint8_t* in = raster.ScanLine(y);
        float* out = ring.data() + static_cast<std::size_t>(y % kTaps) * floats;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int k = -kRadius; k <= kRadius; ++k) {
                    const int32_t at = std::clamp(x + k, 0, w - 1);
                    sum += taps[static_cast<std::size_t>(k + kRadius)] *
                           in[3 * static_cast<std::size_t>(at) + static_cast<std::size_t>(c)];
                }
                out[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)] = sum;
            }
    };
    const auto amountF = static_cast<float>(amount);
    // Primes the ring with rows 0 and 1; the main loop adds row y + 2 before it writes row y.
    for (int32_t y = 0; y < std::min(h, kRadius); ++y)
        across(y);
    for (int32_t y = 0; y < h; ++y) {
        if (y + kRadius < h)
            across(y + kRadius);
        std::fill(blurred.begin(), blurred.end(), 0.0f);
        for (int k = -kRadius; k <= kRadius; ++k) {
            const int32_t row = std::clamp(y + k, 0, h - 1);
            const float* in = ring.data() + static_cast<std::size_t>(row % kTaps) * floats;
            const float tap = taps[static_cast<std::size_t>(k + kRadius)];
            for (std::size_t i = 0; i < floats; ++i)
                blurred[i] += tap * in[i];
        }
        uint8_t* line = raster.ScanLine(y);
        for (std::size_t i = 0; i < floats; ++i) {
            const float difference = line[i] - blurred[i];
            if (std::fabs(difference) < kSharpenThreshold)
                continue;
            // Clamping precedes the rounding half, so the cast stays within 0 to 255. With amount
            // 0.75, level 100 over a blur of 90 gives 107.5 and is stored as 108.
            line[i] = static_cast<uint8_t>(
                std::clamp(line[i] + amountF * difference, 0.0f, 255.0f) + 0.5f);
        }
    }
}
