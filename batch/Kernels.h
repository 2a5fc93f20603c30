#pragma once
// The downscale filters of the command line as data: each kernel is its weight function and its
// support (the distance beyond which it weighs nothing), in source pixels at a scale of 1. A
// reduction widens the support by its factor (Filter.h), so that every source pixel counts.

#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

enum class TFilter {
    // One source pixel per target pixel, unchanged (Sampling.h): the window's own scaling.
    Nearest,
    Box,
    // The triangle, bilinear at a scale of 1.
    Linear,
    // Catmull-Rom (the cubic with B = 0, C = 1/2): interpolating and sharp, as libvips's and
    // Pillow's bicubic.
    Cubic,
    Lanczos3,
};

// The name the command line gives the filter ("nearest", "lanczos3").
std::string_view FilterName(TFilter filter);
// The filter of a name, exactly as FilterName writes it.
std::optional<TFilter> FilterNamed(std::string_view name);

namespace kernels {

inline double Box(double x) {
    // Half-open, so that at a scale of 1 each target pixel takes exactly one source pixel.
    return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
}

inline double Triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

inline double CatmullRom(double x) {
    x = std::fabs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

inline double Sinc(double x) {
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

inline double Lanczos3(double x) {
    return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}

} // namespace kernels

struct TKernel {
    double (*weight)(double x);
    double support;
};

// The kernel of a blending filter; Nearest has none and gives the box.
inline TKernel KernelOf(TFilter filter) {
    switch (filter) {
    case TFilter::Linear:
        return {kernels::Triangle, 1.0};
    case TFilter::Cubic:
        return {kernels::CatmullRom, 2.0};
    case TFilter::Lanczos3:
        return {kernels::Lanczos3, 3.0};
    case TFilter::Nearest:
    case TFilter::Box:
        break;
    }
    return {kernels::Box, 0.5};
}
