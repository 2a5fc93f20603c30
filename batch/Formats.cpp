/*
 * Tells from a name's extension whether it is a picture and what its result is called, wraps bare
 * EXIF and XMP in a JPEG shell, and assembles the table of codecs. ResultNameFor builds on
 * ExtensionOf and the two extension tests, which compare exactly and so need lower case. The codec
 * table is the one state kept between calls.
 */
#include "batch/Formats.h"

#include "batch/Jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<std::string_view, 3> kJpegExtensions = {"jpg", "jpeg", "jpe"};
constexpr std::array<std::string_view, 7> kOtherExtensions = {"png",  "webp", "heic", "heif",
                                                              "avif", "tif",  "tiff"};

// A marker segment holds at most this much after its length.
constexpr std::size_t kMarkerData = 65533;

void AddSegment(std::vector<uint8_t>& jpeg, std::string_view header,
                std::span<const uint8_t> data) {
    // The length counts its own two bytes but not the marker: 300 bytes after a 6-byte header give
    // 308, written high byte first as 01 34. Callers check kMarkerData first, since a larger sum
    // would not fit two bytes.
    const std::size_t length = 2 + header.size() + data.size();
    jpeg.insert(jpeg.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length & 0xFF)});
    jpeg.insert(jpeg.end(), header.begin(), header.end());
    jpeg.insert(jpeg.end(), data.begin(), data.end());
}

} // namespace

std::string ExtensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot or a dot in a directory's name ("a.b/c") starts no extension.
    if (dot == std::string::npos || dot == 0 || name.find('/', dot) != std::string::npos)
        return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        // ASCII letters alone change, byte for byte, so the length stays the one ResultNameFor
        // cuts off.
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return extension;
}

bool IsJpegExtension(std::string_view extension) {
    return std::find(kJpegExtensions.begin(), kJpegExtensions.end(), extension) !=
           kJpegExtensions.end();
}

bool IsPictureExtension(std::string_view extension) {
    return IsJpegExtension(extension) || std::find(kOtherExtensions.begin(), kOtherExtensions.end(),
                                                   extension) != kOtherExtensions.end();
}

std::string ResultNameFor(const std::string& sourceName, std::string_view extension,
                          bool keepOthers) {
    const std::string own = ExtensionOf(sourceName);
    const bool jpegResult = IsJpegExtension(extension);
    if (own == extension || (jpegResult && IsJpegExtension(own)))
        return sourceName;
    // The dot stays: "a.tiff" for "png" is cut to "a." and becomes "a.png".
    if (IsPictureExtension(own))
        return sourceName.substr(0, sourceName.size() - own.size()) + std::string(extension);
    if (keepOthers)
        return sourceName;
    return sourceName + "." + std::string(extension);
}

std::vector<uint8_t> JpegMetadataHeader(std::span<const uint8_t> exif,
                                        std::span<const uint8_t> xmp) {
    static constexpr char kExif[] = "Exif\0\0";
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    std::vector<uint8_t> jpeg = {0xFF, 0xD8};
    if (!exif.empty() && exif.size() + 6 <= kMarkerData)
        AddSegment(jpeg, std::string_view(kExif, 6), exif);
    // sizeof counts the terminating zero, which is part of the XMP signature; a packet too large
    // is left out silently.
    if (!xmp.empty() && xmp.size() + sizeof kXmp <= kMarkerData)
        AddSegment(jpeg, std::string_view(kXmp, sizeof kXmp), xmp);
    // Start of scan, then end of image: the segments end here, with no picture data.
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0xFF, 0xD9});
    return jpeg;
}

std::span<const uint8_t> ExifTiffOf(std::span<const uint8_t> data) {
    if (data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0)
        data = data.subspan(6);
    // Either byte order passes; the result is a view into the caller's bytes, not a copy.
    if (data.size() >= 8 &&
        (std::memcmp(data.data(), "II*\0", 4) == 0 || std::memcmp(data.data(), "MM\0*", 4) == 0))
        return data;
    return {};
}

const TCodecs& TCodecs::AllFormats() {
    // Built on the first call, then shared.
    static const TCodecs codecs = [] {
        TCodecs all;
        // JPEG first: it refuses the files none of them recognises.
        all.AddDecoder(JpegDecoderEntry());
        all.AddDecoder(PngDecoderEntry());
        all.AddDecoder(WebpDecoderEntry());
        all.AddDecoder(HeifDecoderEntry());
        all.AddDecoder(TiffDecoderEntry());
        all.AddEncoder("jpeg", JpegEncoder());
        all.AddEncoder("png", PngEncoder());
        all.AddEncoder("webp", WebpEncoder());
        all.AddEncoder("avif", AvifEncoder());
        return all;
    }();
    return codecs;
}
