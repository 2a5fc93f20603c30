#pragma once
// The inner loops of the filter, vectorised once with Highway for every target it compiles and
// chosen at run time for the processor (HWY_DYNAMIC_DISPATCH). Pixels are four floats, red,
// green, blue and a lane that only keeps them aligned, so that one pixel is one 128-bit vector.

#include <cstddef>
#include <cstdint>
#include <string>

namespace filter_rows {

// A row's floats are padded to a multiple of this, the widest vector of any target.
inline constexpr std::size_t kRowAlign = 16;

// The pixels' samples as floats, four to a pixel (the fourth 0).
void Widen(const uint8_t* rgb, float* out, std::size_t pixels);

// out[4i..4i+3] = sum over k < count[i] of weights[i * stride + k] * in[4(first[i] + k)..+3],
// for the `pixels` target pixels.
void Horizontal(const float* in, const int32_t* first, const int32_t* count, const float* weights,
                int32_t stride, float* out, std::size_t pixels);

// out[j] = sum over k < taps of weights[k] * rows[k][j], for j below floats (a multiple of
// kRowAlign).
void Vertical(const float* const* rows, const float* weights, int32_t taps, float* out,
              std::size_t floats);

// The name of the instruction set the loops run with on this processor ("AVX2", "SSE4").
std::string TargetName();

} // namespace filter_rows
