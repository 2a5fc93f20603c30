#pragma once
// What converting a picture must give, made without the program's codec: libjpeg's own djpeg
// decodes the input (float DCT), the pixels are sampled and squared here in the plainest way,
// and cjpeg encodes them (float DCT, baseline tables at the quality, its progression for a
// multi-scan input). The tools come with Debian's libjpeg-turbo-progs. The target size is
// ScaledSize's, which tests/batch/test_scaledsize.cpp pins by hand-worked cases.

#include "platform/Color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ReferenceSettings {
    int32_t size = 100;
    bool square = false;
    TRgb background{255, 255, 255};
    // As the encoder takes it: the low byte of what the quality box gave.
    int32_t quality = 85;
    // The input has more than one scan.
    bool progressive = false;
};

// The result file's bytes for a colour input; empty when the result has no pixels.
std::vector<uint8_t> LibjpegReference(const std::string& input, const ReferenceSettings& settings);

} // namespace testing_support
