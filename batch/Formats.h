#pragma once
// The formats the command line reads besides JPEG (PNG, WebP, HEIF and AVIF, TIFF) and those it
// writes (PNG, WebP, AVIF), each on a library of its own: PngCodec.cpp (libspng), WebpCodec.cpp
// (libwebp), HeifCodec.cpp (libheif), TiffCodec.cpp (libtiff). Here: what they share, the
// extensions that name them and the result names they give.

#include "batch/Picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// --mask all: the extensions of every format read.
inline constexpr const char* kAllPicturesMask =
    "*.jpg;*.jpeg;*.jpe;*.png;*.webp;*.heic;*.heif;*.avif;*.tif;*.tiff";

// The extension of the name ("png" for "a.PNG"), lower case; empty for none.
std::string ExtensionOf(const std::string& name);
// Whether the extension (lower case, without the dot) is one of JPEG's, or of a format read.
bool IsJpegExtension(std::string_view extension);
bool IsPictureExtension(std::string_view extension);

// A result's name in a format of this extension ("webp"): a name with the extension already is
// kept as it is, letter case included, and one with another picture format's extension gets this
// one in its place ("IMG_0001.HEIC" to "IMG_0001.jpg"). Any other name is kept where keepOthers
// (JPEG's results: a picture listed under any name is written under it) and gets the extension
// after it otherwise ("photo" to "photo.webp").
std::string ResultNameFor(const std::string& sourceName, std::string_view extension,
                          bool keepOthers);

// The metadata a picture of another format carries, as the header of a JPEG file exiv2 opens:
// EXIF (a TIFF structure) and XMP (its packet), each where it is not empty and fits a marker.
std::vector<uint8_t> JpegMetadataHeader(std::span<const uint8_t> exif,
                                        std::span<const uint8_t> xmp);

// EXIF's TIFF structure where data holds one (a TIFF header, after an "Exif\0\0" or nothing);
// empty otherwise.
std::span<const uint8_t> ExifTiffOf(std::span<const uint8_t> data);

// A 16-bit sample as 8 bits, rounded (v * 255 / 65535).
inline uint8_t To8Bits(uint16_t v) {
    return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

// The codecs' entries in TCodecs::AllFormats().
TDecoderEntry PngDecoderEntry();
TDecoderEntry WebpDecoderEntry();
TDecoderEntry HeifDecoderEntry();
TDecoderEntry TiffDecoderEntry();
std::shared_ptr<const IEncoder> PngEncoder();
std::shared_ptr<const IEncoder> WebpEncoder();
std::shared_ptr<const IEncoder> AvifEncoder();

// The formats --format names, in the order the help lists them.
inline constexpr const char* kResultFormats[] = {"jpeg", "png", "webp", "avif"};
