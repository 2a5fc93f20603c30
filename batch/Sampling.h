#pragma once
// The nearest-neighbour rule every scaling of the program follows.

#include <cstdint>

// The source line (row or column) that target line i of T samples from S lines: the one under
// the target line's centre, floor((2i + 1) * S / (2 * T)), which spreads the copied lines evenly
// over the source.
inline int64_t SampledLine(int64_t i, int64_t S, int64_t T) {
    return (2 * i + 1) * S / (2 * T);
}
