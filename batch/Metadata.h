#pragma once
// The metadata of a picture carried over to its result: its EXIF, XMP and IPTC, read by exiv2
// and made true for the result before they are written as the result's markers.

#include "batch/Picture.h"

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

// The metadata for the result (EXIF without its thumbnail, XMP, IPTC), those the picture has,
// read from its MetadataSource. Metadata that exiv2 cannot read or write, or that does not fit
// the room the result's encoder has for it, is left out with a warning's text (Czech, without the
// picture's name) in warnings, and its kind's name (CarriedKind) in leftOut. Safe to call on
// several threads at once: exiv2's part is one picture at a time, and its result depends on
// that picture alone.
std::vector<TMetadataBlock> CarriedMetadata(std::span<const uint8_t> source,
                                            const TMetadataChanges& changes,
                                            const IEncoder& encoder,
                                            std::vector<std::string>& warnings,
                                            std::vector<std::string>& leftOut);

// The kind's name in what a result carries: "exif", "xmp" or "iptc".
const char* CarriedKind(TMetadataKind kind);
