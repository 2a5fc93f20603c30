// PNG on libspng: every kind (gray, palette, RGB, with alpha or tRNS, 1 to 16 bits, interlaced)
// decoded to 8-bit RGB and opacity, 16 bits rounded; written as 8-bit RGB or RGBA.

#include "batch/Exif.h"
#include "batch/Formats.h"
#include "batch/WholePicture.h"
#include "platform/Errors.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The longest chunk and the most chunk data kept besides the pixels: a profile or metadata of
// many megabytes is no real file's, and a hostile one could claim gigabytes.
constexpr std::size_t kChunkLimit = 64u << 20;
constexpr const char* kXmpKeyword = "XML:com.adobe.xmp";

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

[[noreturn]] void Fail(int error) {
    throw EInvalidGraphic(std::string("PNG error: ") + spng_strerror(error));
}

void Check(int error) {
    if (error != 0)
        Fail(error);
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// What the chunks before the pixels say that libspng does not: an animation (APNG's acTL), and
// the EXIF the orientation is read from.
struct TChunkFacts {
    bool animated = false;
    std::span<const uint8_t> exif;
};

TChunkFacts WalkChunks(std::span<const uint8_t> png) {
    TChunkFacts facts;
    std::size_t at = sizeof kSignature;
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian32(png.data() + at);
        if (length > png.size() - at - 12)
            break;
        const uint8_t* type = png.data() + at + 4;
        const std::span<const uint8_t> data = png.subspan(at + 8, length);
        if (std::memcmp(type, "acTL", 4) == 0)
            facts.animated = true;
        else if (std::memcmp(type, "eXIf", 4) == 0 && facts.exif.empty())
            facts.exif = data;
        else if (std::memcmp(type, "IEND", 4) == 0)
            break;
        at += 12 + std::size_t{length};
    }
    return facts;
}

// The header's size is checked against the pixel limit by the picture (TWholePicture::SetSize),
// before any pixel is decoded, as every decoder's is.
SpngContext DecoderOf(std::span<const uint8_t> bytes) {
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx)
        throw EOutOfResources();
    Check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()));
    Check(spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit));
    return ctx;
}

class TPngPicture : public TWholePicture {
public:
    TPngPicture(std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        m_bytes = std::move(bytes);
        const SpngContext ctx = DecoderOf(m_bytes);
        Check(spng_get_ihdr(ctx.get(), &m_ihdr));
        SetSize(m_ihdr.width, m_ihdr.height, options);
        spng_trns trns{};
        const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
        m_hasAlpha = m_ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     m_ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || hasTrns;
        const bool gray = m_ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                          m_ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
        m_components = gray ? 1 : 3;
        if (options.readIccProfile) {
            spng_iccp iccp{};
            if (spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile_len > 0)
                m_iccProfile.assign(iccp.profile, iccp.profile + iccp.profile_len);
        }
        const TChunkFacts facts = WalkChunks(m_bytes);
        if (!facts.exif.empty())
            m_orientation = ExifOrientation(JpegMetadataHeader(ExifTiffOf(facts.exif), {}));
        if (facts.animated)
            Warn(TPictureWarningKind::FirstFrame, "APNG");
        // libspng's row of RGBA, 16 bits a sample at most, and the inflated rows of an
        // interlaced picture, whole.
        const uint64_t row = uint64_t{m_ihdr.width} * 8;
        m_decodingBytes = row * (m_ihdr.interlace_method ? m_ihdr.height + 2 : 2);
    }

