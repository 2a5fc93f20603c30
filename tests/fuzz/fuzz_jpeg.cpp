// One picture through the batch's steps from bytes: load, scaled size, scale (which decodes),
// the orientation tag and the turn, square canvas, encode. The program's own errors are
// expected answers to bad bytes; anything else (a crash, a sanitizer report, a leak, a foreign
// exception) is a finding.

#include "batch/Exif.h"
#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "platform/Errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Decoding time grows with the pixel count: a header claiming a large picture over a few bytes
// still decodes every row. One megapixel keeps each input to a few milliseconds.
constexpr int64_t kMaxPixels = 1'000'000;
constexpr int32_t kSize = 64;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_jpeg: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TJPEGImage picture;
    try {
        // Every eighth input is decoded as for a screen of 8 bits per pixel: colour pictures then
        // go through libjpeg's two-pass quantizer and the colormap.
        picture = LoadJpegFromBytes(std::vector<uint8_t>(data, data + size),
                                    TDecodeOptions{.screenDepth = size % 8 == 0 ? 8 : 24});
    } catch (const EJPEG&) {
        return 0;
    }
    const int32_t width = picture.Width(), height = picture.Height();
    if (width < 0 || height < 0 || (size > 0 && (width == 0 || height == 0)))
        Fail("a loaded picture with a zero or negative side");
    if (int64_t{width} * height > kMaxPixels)
        return 0;

    TScaledSize wh;
    try {
        wh = ScaledSize(width, height, kSize);
    } catch (const EZeroDivide&) {
        if (size != 0)
            Fail("division by zero for a non-empty input");
        return 0;
    }
    if (wh.w < 0 || wh.h < 0 || wh.w > kSize || wh.h > kSize || (wh.w != kSize && wh.h != kSize))
        Fail("scaled size out of range");

    TBitmap scaled;
    try {
        scaled = ScaleImage(picture, wh.w, wh.h);
    } catch (const EJPEG& sampledError) {
        // The full decoding must fail the same way.
        try {
            (void)DecodeJpeg(picture);
        } catch (const EJPEG& fullError) {
            if (std::strcmp(fullError.what(), sampledError.what()) != 0)
                Fail("sampled and full decoding fail differently");
            return 0;
        }
        Fail("the full decoding passes where the sampled one failed");
    }
    const std::optional<TPictureWarning> scaledWarning = picture.Warning();
    // The full decoding, stretched, must give the sampled decoding's pixels.
    const TBitmap* full = nullptr;
    try {
        full = &DecodeJpeg(picture);
    } catch (const EJPEG&) {
        Fail("the full decoding fails where the sampled one did not");
    }
    const TBitmap& decoded = *full;
    if (decoded.Width() != width || decoded.Height() != height)
        Fail("decoded raster differs from the header's size");
    const TBitmap stretched = StretchRaster(decoded, wh.w, wh.h);
    if (stretched.Width() != scaled.Width() || stretched.Height() != scaled.Height() ||
        stretched.HasPixels() != scaled.HasPixels())
        Fail("sampled and full decoding differ in size");
    const auto& sampledWarning = scaledWarning;
    const auto& fullWarning = picture.Warning();
    if (sampledWarning.has_value() != fullWarning.has_value() ||
        (sampledWarning && (sampledWarning->text != fullWarning->text ||
                            sampledWarning->count != fullWarning->count)))
        Fail("sampled and full decoding warn differently");
    for (int32_t y = 0; y < scaled.Height() && scaled.HasPixels(); ++y)
        if (std::memcmp(stretched.ScanLine(y), scaled.ScanLine(y), scaled.Stride()) != 0)
            Fail("sampled and full decoding differ in pixels");

    // The orientation tag is read from the same bytes and turns the decoded raster.
    const int orientation = ExifOrientation(picture.Bytes());
    if (orientation < 1 || orientation > 8)
        Fail("orientation out of range");
    const TBitmap turned = OrientRaster(decoded, orientation);
    const bool swap = SwapsSides(orientation);
    if (turned.Width() != (swap ? height : width) || turned.Height() != (swap ? width : height))
        Fail("turned raster of the wrong size");

    // Several parts sampled from one decoding of the rows (those none takes skipped) give what
    // the full decoding, cut and stretched, gives: a corner crop turned by every orientation in
    // turn, and the whole picture.
    if (width > 0 && height > 0) {
        TJPEGImage fresh = LoadJpegFromBytes(std::vector<uint8_t>(data, data + size),
                                             TDecodeOptions{.screenDepth = size % 8 == 0 ? 8 : 24});
        const int turn = static_cast<int>(size % 8) + 1;
        const std::vector<TPicturePart> wanted = {
            {CropRect(width, height, 3, 2, TGravity::SouthEast), {17, 11}},
            {TRect{0, 0, width, height}, {wh.h, wh.w}}};
        std::vector<TBitmap> parts;
        try {
            parts = SampleParts(fresh, turn, wanted);
        } catch (const EJPEG&) {
            Fail("sampling parts fails where the full decoding did not");
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const TBitmap expected =
                StretchOrientedRaster(CropRaster(decoded, wanted[i].stored), turn,
                                      wanted[i].target.w, wanted[i].target.h);
            if (expected.Width() != parts[i].Width() || expected.Height() != parts[i].Height() ||
                expected.HasPixels() != parts[i].HasPixels())
                Fail("a sampled part differs in size");
            for (int32_t y = 0; y < expected.Height() && expected.HasPixels(); ++y)
                if (std::memcmp(expected.ScanLine(y), parts[i].ScanLine(y), expected.Stride()) != 0)
                    Fail("a sampled part differs in pixels");
        }
    }

    const TBitmap square = ComposeSquare(scaled, kSize, 0x00336699);
    const std::vector<uint8_t> out = EncodeJpeg(square, 85, picture.MultiScan());
    const TJPEGImage again = LoadJpegFromBytes(out);
    if (again.Width() != kSize || again.Height() != kSize ||
        again.MultiScan() != picture.MultiScan())
        Fail("the encoded square does not read back as a 64 x 64 picture");
    return 0;
}
