// The other formats' codecs in the process: recognised by their bytes, refused by their header
// before a pixel is decoded, damaged files failing clearly, opacity laid onto the background or
// blended premultiplied, and HEIF's own rotation applied once.

#include "batch/Convert.h"
#include "batch/Filter.h"
#include "batch/Formats.h"
#include "batch/Geometry.h"
#include "platform/Errors.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

struct TNameCase {
    const char* source;
    const char* format;
    const char* result;
};

TEST(FormatNames, ResultIsNamedWithItsFormatsExtension) {
    const TNameCase cases[] = {
        {"IMG_0001.HEIC", "jpeg", "IMG_0001.jpg"},
        {"a.png", "webp", "a.webp"},
        {"a.JPG", "jpeg", "a.JPG"},
        {"a.jpeg", "jpeg", "a.jpeg"},
        {"a.jpg", "png", "a.png"},
        {"a.tiff", "avif", "a.avif"},
        {"a.webp", "webp", "a.webp"},
        {"photo", "jpeg", "photo"},
        {"photo", "avif", "photo.avif"},
        {"x.txt", "jpeg", "x.txt"},
        {"x.txt", "png", "x.txt.png"},
        {".png", "jpeg", ".png"},
    };
    for (const TNameCase& c : cases)
        EXPECT_EQ(ResultNameOf(std::string("/some/folder/") + c.source, {.format = c.format},
                               TCodecs::AllFormats()),
                  c.result)
            << c.source << " as " << c.format;
}

TEST(FormatNames, SixteenBitsAreRoundedToEight) {
    const std::array<std::pair<uint16_t, uint8_t>, 6> cases = {
        {{0, 0}, {128, 0}, {129, 1}, {257, 1}, {32896, 128}, {65535, 255}}};
    for (const auto& [wide, narrow] : cases)
        EXPECT_EQ(To8Bits(wide), narrow) << wide;
}

uint32_t Crc32(const uint8_t* data, std::size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

void Put32(std::vector<uint8_t>& out, uint32_t v, bool big = true) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// A PNG signature and header of the size, without a pixel.
std::vector<uint8_t> PngHeader(uint32_t w, uint32_t h) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Put32(png, 13);
    const std::size_t type = png.size();
    png.insert(png.end(), {'I', 'H', 'D', 'R'});
    Put32(png, w);
    Put32(png, h);
    png.insert(png.end(), {8, 2, 0, 0, 0});
    Put32(png, Crc32(png.data() + type, png.size() - type));
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
    return png;
}

// A little-endian TIFF whose one directory gives the size, 8-bit RGB, one strip.
std::vector<uint8_t> TiffHeader(uint32_t w, uint32_t h) {
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
    Put32(tiff, 8, false);
    const std::array<std::array<uint32_t, 3>, 9> tags = {{{256, 4, w},
                                                          {257, 4, h},
                                                          {258, 3, 8},
                                                          {262, 3, 2},
                                                          {273, 4, 200},
                                                          {277, 3, 3},
                                                          {278, 4, h},
                                                          {279, 4, 3 * w},
                                                          {284, 3, 1}}};
    tiff.push_back(tags.size());
    tiff.push_back(0);
    for (const auto& [tag, type, value] : tags) {
        tiff.insert(tiff.end(), {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0});
        Put32(tiff, value, false);
    }
    Put32(tiff, 0, false);
    tiff.resize(256, 0);
    return tiff;
}

