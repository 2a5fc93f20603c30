// Compiled once per Highway target: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "FilterRows.cpp"
#include <hwy/foreach_target.h> // before highway.h

#include <hwy/highway.h>

#include "batch/FilterRows.h"

HWY_BEFORE_NAMESPACE();
namespace filter_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void HorizontalImpl(const float* in, const int32_t* first, const int32_t* count,
                    const float* weights, int32_t stride, float* out, std::size_t pixels) {
    // A pixel a vector; a target whose vectors are narrower (the scalar one) takes it in parts.
    const hn::CappedTag<float, 4> d;
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t i = 0; i < pixels; ++i) {
        const float* w = weights + i * static_cast<std::size_t>(stride);
        const float* p = in + 4 * static_cast<std::size_t>(first[i]);
        for (std::size_t c = 0; c < 4; c += lanes) {
            // Four sums, so that each multiply-add waits for the one four taps before it rather
            // than the one before: the latency of a chain of them, not their count, is the cost.
            auto sum0 = hn::Zero(d), sum1 = hn::Zero(d), sum2 = hn::Zero(d), sum3 = hn::Zero(d);
            int32_t k = 0;
            for (; k + 4 <= count[i]; k += 4) {
                sum0 = hn::MulAdd(hn::Set(d, w[k]), hn::LoadU(d, p + 4 * k + c), sum0);
                sum1 = hn::MulAdd(hn::Set(d, w[k + 1]), hn::LoadU(d, p + 4 * k + 4 + c), sum1);
                sum2 = hn::MulAdd(hn::Set(d, w[k + 2]), hn::LoadU(d, p + 4 * k + 8 + c), sum2);
                sum3 = hn::MulAdd(hn::Set(d, w[k + 3]), hn::LoadU(d, p + 4 * k + 12 + c), sum3);
            }
            for (; k < count[i]; ++k)
                sum0 = hn::MulAdd(hn::Set(d, w[k]), hn::LoadU(d, p + 4 * k + c), sum0);
            hn::StoreU(hn::Add(hn::Add(sum0, sum1), hn::Add(sum2, sum3)), d, out + 4 * i + c);
        }
    }
}

void WidenImpl(const uint8_t* rgb, float* out, std::size_t pixels) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const std::size_t lanes = hn::Lanes(df);
    const auto zero = hn::Zero(df);
    std::size_t x = 0;
    for (; x + lanes <= pixels; x += lanes) {
        hn::Vec<decltype(d8)> r, g, b;
        hn::LoadInterleaved3(d8, rgb + 3 * x, r, g, b);
        hn::StoreInterleaved4(hn::ConvertTo(df, hn::PromoteTo(di, r)),
                              hn::ConvertTo(df, hn::PromoteTo(di, g)),
                              hn::ConvertTo(df, hn::PromoteTo(di, b)), zero, df, out + 4 * x);
    }
    for (; x < pixels; ++x)
        for (std::size_t c = 0; c < 3; ++c)
            out[4 * x + c] = rgb[3 * x + c];
}

void VerticalImpl(const float* const* rows, const float* weights, int32_t taps, float* out,
                  std::size_t floats) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    // Two vectors at a time, for two independent chains of multiply-adds; the row's floats are
    // a multiple of kRowAlign, so an odd vector is left only where a vector is 16 floats.
    std::size_t j = 0;
    for (; j + 2 * lanes <= floats; j += 2 * lanes) {
        auto sum0 = hn::Mul(hn::Set(d, weights[0]), hn::LoadU(d, rows[0] + j));
        auto sum1 = hn::Mul(hn::Set(d, weights[0]), hn::LoadU(d, rows[0] + j + lanes));
        for (int32_t k = 1; k < taps; ++k) {
            const auto w = hn::Set(d, weights[k]);
            sum0 = hn::MulAdd(w, hn::LoadU(d, rows[k] + j), sum0);
            sum1 = hn::MulAdd(w, hn::LoadU(d, rows[k] + j + lanes), sum1);
        }
        hn::StoreU(sum0, d, out + j);
        hn::StoreU(sum1, d, out + j + lanes);
    }
    for (; j < floats; j += lanes) {
        auto sum = hn::Mul(hn::Set(d, weights[0]), hn::LoadU(d, rows[0] + j));
        for (int32_t k = 1; k < taps; ++k)
            sum = hn::MulAdd(hn::Set(d, weights[k]), hn::LoadU(d, rows[k] + j), sum);
        hn::StoreU(sum, d, out + j);
    }
}

} // namespace HWY_NAMESPACE
} // namespace filter_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace filter_rows {

HWY_EXPORT(HorizontalImpl);
HWY_EXPORT(VerticalImpl);
HWY_EXPORT(WidenImpl);

void Widen(const uint8_t* rgb, float* out, std::size_t pixels) {
    HWY_DYNAMIC_DISPATCH(WidenImpl)(rgb, out, pixels);
}

void Horizontal(const float* in, const int32_t* first, const int32_t* count, const float* weights,
                int32_t stride, float* out, std::size_t pixels) {
    HWY_DYNAMIC_DISPATCH(HorizontalImpl)(in, first, count, weights, stride, out, pixels);
}

void Vertical(const float* const* rows, const float* weights, int32_t taps, float* out,
              std::size_t floats) {
    HWY_DYNAMIC_DISPATCH(VerticalImpl)(rows, weights, taps, out, floats);
}

std::string TargetName() {
    // The best target both compiled here and supported by the processor.
    const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
    return hwy::TargetName(usable & -usable);
}

} // namespace filter_rows
#endif
