#pragma once
// libjpeg's own command-line tools, djpeg and cjpeg (Debian's libjpeg-turbo-progs), as the
// reference the program's codec is held to, and what converting a picture must give, made
// without the program's codec: djpeg decodes the input (float DCT), the pixels are sampled and
// squared here in the plainest way, and cjpeg encodes them (float DCT, baseline tables at the
// quality, its progression for a multi-scan input). The target size is ScaledSize's, which
// tests/batch/test_scaledsize.cpp pins by hand-worked cases.

#include "platform/Bitmap.h"
#include "platform/Color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// djpeg -dct float with the options given, as a raster (a gray picture spread to red, green and
// blue). A picture djpeg warns about (a cut file) still comes back; one it cannot decode throws.
TBitmap DjpegFile(const std::string& path, const std::string& options = "");
TBitmap Djpeg(const std::vector<uint8_t>& jpeg, const std::string& options = "");

// Whether djpeg reads the file to its end without a word (a cut or torn file gives "Premature
// end of JPEG file" or an error); what it said goes to messages.
bool DjpegReadsWhole(const std::string& path, std::string* messages = nullptr);

// cjpeg -dct float -baseline -quality Q, with -progressive where asked, of the raster.
std::vector<uint8_t> Cjpeg(const TBitmap& raster, int32_t quality, bool progressive);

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