struct THostileCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// A header far above the pixel limit is refused at once, before a buffer for its pixels exists.
TEST(FormatBounds, HugeHeadersAreRefusedBeforeAnyPixel) {
    const THostileCase cases[] = {
        {"huge.png", PngHeader(100000, 100000)},
        {"wide.png", PngHeader(uint32_t{1} << 29, 1)},
        {"huge.tif", TiffHeader(100000, 100000)},
    };
    TempDir dir;
    for (const THostileCase& c : cases) {
        testing_support::WriteFile(dir / c.name, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(TCodecs::AllFormats().Load(dir / c.name, {}), EOutOfResources) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    }
    // Within the limit the same header is read, and its memory need is known from it.
    testing_support::WriteFile(dir / "small.png", PngHeader(4000, 3000));
    const auto picture = TCodecs::AllFormats().Load(dir / "small.png", {});
    EXPECT_EQ(picture->Width(), 4000);
    EXPECT_GE(picture->MemoryNeed(), uint64_t{4000} * 3000 * 3);
}

// The raster with an opacity ramp across it.
TBitmap WithAlpha(TBitmap copy) {
    copy.AddAlpha();
    for (int32_t y = 0; y < copy.Height(); ++y)
        for (int32_t x = 0; x < copy.Width(); ++x)
            copy.AlphaLine(y)[x] = static_cast<uint8_t>(x * 255 / (copy.Width() - 1));
    return copy;
}

std::unique_ptr<IPicture> LoadBytes(const TempDir& dir, const std::string& name,
                                    const std::vector<uint8_t>& bytes) {
    testing_support::WriteFile(dir / name, bytes);
    return TCodecs::AllFormats().Load(dir / name, {});
}

// Each encoder's result read back by the program's own decoder of its format: PNG exactly, the
// lossy ones within their coding's error, the opacity kept.
TEST(FormatCodecs, EncodersRoundTripThroughTheDecoders) {
    const TBitmap source = WithAlpha(testing_support::Smooth(96, 64));
    TempDir dir;
    for (const char* format : {"png", "webp", "avif"}) {
        const IEncoder& encoder = TCodecs::AllFormats().EncoderFor(format);
        EXPECT_TRUE(encoder.KeepsAlpha());
        const auto picture =
            LoadBytes(dir, std::string("a.") + format, encoder.Encode(source, {.quality = 95}, {}));
        ASSERT_TRUE(picture->HasAlpha()) << format;
        const TBitmap& decoded = picture->Decode();
        ASSERT_TRUE(decoded.HasAlpha());
        int alphaError = 0;
        int colourError = 0;
        double sum = 0;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x) {
                alphaError = std::max(alphaError,
                                      std::abs(decoded.AlphaLine(y)[x] - source.AlphaLine(y)[x]));
                // The colours of the nearly transparent left edge are coded coarsely: the
                // opaque half is compared.
                for (int c = 0; c < 3 && x >= 48; ++c) {
                    const int d =
                        std::abs(decoded.ScanLine(y)[3 * x + c] - source.ScanLine(y)[3 * x + c]);
                    colourError = std::max(colourError, d);
                    sum += d;
                }
            }
        if (std::string(format) == "png") {
            EXPECT_EQ(colourError, 0);
            EXPECT_EQ(alphaError, 0);
            continue;
        }
        EXPECT_LT(sum / (64 * 48 * 3), 3.0) << format;
        EXPECT_LE(alphaError, 8) << format;
    }
}

// A file cut short fails with its format's error, or, for PNG, keeps the rows it has with a
// warning; none crashes.
TEST(FormatCodecs, TruncatedFilesFailOrWarn) {
    const TBitmap source = testing_support::Smooth(120, 90);
    TempDir dir;
    for (const char* format : {"png", "webp", "avif"}) {
        std::vector<uint8_t> bytes =
            TCodecs::AllFormats().EncoderFor(format).Encode(source, {.quality = 90}, {});
        for (const std::size_t keep : {std::size_t{20}, bytes.size() / 2, bytes.size() * 9 / 10}) {
            const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(keep));
            try {
                const auto picture = LoadBytes(dir, std::string("cut.") + format, cut);
                picture->Decode();
                ASSERT_TRUE(picture->Warning().has_value())
                    << format << " cut at " << keep << " of " << bytes.size();
                EXPECT_EQ(picture->Warning()->kind, TPictureWarningKind::Truncated);
            } catch (const EJPEG&) {
                // Too short to be recognised: refused as no picture at all.
                EXPECT_LT(keep, std::size_t{16}) << format;
            } catch (const EInvalidGraphic& e) {
                EXPECT_NE(std::string(e.what()).find(" error: "), std::string::npos) << e.what();
            }
        }
    }
}

