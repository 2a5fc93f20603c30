#include "platform/ExtMath.h"

#include "platform/Errors.h"

#include <bit>
#include <cfloat>
#include <cmath>

namespace {

__extension__ typedef unsigned __int128 u128;

void CheckDivisor(int32_t n, int32_t d) {
    if (d == 0) {
        if (n == 0)
            throw EInvalidOp();
        throw EZeroDivide();
    }
}

uint64_t Magnitude(int32_t v) {
    return v < 0 ? uint64_t(0) - uint64_t(int64_t(v)) : uint64_t(v);
}

int BitLength(u128 v) {
    const auto high = static_cast<uint64_t>(v >> 64);
    return high ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<uint64_t>(v));
}

// Shifts v right by `shift` bits (1..127), rounding to nearest with ties to even.
u128 ShiftRoundEven(u128 v, int shift) {
    const u128 kept = v >> shift;
    const u128 rest = v - (kept << shift);
    const u128 half = u128(1) << (shift - 1);
    return (rest > half || (rest == half && (kept & 1))) ? kept + 1 : kept;
}

} // namespace

double ExtDivideToDoubleExact(int32_t n, int32_t d) {
    CheckDivisor(n, d);
    if (n == 0)
        return 0.0;
    const bool negative = (n < 0) != (d < 0);
    const uint64_t a = Magnitude(n), b = Magnitude(d);

    // q = a * 2^k / b with 2^63 <= q < 2^64: the 64-bit significand of the quotient.
    int k = 63 - BitLength(a) + BitLength(b);
    if ((u128(a) << k) / b < (u128(1) << 63))
        ++k;
    const u128 scaled = u128(a) << k;
    u128 q = scaled / b;
    const u128 r = scaled - q * b;
    if (2 * r > b || (2 * r == b && (q & 1)))
        ++q;
    if (q >> 64) { // rounding carried into a 65th bit
        q >>= 1;
        --k;
    }
    // Storing as double rounds the 64-bit significand once more, to 53 bits.
    u128 q53 = ShiftRoundEven(q, 11);
    const double value = std::ldexp(static_cast<double>(static_cast<uint64_t>(q53)), 11 - k);
    return negative ? -value : value;
}

int64_t ExtMulRoundExact(int32_t x, double f) {
    if (x == 0 || f == 0.0)
        return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(f), &e);
    const auto significand = static_cast<uint64_t>(std::ldexp(m, 53));
    const bool negative = (x < 0) != (f < 0);

    // The exact product, then rounded to 64 significant bits as the extended format holds it.
    u128 p = u128(Magnitude(x)) * significand;
    int exponent = e - 53;
    const int length = BitLength(p);
    if (length > 64) {
        const int shift = length - 64;
        p = ShiftRoundEven(p, shift);
        exponent += shift;
    }
    // Then to an integer, ties to even.
    u128 integer;
    if (exponent >= 0)
        integer = p << exponent;
    else if (-exponent > 65)
        integer = 0; // below 0.5
    else
        integer = ShiftRoundEven(p, -exponent);
    const auto result = static_cast<int64_t>(integer);
    return negative ? -result : result;
}

#if LDBL_MANT_DIG == 64

double ExtDivideToDouble(int32_t n, int32_t d) {
    CheckDivisor(n, d);
    // volatile keeps the quotient in the 80-bit format until the store to double rounds it.
    volatile long double q = static_cast<long double>(n) / static_cast<long double>(d);
    return static_cast<double>(q);
}

int64_t ExtMulRound(int32_t x, double f) {
    volatile long double p = static_cast<long double>(x) * static_cast<long double>(f);
    return std::llrint(p); // the default rounding mode: to nearest, ties to even
}

#else

double ExtDivideToDouble(int32_t n, int32_t d) {
    return ExtDivideToDoubleExact(n, d);
}
int64_t ExtMulRound(int32_t x, double f) {
    return ExtMulRoundExact(x, f);
}

#endif