    // exiv2 reads PNG's metadata chunks itself (eXIf, iTXt, the raw profiles of ImageMagick).
    std::vector<uint8_t> MetadataSource() const override { return m_bytes; }

private:
    TBitmap DecodeWhole() override {
        const SpngContext ctx = DecoderOf(m_bytes);
        const bool wide = m_ihdr.bit_depth == 16;
        const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        std::size_t imageBytes = 0;
        Check(spng_decoded_image_size(ctx.get(), format, &imageBytes));
        TBitmap raster;
        raster.SetWidth(m_width);
        raster.SetHeight(m_height);
        if (m_hasAlpha)
            raster.AddAlpha();
        const std::size_t rowBytes = imageBytes / static_cast<std::size_t>(m_height);
        if (m_ihdr.interlace_method != 0) {
            // The passes fill the rows in turn: the whole picture is inflated first.
            std::vector<uint8_t> image(imageBytes);
            Check(spng_decode_image(ctx.get(), image.data(), imageBytes, format, SPNG_DECODE_TRNS));
            for (int32_t y = 0; y < m_height; ++y)
                Store(raster, y, image.data() + rowBytes * static_cast<std::size_t>(y), wide);
            return raster;
        }
        // Row by row, so that a file that ends early keeps the rows it has.
        std::vector<uint8_t> row(rowBytes);
        Check(spng_decode_image(ctx.get(), nullptr, 0, format,
                                SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
        for (int32_t y = 0; y < m_height; ++y) {
            const int error = spng_decode_row(ctx.get(), row.data(), rowBytes);
            if (error != 0 && error != SPNG_EOI) {
                if (y == 0 || (error != SPNG_EOF && error != SPNG_IO_EOF))
                    Fail(error);
                m_warning =
                    TPictureWarning{TPictureWarningKind::Truncated, spng_strerror(error), 1};
                break;
            }
            Store(raster, y, row.data(), wide);
            if (error == SPNG_EOI)
                break;
        }
        return raster;
    }

    static void Store(TBitmap& raster, int32_t y, const uint8_t* rgba, bool wide) {
        uint8_t* out = raster.ScanLine(y);
        uint8_t* alpha = raster.HasAlpha() ? raster.AlphaLine(y) : nullptr;
        const auto w = static_cast<std::size_t>(raster.Width());
        if (wide) {
            const auto* in = reinterpret_cast<const uint16_t*>(rgba);
            for (std::size_t x = 0; x < w; ++x) {
                for (std::size_t c = 0; c < 3; ++c)
                    out[3 * x + c] = To8Bits(in[4 * x + c]);
                if (alpha)
                    alpha[x] = To8Bits(in[4 * x + 3]);
            }
            return;
        }
        for (std::size_t x = 0; x < w; ++x) {
            std::memcpy(out + 3 * x, rgba + 4 * x, 3);
            if (alpha)
                alpha[x] = rgba[4 * x + 3];
        }
    }

    spng_ihdr m_ihdr{};
};

class TPngEncoder : public IEncoder {
public:
    std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings&,
                                const TResultExtras& extras) const override {
        if (!raster.HasPixels())
            return {};
        SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
        if (!ctx)
            throw EOutOfResources();
        Check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
        const bool alpha = raster.HasAlpha();
        spng_ihdr ihdr{};
        ihdr.width = static_cast<uint32_t>(raster.Width());
        ihdr.height = static_cast<uint32_t>(raster.Height());
        ihdr.bit_depth = 8;
        ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
        Check(spng_set_ihdr(ctx.get(), &ihdr));
        std::vector<char> profile(extras.iccProfile.begin(), extras.iccProfile.end());
        if (!profile.empty()) {
            spng_iccp iccp{};
            std::strcpy(iccp.profile_name, "ICC profile");
            iccp.profile_len = profile.size();
            iccp.profile = profile.data();
            Check(spng_set_iccp(ctx.get(), &iccp));
        }
        std::vector<char> exif, xmp;
        char empty[1] = {0};
        for (const TMetadataBlock& block : extras.metadata) {
            if (block.kind == TMetadataKind::Exif && exif.empty() && !block.data.empty()) {
                exif.assign(block.data.begin(), block.data.end());
                spng_exif chunk{exif.size(), exif.data()};
                Check(spng_set_exif(ctx.get(), &chunk));
            } else if (block.kind == TMetadataKind::Xmp && xmp.empty() && !block.data.empty()) {
                // libspng measures the text with strlen, so it is ended by a NUL; XML holds
                // none, so a NUL in the packet (padding) ends it.
                const auto end = std::find(block.data.begin(), block.data.end(), uint8_t{0});
                xmp.assign(block.data.begin(), end);
                if (xmp.empty())
                    continue;
                const std::size_t length = xmp.size();
                xmp.push_back('\0');
                spng_text text{};
                std::strcpy(text.keyword, kXmpKeyword);
                text.type = SPNG_ITXT;
                text.length = length;
                text.text = xmp.data();
                text.language_tag = empty;
                text.translated_keyword = empty;
                Check(spng_set_text(ctx.get(), &text, 1));
            }
        }
        Check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
        const auto w = static_cast<std::size_t>(raster.Width());
        std::vector<uint8_t> row(w * (alpha ? 4 : 3));
        for (int32_t y = 0; y < raster.Height(); ++y) {
            const uint8_t* rgb = raster.ScanLine(y);
            if (alpha) {
                const uint8_t* a = raster.AlphaLine(y);
                for (std::size_t x = 0; x < w; ++x) {
                    std::memcpy(row.data() + 4 * x, rgb + 3 * x, 3);
                    row[4 * x + 3] = a[x];
                }
            } else {
                std::memcpy(row.data(), rgb, row.size());
            }
            const int error = spng_encode_row(ctx.get(), row.data(), row.size());
            if (error != 0 && error != SPNG_EOI)
                Fail(error);
        }
        std::size_t length = 0;
        int error = 0;
        std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &length, &error),
                                                   std::free);
        if (!png)
            Fail(error);
        const auto* bytes = static_cast<const uint8_t*>(png.get());
        return std::vector<uint8_t>(bytes, bytes + length);
    }

    // A chunk holds up to 2^31 - 1 bytes; libspng's limit for the chunks it reads is what a
    // result is read back with.
    std::size_t MetadataRoom(TMetadataKind kind) const override {
        return kind == TMetadataKind::Iptc ? 0 : kChunkLimit;
    }
    std::string ResultName(const std::string& sourceName) const override {
        return ResultNameFor(sourceName, "png", false);
    }
    bool KeepsAlpha() const override { return true; }
    // Lossless: the quality changes nothing of the bytes.
    bool UsesQuality() const override { return false; }
};

} // namespace

TDecoderEntry PngDecoderEntry() {
    TDecoderEntry entry;
    entry.name = "png";
    entry.headBytes = sizeof kSignature;
    entry.sniff = [](std::span<const uint8_t> head) {
        return head.size() == sizeof kSignature &&
               std::memcmp(head.data(), kSignature, sizeof kSignature) == 0;
    };
    entry.load = [](std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        return std::unique_ptr<IPicture>(std::make_unique<TPngPicture>(std::move(bytes), options));
    };
    return entry;
}

std::shared_ptr<const IEncoder> PngEncoder() {
    return std::make_shared<TPngEncoder>();
}
