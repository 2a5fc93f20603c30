#include "support/LibjpegReference.h"

#include "batch/Geometry.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

struct Pixels {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint8_t* At(int32_t x, int32_t y) { return &rgb[3 * (static_cast<std::size_t>(y) * w + x)]; }
};

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

Pixels ReadPpm(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::istringstream header(std::string(bytes.begin(), bytes.end()));
    std::string magic;
    int maxval = 0;
    Pixels p;
    header >> magic >> p.w >> p.h >> maxval;
    if (magic != "P6" || maxval != 255)
        throw std::runtime_error(path + " is not an 8-bit colour PPM");
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    p.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    if (p.rgb.size() != 3 * static_cast<std::size_t>(p.w) * p.h)
        throw std::runtime_error(path + " is short");
    return p;
}

void WritePpm(const std::string& path, const Pixels& p) {
    const std::string header = "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), p.rgb.begin(), p.rgb.end());
    WriteFile(path, bytes);
}

} // namespace

std::vector<uint8_t> LibjpegReference(const std::string& input, const ReferenceSettings& s) {
    const TempDir work;
    Shell("djpeg -dct float -pnm -outfile '" + work / "in.ppm" + "' '" + input + "'");
    Pixels in = ReadPpm(work / "in.ppm");

    // Nearest neighbour: each target pixel takes the source pixel under its centre.
    const TScaledSize wh = ScaledSize(in.w, in.h, s.size);
    Pixels out;
    out.w = s.square ? s.size : wh.w;
    out.h = s.square ? s.size : wh.h;
    if (out.w <= 0 || out.h <= 0)
        return {};
    out.rgb.resize(3 * static_cast<std::size_t>(out.w) * out.h);
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) {
            uint8_t* px = out.At(x, y);
            px[0] = s.background.r, px[1] = s.background.g, px[2] = s.background.b;
        }
    // Centred, the odd pixel of the margin going below and to the right.
    const int32_t left = s.square ? (s.size - wh.w) / 2 : 0;
    const int32_t top = s.square ? (s.size - wh.h) / 2 : 0;
    for (int32_t y = 0; y < wh.h; ++y)
        for (int32_t x = 0; x < wh.w; ++x) {
            const auto sx = static_cast<int32_t>((2 * int64_t{x} + 1) * in.w / (2 * int64_t{wh.w}));
            const auto sy = static_cast<int32_t>((2 * int64_t{y} + 1) * in.h / (2 * int64_t{wh.h}));
            const uint8_t* from = in.At(sx, sy);
            uint8_t* to = out.At(left + x, top + y);
            to[0] = from[0], to[1] = from[1], to[2] = from[2];
        }

    WritePpm(work / "out.ppm", out);
    Shell("cjpeg -dct float -baseline -quality " + std::to_string(s.quality & 0xFF) +
          (s.progressive ? " -progressive" : "") + " -outfile '" + work / "out.jpg" + "' '" +
          work / "out.ppm" + "'");
    return ReadFile(work / "out.jpg");
}

} // namespace testing_support
