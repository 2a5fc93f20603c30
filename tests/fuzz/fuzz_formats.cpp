// One picture of another format through the conversion's steps from bytes: the decoder the
// build names (OBRALEC_FUZZ_DECODER: PngDecoderEntry, WebpDecoderEntry, HeifDecoderEntry or
// TiffDecoderEntry) loads it, decodes it whole and sampled, filters it with its opacity, lays it
// onto a background and encodes it as PNG, which reads back. The program's own errors are
// expected answers to bad bytes; anything else (a crash, a sanitizer report, a leak, a foreign
// exception) is a finding.

#include "batch/Filter.h"
#include "batch/Formats.h"
#include "batch/Geometry.h"
#include "platform/Errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decoding time grows with the pixel count: a header claiming a large picture over a few bytes
// still decodes every row. One megapixel keeps each input to a few milliseconds.
constexpr int64_t kMaxPixels = 1'000'000;
constexpr int32_t kSize = 32;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_formats: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const TDecoderEntry entry = OBRALEC_FUZZ_DECODER();
    const std::span<const uint8_t> bytes(data, size);
    // Only what the decoder's sniff takes ever reaches it.
    if (!entry.sniff(bytes.first(std::min(size, entry.headBytes))))
        return 0;
    std::unique_ptr<IPicture> picture;
    try {
        picture = entry.load(std::vector<uint8_t>(data, data + size),
                             TDecodeOptions{.maxPixels = kMaxPixels, .readIccProfile = true});
    } catch (const Exception&) {
        return 0;
    }
    const int32_t width = picture->Width(), height = picture->Height();
    if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels)
        Fail("a loaded picture outside the limit");
    if (picture->Orientation() < 1 || picture->Orientation() > 8)
        Fail("orientation out of range");
    if (picture->MemoryNeed() < uint64_t(width) * uint64_t(height) * 3)
        Fail("memory need below the raster's");

    const TScaledSize wh = ScaledSize(width, height, kSize);
    TBitmap sampled;
    try {
        sampled = picture->DecodeSampled(wh.w, wh.h);
    } catch (const Exception&) {
        return 0;
    }
    const TBitmap& decoded = picture->Decode();
    if (decoded.Width() != width || decoded.Height() != height || !decoded.HasPixels())
        Fail("decoded raster differs from the header's size");
    // A side of 0 (a tall picture narrowed below one column at this size) gives rasters without
    // pixels, which have no opacity plane either.
    const bool scaledPixels = wh.w > 0 && wh.h > 0;
    if (decoded.HasAlpha() != picture->HasAlpha() ||
        (scaledPixels && sampled.HasAlpha() != picture->HasAlpha()))
        Fail("an opacity plane where the picture says none, or none where it says one");
    if (sampled.Width() != wh.w || sampled.Height() != wh.h)
        Fail("sampled raster of the wrong size");

    TBitmap filtered = FilterRaster(decoded, wh.w, wh.h, {.filter = TFilter::Lanczos3});
    if (scaledPixels && filtered.HasAlpha() != decoded.HasAlpha())
        Fail("the filter lost or made an opacity plane");
    const std::vector<uint8_t> kept = PngEncoder()->Encode(filtered, {}, {});
    FlattenAlpha(filtered, 0x00336699);
    if (filtered.HasAlpha())
        Fail("flattened raster keeps its opacity");
    const std::vector<uint8_t> flat = PngEncoder()->Encode(filtered, {}, {});
    // A side of 0 (a picture of one row, say) gives a result of no bytes, as a JPEG's does.
    if (!scaledPixels) {
        if (!kept.empty() || !flat.empty())
            Fail("bytes for a result without pixels");
        return 0;
    }
    for (const std::vector<uint8_t>* png : {&kept, &flat}) {
        const std::unique_ptr<IPicture> again = PngDecoderEntry().load(*png, {});
        if (again->Width() != wh.w || again->Height() != wh.h)
            Fail("the encoded result does not read back at its size");
    }
    return 0;
}
