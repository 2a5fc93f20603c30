// Each kernel's weights against its formula, written out here on its own: the weights of a
// target line sum to 1, mirror those of the mirrored line, and reach exactly as far as the
// kernel's support widened by the reduction.

#include "batch/Filter.h"
#include "batch/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

// The formulas, as the literature writes them.
double BoxFormula(double x) {
    return -0.5 < x && x <= 0.5 ? 1 : 0;
}
double TriangleFormula(double x) {
    return std::max(0.0, 1 - std::abs(x));
}
// Mitchell and Netravali's family at B = 0, C = 1/2.
double CatmullRomFormula(double x) {
    const double B = 0, C = 0.5, t = std::abs(x);
    if (t < 1)
        return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) /
               6;
    if (t < 2)
        return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t +
                (8 * B + 24 * C)) /
               6;
    return 0;
}
double LanczosFormula(double x) {
    if (x == 0)
        return 1;
    if (std::abs(x) >= 3)
        return 0;
    const double p = std::numbers::pi;
    return 3 * std::sin(p * x) * std::sin(p * x / 3) / (p * p * x * x);
}

struct KernelCase {
    TFilter filter;
    double (*formula)(double);
    double support;
};
const KernelCase kKernels[] = {
    {TFilter::Box, BoxFormula, 0.5},
    {TFilter::Linear, TriangleFormula, 1},
    {TFilter::Cubic, CatmullRomFormula, 2},
    {TFilter::Lanczos3, LanczosFormula, 3},
};

TEST(Kernels, WeightFunctionsFollowTheirFormulas) {
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(std::string(FilterName(k.filter)));
        const TKernel kernel = KernelOf(k.filter);
        EXPECT_EQ(kernel.support, k.support);
        for (double x = -4; x <= 4; x += 1.0 / 64)
            EXPECT_NEAR(kernel.weight(x), k.formula(x), 1e-12) << x;
    }
    // Interpolating kernels: 1 at 0, nothing at the other whole numbers.
    for (const TFilter filter : {TFilter::Linear, TFilter::Cubic, TFilter::Lanczos3})
        for (int x = -3; x <= 3; ++x)
            EXPECT_NEAR(KernelOf(filter).weight(x), x == 0 ? 1 : 0, 1e-12);
}

TEST(Kernels, NamesGoBothWays) {
    for (const char* name : {"nearest", "box", "linear", "cubic", "lanczos3"})
        EXPECT_EQ(FilterName(FilterNamed(name).value()), name);
    EXPECT_FALSE(FilterNamed("Lanczos3"));
    EXPECT_FALSE(FilterNamed("lanczos"));
    EXPECT_FALSE(FilterNamed(""));
}

TEST(Kernels, AxisWeightsSumMirrorAndReachTheWidenedSupport) {
    const std::pair<int32_t, int32_t> scalings[] = {
        {4032, 800}, {1000, 333}, {800, 800}, {97, 13}, {10, 25}, {7, 1}, {1, 5}, {3000, 2}};
    for (const KernelCase& k : kKernels)
        for (const auto& [in, out] : scalings) {
            SCOPED_TRACE(std::string(FilterName(k.filter)) + " " + std::to_string(in) + " to " +
                         std::to_string(out));
            const TAxisWeights axis = AxisWeights(KernelOf(k.filter), in, out);
            ASSERT_EQ(axis.first.size(), std::size_t(out));
            const double scale = double(in) / out;
            const double widening = std::max(scale, 1.0);
            const double reach = k.support * widening;
            std::vector<double> counted(static_cast<std::size_t>(in));
            for (int32_t i = 0; i < out; ++i) {
                const double centre = (i + 0.5) * scale;
                const float* w = axis.weights.data() + std::size_t(i) * axis.stride;
                const int32_t first = axis.first[std::size_t(i)];
                const int32_t count = axis.count[std::size_t(i)];
                ASSERT_GE(count, 1);
                ASSERT_GE(first, 0);
                ASSERT_LE(first + count, in);
                double sum = 0, formulaSum = 0;
                for (int32_t x = first; x < first + count; ++x) {
                    sum += w[x - first];
                    counted[std::size_t(x)] += std::abs(w[x - first]);
                    EXPECT_LE(std::abs(x + 0.5 - centre), reach + 1e-9) << i << " takes " << x;
                }
                EXPECT_NEAR(sum, 1, 1e-5) << i;
                // Every line within the support, cut at the edges, is taken, with the formula's
                // weight normalised over the picture's lines.
                for (int32_t x = 0; x < in; ++x)
                    formulaSum += k.formula((x + 0.5 - centre) / widening);
                for (int32_t x = 0; x < in; ++x) {
                    const double expected = k.formula((x + 0.5 - centre) / widening) / formulaSum;
                    const bool taken = x >= first && x < first + count;
                    EXPECT_NEAR(taken ? w[x - first] : 0.0, expected, 1e-5) << i << " at " << x;
                }
                // The mirrored line takes the mirrored lines with the same weights (but for the
                // box's half-open edge, which an enlargement can meet exactly).
                if (k.filter == TFilter::Box && in < out)
                    continue;
                const std::size_t m = std::size_t(out - 1 - i);
                ASSERT_EQ(axis.count[m], count) << i;
                EXPECT_EQ(axis.first[m], in - first - count) << i;
                const float* mw = axis.weights.data() + m * axis.stride;
                for (int32_t k2 = 0; k2 < count; ++k2)
                    EXPECT_NEAR(mw[k2], w[count - 1 - k2], 1e-6) << i;
            }
            // A reduction leaves out no source line.
            if (in >= out) {
                for (int32_t x = 0; x < in; ++x)
                    EXPECT_GT(counted[std::size_t(x)], 0) << "line " << x << " counts for nothing";
            }
        }
}

} // namespace
