#pragma once
// Real arithmetic in IEEE 754 double-extended precision (64-bit significand, round to nearest,
// ties to even), as the scaling rule needs it: a quotient formed in extended precision and stored
// as a double, a product of an integer and a double kept at 64 significant bits, and the rounding
// of that product to an integer with ties to even. Division by zero and 0/0 raise EZeroDivide and
// EInvalidOp instead of producing infinity or NaN.
//
// Where long double is the x87 80-bit format the hardware does the work; everywhere else (and in
// the tests, always) wide integer arithmetic rounds the exact values to 64 significant bits and
// gives the same results.

#include <cstdint>

// n / d in extended precision, rounded to double.
double ExtDivideToDouble(int32_t n, int32_t d);

// round(x * f): the product in extended precision, rounded to an integer with ties to even.
int64_t ExtMulRound(int32_t x, double f);

// The same two operations by integer arithmetic alone, whatever long double is.
double ExtDivideToDoubleExact(int32_t n, int32_t d);
int64_t ExtMulRoundExact(int32_t x, double f);
