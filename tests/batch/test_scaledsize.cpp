#include "batch/Geometry.h"
#include "platform/Errors.h"
#include "platform/ExtMath.h"
#include "support/TestSupport.h"

#include <cmath>
#include <random>

namespace {

struct SizeCase {
    int32_t W, H, N;
    int32_t w, h;
};

// The ties are the cases that tell the rule apart: plain double products or exact fractions
// give 0 and 2 for the first two rows.
const SizeCase kSizes[] = {
    {1000, 5, 100, 100, 1}, // f just above 0.1: 0.5000...01 rounds up
    {600, 9, 100, 100, 1},  // f just below 1/6: 1.4999... rounds down
    {200, 5, 100, 100, 2},  // f = 0.5 exactly: 2.5 ties to even
    {200, 3, 100, 100, 2},  // 1.5 ties to even
    {200, 1, 100, 100, 0},  // 0.5 ties to even
    {1000, 4, 100, 100, 0},      {5, 1000, 100, 1, 100},
    {800, 600, 100, 100, 75},    {600, 800, 100, 75, 100},
    {300, 300, 100, 100, 100},   {50, 30, 100, 100, 60},
    {100, 37, 100, 100, 37},     {4000, 3000, 800, 800, 600},
    {3000, 4000, 0, 0, 0},       {1, 1, 2147483647, 2147483647, 2147483647},
    {65500, 1, 65500, 65500, 1}, {800, 600, -100, -100, -75},
};

TEST(ScaledSizeTest, RoundingRule) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " at " << c.N);
        EXPECT_EQ(ScaledSize(c.W, c.H, c.N), (TScaledSize{c.w, c.h}));
    }
}

TEST(ScaledSizeTest, EmptyPictureRaisesMathErrors) {
    EXPECT_THROW_MSG(ScaledSize(0, 0, 100), EZeroDivide, "Floating point division by zero");
    EXPECT_THROW_MSG(ScaledSize(0, 0, 0), EInvalidOp, "Invalid floating point operation");
    EXPECT_THROW_MSG(ExtDivideToDoubleExact(5, 0), EMathError, "Floating point division by zero");
    EXPECT_THROW_MSG(ExtDivideToDoubleExact(0, 0), EMathError, "Invalid floating point operation");
}

// The integer arithmetic must give what the 80-bit hardware gives, near ties above all.
TEST(ExtMathTest, IntegerPathMatchesExtendedPrecision) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> side(1, 70000), target(-5000, 70000);
    for (int i = 0; i < 200000; ++i) {
        const int32_t n = target(random), d = side(random), x = side(random) % (d + 1);
        const double f = ExtDivideToDoubleExact(n, d);
        ASSERT_EQ(f, ExtDivideToDouble(n, d)) << n << "/" << d;
        ASSERT_EQ(ExtMulRoundExact(x, f), ExtMulRound(x, f)) << x << "*" << n << "/" << d;
    }
    for (const SizeCase& c : kSizes) {
        const int32_t L = c.W > c.H ? c.W : c.H;
        const double f = ExtDivideToDoubleExact(c.N, L);
        EXPECT_EQ(ExtMulRoundExact(c.W, f), c.w);
        EXPECT_EQ(ExtMulRoundExact(c.H, f), c.h);
    }
}

TEST(ExtMathTest, QuotientIsRoundedTwice) {
    // 1/10 and 1/6 as doubles, each the nearest double of the 64-bit quotient.
    EXPECT_EQ(ExtDivideToDoubleExact(100, 1000), 0.1);
    EXPECT_EQ(ExtDivideToDoubleExact(100, 600), 1.0 / 6.0);
    EXPECT_EQ(ExtDivideToDoubleExact(-1, 3), -1.0 / 3.0);
    EXPECT_EQ(ExtMulRoundExact(-5, 0.5), -2);
    EXPECT_EQ(ExtMulRoundExact(7, 0.5), 4);
}

} // namespace
