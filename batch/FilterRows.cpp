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
            auto sum = hn::Zero(d);
            for (int32_t k = 0; k < count[i]; ++k)
                sum = hn::MulAdd(hn::Set(d, w[k]), hn::LoadU(d, p + 4 * k + c), sum);
            hn::StoreU(sum, d, out + 4 * i + c);
        }
    }
}

void VerticalImpl(const float* const* rows, const float* weights, int32_t taps, float* out,
                  std::size_t floats) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t j = 0; j < floats; j += lanes) {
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
