#pragma once
// The metadata of a picture carried over to its result: its EXIF, XMP and IPTC, read by exiv2
// and made true for the result before they are written as the result's markers.

#include "batch/Jpeg.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How the result differs from the picture it was made from.
struct TMetadataChanges {
    int32_t width = 0;
    int32_t height = 0;
    // The pixels were turned as the orientation said: the result's orientation is 1.
    bool oriented = false;
    // The location (EXIF's GPS directory, XMP's GPS properties) is left out.
    bool stripGps = false;
    // The pixels were converted to sRGB: EXIF's colour space says so.
    bool srgb = false;
};

// The metadata markers for the result (APP1 EXIF without its thumbnail, APP1 XMP, APP13 IPTC),
// those the picture has. Metadata that exiv2 cannot read or write, or that no longer fits a
// marker, is left out with a warning's text (Czech, without the picture's name) in warnings.
std::vector<TJpegMarker> CarriedMetadata(std::span<const uint8_t> jpeg,
                                         const TMetadataChanges& changes,
                                         std::vector<std::string>& warnings);

// What a marker of CarriedMetadata holds: "exif", "xmp" or "iptc".
const char* CarriedKind(const TJpegMarker& marker);
