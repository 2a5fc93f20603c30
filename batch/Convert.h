#pragma once
// One picture converted from its settings: read, sized, turned where asked, scaled, put on its
// square and encoded, then written as its result. The window's run, the command line's run and
// the tests all convert a picture here, and only here.

#include "batch/Jpeg.h"
#include "platform/Color.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What one picture is converted with.
struct TConvertSettings {
    int32_t size = 100;
    bool square = true;
    TColor background = clWhite;
    uint8_t quality = 85;
    // Turn or mirror each picture as its EXIF orientation says, before the scaling.
    bool autoOrient = false;
};

// A picture converted in memory: the result file's bytes (none for a raster with a zero side),
// and what the decoder warned of.
struct TConvertedPicture {
    std::vector<uint8_t> jpeg;
    std::optional<TJpegWarning> warning;
};

// The settings of a picture, asked for once its header is read and before its pixels are
// decoded: a picture that cannot be read fails before a setting is looked at, and one whose data
// is damaged fails after. May throw (a size that is no number).
using TSettingsSource = std::function<TConvertSettings()>;

// Everything of one picture but the writing. EFOpenError, EReadError, EStreamError, EJPEG,
// EZeroDivide, EInvalidOp, EOutOfResources, and whatever settings throws.
TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settings);
TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TConvertSettings& settings);

// Writes a converted picture as output, replacing a file of that name (SaveJpegFile). Refuses
// (EFCreateError) to write where output is the input itself: a result folder that leads back to
// the working folder, a result hard-linked to its source.
void WriteResult(const std::string& input, const std::string& output,
                 const TConvertedPicture& picture);
