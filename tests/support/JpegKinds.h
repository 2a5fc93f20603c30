#pragma once
// JPEG files of every kind made with libjpeg directly, for the decoders' tests: the colour
// space as stored, each component's sampling factors, progressive scans, restart intervals.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace testing_support {

struct JpegKind {
    const char* name;
    J_COLOR_SPACE space = JCS_YCbCr; // as stored
    // h and v sampling factors per component; empty for libjpeg's defaults.
    std::vector<std::pair<int, int>> factors;
    bool progressive = false;
    bool restarts = false;
};

// Sample c (0 to components - 1) of pixel (x, y); for CMYK the ink.
using JpegContent = std::function<uint8_t(int32_t x, int32_t y, int c)>;

// Photo-like content of a w x h picture: smooth shading with edges and some fine detail, which
// a DCT-scaled decoding keeps as a careful downscale would.
JpegContent PhotoLike(int32_t w, int32_t h);

// The kind's file of w x h at quality 90.
std::vector<uint8_t> EncodeJpegKind(const JpegKind& kind, int32_t w, int32_t h,
                                    const JpegContent& content);

} // namespace testing_support