// An animated PNG (an acTL chunk after the header) gives its first picture, with a warning.
TEST(FormatCodecs, AnimatedPngGivesItsFirstFrameWithAWarning) {
    std::vector<uint8_t> png =
        TCodecs::AllFormats().EncoderFor("png").Encode(testing_support::Smooth(20, 10), {}, {});
    std::vector<uint8_t> chunk;
    Put32(chunk, 8);
    chunk.insert(chunk.end(), {'a', 'c', 'T', 'L'});
    Put32(chunk, 2);
    Put32(chunk, 0);
    Put32(chunk, Crc32(chunk.data() + 4, chunk.size() - 4));
    // After the signature (8 bytes) and the IHDR chunk (25).
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    TempDir dir;
    const auto picture = LoadBytes(dir, "anim.png", png);
    EXPECT_EQ(picture->Decode().Width(), 20);
    ASSERT_TRUE(picture->Warning().has_value());
    EXPECT_EQ(picture->Warning()->kind, TPictureWarningKind::FirstFrame);
    EXPECT_EQ(picture->Warning()->text, "APNG");
}

TEST(FormatAlpha, FlattenLaysColoursOntoTheBackgroundByOpacity) {
    TBitmap raster = testing_support::MakeRaster(4, 1, [](int32_t, int32_t) {
        return TRgb{200, 100, 0};
    });
    raster.AddAlpha();
    const uint8_t alpha[4] = {0, 128, 255, 64};
    std::memcpy(raster.AlphaLine(0), alpha, 4);
    FlattenAlpha(raster, TColor(0x00FF0000)); // blue
    EXPECT_FALSE(raster.HasAlpha());
    const uint8_t expected[12] = {0, 0, 255, 100, 50, 127, 200, 100, 0, 50, 25, 191};
    EXPECT_EQ(std::vector<uint8_t>(raster.ScanLine(0), raster.ScanLine(0) + 12),
              std::vector<uint8_t>(expected, expected + 12));
}

// The filters blend premultiplied: a transparent pixel's colour (black here) does not darken
// the opaque white beside it, and the opacity is blended as a colour is.
TEST(FormatAlpha, FiltersBlendPremultiplied) {
    TBitmap raster = testing_support::MakeRaster(4, 2, [](int32_t x, int32_t) {
        return x % 2 == 0 ? TRgb{255, 255, 255} : TRgb{0, 0, 0};
    });
    raster.AddAlpha();
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            raster.AlphaLine(y)[x] = x % 2 == 0 ? 255 : 0;
    for (const bool linear : {false, true}) {
        const TBitmap scaled =
            FilterRaster(raster, 2, 1, {.filter = TFilter::Box, .linear = linear});
        ASSERT_TRUE(scaled.HasAlpha());
        for (int32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(scaled.AlphaLine(0)[x], 128) << x;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(scaled.ScanLine(0)[3 * x + c], 255) << x << " linear " << linear;
        }
    }
}

struct HeifContextFree {
    void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};

