/*
 * Runs djpeg and cjpeg through the shell and trades pictures with them as files in a TempDir.
 * LibjpegReference chains the steps: DjpegFile decodes the input, the loops sample it onto a
 * canvas, and Cjpeg encodes that canvas. Paths go into the commands between single quotes, so they
 * must not contain one themselves; options go in unquoted.
 */
#include "support/LibjpegReference.h"

#include "batch/Geometry.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

const char* const kTools = "; djpeg and cjpeg come with libjpeg-turbo-progs";

int Shell(const std::string& command) {
    // On Linux this is a wait status, not an exit code: an exit with 2 comes back as 512, and 0
    // still means success.
    return std::system(command.c_str());
}

// djpeg's binary PGM or PPM; a gray picture is spread to red, green and blue.
TBitmap ReadNetpbm(const std::vector<uint8_t>& bytes) {
    std::istringstream header(std::string(bytes.begin(), bytes.end()));
    std::string magic;
    int32_t w = 0, h = 0;
    int maxval = 0;
    header >> magic >> w >> h >> maxval;
    if ((magic != "P5" && magic != "P6") || maxval != 255 || w <= 0 || h <= 0)
        throw std::runtime_error("not an 8-bit PGM or PPM from djpeg");
    const std::size_t channels = magic == "P6" ? 3 : 1;
    // Extraction stops right after maxval, and a single whitespace byte parts it from the samples.
    // For "P6\n2 1\n255\n" tellg gives 10 and the samples start at 11.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    if (bytes.size() < start + channels * static_cast<std::size_t>(w) * h)
        throw std::runtime_error("short PGM or PPM");
    TBitmap raster = TBitmap::Uninitialized(w, h);
    const uint8_t* p = bytes.data() + start;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x, p += channels)
            raster.SetPixel(x, y, channels == 3 ? TRgb{p[0], p[1], p[2]} : TRgb{p[0], p[0], p[0]});
    return raster;
}

std::vector<uint8_t> Ppm(const TBitmap& raster) {
    const std::string header =
        "P6\n" + std::to_string(raster.Width()) + " " + std::to_string(raster.Height()) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // PPM rows have no padding, so this relies on a stride of exactly three bytes per pixel, in
    // the order red, green, blue.
    for (int32_t y = 0; y < raster.Height(); ++y)
        bytes.insert(bytes.end(), raster.ScanLine(y), raster.ScanLine(y) + raster.Stride());
    return bytes;
}

} // namespace

TBitmap DjpegFile(const std::string& path, const std::string& options) {
    const TempDir work;
    const std::string command = "djpeg -dct float " + options + " -outfile '" + work / "out.pnm" +
                                "' '" + path + "' 2>/dev/null";
    // djpeg exits with 2 after a warning (a cut-off file) and still writes the picture.
    const int status = Shell(command);
    // The picture's presence decides, and the status goes into the message alone. The folder is
    // fresh, so a file found here comes from this run.
    if (!FileExists(work / "out.pnm"))
        throw std::runtime_error("djpeg failed (" + std::to_string(status) + ")" + kTools);
    return ReadNetpbm(ReadFile(work / "out.pnm"));
}

TBitmap Djpeg(const std::vector<uint8_t>& jpeg, const std::string& options) {
    const TempDir work;
    WriteFile(work / "in.jpg", jpeg);
    // The raster is fully read before work goes out of scope and takes in.jpg with it.
    return DjpegFile(work / "in.jpg", options);
}

bool DjpegReadsWhole(const std::string& path, std::string* messages) {
    const TempDir work;
    // The decoded picture is thrown away. The shell creates err even when djpeg prints nothing, so
    // ReadText finds a file to read.
    const int status = Shell("djpeg -outfile /dev/null '" + path + "' 2> '" + work / "err" + "'");
    const std::string said = ReadText(work / "err");
    if (messages)
        *messages = said;
    return status == 0 && said.empty();
}

std::vector<uint8_t> Cjpeg(const TBitmap& raster, int32_t quality, bool progressive) {
    const TempDir work;
    WriteFile(work / "in.ppm", Ppm(raster));
    const std::string command = "cjpeg -dct float -baseline -quality " + std::to_string(quality) +
                                (progressive ? " -progressive" : "") + " -outfile '" +
                                work / "out.jpg" + "' '" + work / "in.ppm" + "'";
    if (Shell(command) != 0)
        throw std::runtime_error("failed: " + command + kTools);
    return ReadFile(work / "out.jpg");
}

std::vector<uint8_t> LibjpegReference(const std::string& input, const ReferenceSettings& s) {
    const TBitmap in = DjpegFile(input);

    // Nearest neighbour: each target pixel takes the source pixel under its centre.
    const TScaledSize wh = ScaledSize(in.Width(), in.Height(), s.size);
    // With square set the canvas is s.size on both sides whatever ScaledSize gave; a scaled side
    // of 0 then leaves plain background.
    const int32_t outW = s.square ? s.size : wh.w;
    const int32_t outH = s.square ? s.size : wh.h;
    if (outW <= 0 || outH <= 0)
        return {};
    // The raster starts uninitialized, so the background goes everywhere first and the picture is
    // laid over it; otherwise the margins would hold undefined pixels.
    TBitmap out = TBitmap::Uninitialized(outW, outH);
    for (int32_t y = 0; y < outH; ++y)
        for (int32_t x = 0; x < outW; ++x)
            out.SetPixel(x, y, s.background);
    // Centred, the odd pixel of the margin going below and to the right.
    const int32_t left = s.square ? (s.size - wh.w) / 2 : 0;
    // For size 100 and a scaled height of 75, top is 12, which leaves 13 rows below.
    const int32_t top = s.square ? (s.size - wh.h) / 2 : 0;
    for (int32_t y = 0; y < wh.h; ++y)
        for (int32_t x = 0; x < wh.w; ++x) {
            // This is (x + 0.5) * in / out in whole numbers. From 10 pixels to 4, the sources are
            // 1, 3, 6 and 8. The result stays below in.Width() for the last x too, and 64 bits
            // keep the product from overflowing.
            const auto sx =
                static_cast<int32_t>((2 * int64_t{x} + 1) * in.Width() / (2 * int64_t{wh.w}));
            const auto sy =
                static_cast<int32_t>((2 * int64_t{y} + 1) * in.Height() / (2 * int64_t{wh.h}));
            out.SetPixel(left + x, top + y, in.Pixel(sx, sy));
        }
    // The mask keeps the low byte, so a quality of 341 is encoded as 85.
    return Cjpeg(out, s.quality & 0xFF, s.progressive);
}

} // namespace testing_support