heif_error AppendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<uint8_t>*>(userdata);
    out->insert(out->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A HEIF file of the raster whose own transform turns it a quarter clockwise (EXIF orientation
// 6). AV1 coded: x265, libheif's HEVC encoder, keeps a block to the end of the process, which the
// sanitizer build reports as a leak.
std::vector<uint8_t> TurnedHeif(const TBitmap& raster) {
    const std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx.get(), heif_compression_AV1, &encoder).code !=
        heif_error_Ok)
        return {};
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(raster.Width(), raster.Height(), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, raster.Width(), raster.Height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int32_t y = 0; y < raster.Height(); ++y)
        std::memcpy(plane + std::size_t(stride) * std::size_t(y), raster.ScanLine(y),
                    3 * std::size_t(raster.Width()));
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation_rotate_90_cw;
    const heif_error encoded =
        heif_context_encode_image(ctx.get(), image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    std::vector<uint8_t> bytes;
    heif_writer writer{1, AppendTo};
    if (encoded.code != heif_error_Ok ||
        heif_context_write(ctx.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

// libheif applies the file's own rotation; --auto-orient does not turn the picture again.
TEST(FormatHeif, OwnRotationIsAppliedOnceNeverAgainByAutoOrient) {
    const TBitmap source = testing_support::MakeRaster(64, 32, [](int32_t x, int32_t) {
        return x < 16 ? TRgb{0, 0, 255} : TRgb{255, 0, 0};
    });
    const std::vector<uint8_t> heif = TurnedHeif(source);
    if (heif.empty())
        GTEST_SKIP() << "libheif has no AV1 encoder here";
    TempDir dir;
    testing_support::WriteFile(dir / "turned.avif", heif);
    const auto picture = TCodecs::AllFormats().Load(dir / "turned.avif", {});
    EXPECT_EQ(picture->Width(), 32);
    EXPECT_EQ(picture->Height(), 64);
    EXPECT_EQ(picture->Orientation(), 1);
    // Turned clockwise, the blue left edge is on top.
    const TBitmap& decoded = picture->Decode();
    EXPECT_GT(decoded.ScanLine(2)[3 * 16 + 2], 200);
    EXPECT_GT(decoded.ScanLine(60)[3 * 16], 200);
    for (const bool autoOrient : {false, true}) {
        const TConvertedPicture result = ConvertPicture(
            dir / "turned.avif", {},
            [autoOrient] {
                return TConvertSettings{.size = 32, .square = false, .autoOrient = autoOrient};
            },
            {}, TCodecs::AllFormats());
        EXPECT_EQ(result.width, 16) << autoOrient;
        EXPECT_EQ(result.height, 32) << autoOrient;
    }
}

// A HEIF file whose picture claims sides of w x h ('ispe', the size its boxes announce) while
// its coded picture is the small one of TurnedHeif.
std::vector<uint8_t> WithClaimedSize(std::vector<uint8_t> heif, uint32_t w, uint32_t h) {
    static constexpr char kIspe[] = "ispe";
    for (std::size_t at = 0; at + 16 <= heif.size(); ++at)
        if (std::equal(kIspe, kIspe + 4, heif.begin() + static_cast<std::ptrdiff_t>(at))) {
            // After the box's type: version and flags, then width and height, big-endian.
            for (int i = 0; i < 4; ++i) {
                heif[at + 8 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
                heif[at + 12 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
            }
        }
    return heif;
}

// A HEIF header that claims a picture far above the pixel limit, in one side or in both, is
// refused at once, before a buffer for its pixels exists.
TEST(FormatHeif, HugeClaimedSizeIsRefusedBeforeAnyPixel) {
    const std::vector<uint8_t> heif = TurnedHeif(testing_support::Smooth(64, 32));
    if (heif.empty())
        GTEST_SKIP() << "libheif has no AV1 encoder here";
    const struct {
        const char* name;
        uint32_t w, h;
    } cases[] = {
        {"huge.avif", 100000, 100000}, {"wide.avif", 1u << 30, 16}, {"tall.avif", 16, 1u << 30}};
    TempDir dir;
    for (const auto& c : cases) {
        testing_support::WriteFile(dir / c.name, WithClaimedSize(heif, c.w, c.h));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(TCodecs::AllFormats().Load(dir / c.name, {})->Decode(), Exception) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    }
}

} // namespace
