// WebP on libwebp: lossy, lossless and with alpha read (an animation's first frame, with a
// warning); written lossy at --quality, libwebp's effort 4 (vips's default), with its opacity.

#include "batch/Exif.h"
#include "batch/Formats.h"
#include "batch/WholePicture.h"
#include "platform/Errors.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

namespace {

// libwebp's method: 0 fastest to 6 smallest; 4 is its own default and libvips's.
constexpr int kWebpMethod = 4;

[[noreturn]] void Fail(const std::string& why) {
    throw EInvalidGraphic("WebP error: " + why);
}

// The default also covers codes that mean no failure of the data, such as a suspended or aborted
// decode.
const char* StatusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "not enough data";
    default:
        return "decoding failed";
    }
}

struct DemuxDelete {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDelete {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct MuxDelete {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// A chunk of the container ("ICCP", "EXIF", "XMP "); empty where there is none.
std::vector<uint8_t> ChunkOf(const WebPDemuxer* demux, const char* fourcc) {
    // Chunks of one name are numbered from 1, so this takes the first. The iterator points into
    // the demuxer's data; the bytes are therefore copied out before it is released.
    WebPChunkIterator chunk{};
    std::vector<uint8_t> data;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk))
        data.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return data;
}

// The constructor reads the header and the container's chunks and leaves the pixels alone;
// DecodeWhole decodes them later from the kept m_bytes, choosing its way by m_features and
// m_hasAlpha.
class TWebpPicture : public TWholePicture {
public:
    TWebpPicture(std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        m_bytes = std::move(bytes);
        // Parses the header only. For an animation the width and height are those of the canvas,
        // which is also the size of the frames the animation decoder returns.
        const VP8StatusCode status = WebPGetFeatures(m_bytes.data(), m_bytes.size(), &m_features);
        if (status != VP8_STATUS_OK)
            Fail(StatusText(status));
        SetSize(m_features.width, m_features.height, options);
        m_hasAlpha = m_features.has_alpha != 0;
        const WebPData data{m_bytes.data(), m_bytes.size()};
        const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
        // A container that the demuxer refuses is no error here: the picture merely goes without a
        // profile and a stored orientation, and the pixel decoder judges the data itself.
        if (demux) {
            if (options.readIccProfile)
                m_iccProfile = ChunkOf(demux.get(), "ICCP");
            // The EXIF chunk is looked up whatever the options say, because the orientation comes
            // from it.
            const std::vector<uint8_t> exif = ChunkOf(demux.get(), "EXIF");
            if (!exif.empty())
                m_orientation = ExifOrientation(JpegMetadataHeader(ExifTiffOf(exif), {}));
        }
        // The decoded pixels are RGB in any case; a profile of one component marks the picture as
        // gray, and any other count is taken as 3.
        m_components = ComponentsOfProfile(m_iccProfile, 3) == 1 ? 1 : 3;
        if (m_features.has_animation)
            Warn(TPictureWarningKind::FirstFrame, "WebP");
        // libwebp's RGBA (an animation's canvas, and the frame it blends) and its YUV rows.
        const uint64_t pixels = uint64_t(m_width) * uint64_t(m_height);
        // An animation needs two RGBA buffers, 8 bytes a pixel, and a still picture is counted at
        // 4: 1000 x 500 pixels give 4,000,000 or 2,000,000 bytes.
        m_decodingBytes = pixels * (m_features.has_animation ? 8 : 4);
    }

    // exiv2 reads WebP's EXIF and XMP chunks itself.
    std::vector<uint8_t> MetadataSource() const override { return m_bytes; }

private:
    // Three ways: an animation's first frame through the animation decoder, an opaque picture
    // straight into the raster, and one with opacity through an RGBA buffer that StoreRgba splits.
    TBitmap DecodeWhole() override {
        TBitmap raster = TBitmap::Uninitialized(m_width, m_height);
        const auto w = static_cast<std::size_t>(m_width);
        if (m_features.has_animation) {
            const WebPData data{m_bytes.data(), m_bytes.size()};
            WebPAnimDecoderOptions options{};
            WebPAnimDecoderOptionsInit(&options);
            // The byte order StoreRgba expects, with colours not multiplied by their opacity.
            options.color_mode = MODE_RGBA;
            const std::unique_ptr<WebPAnimDecoder, AnimDelete> decoder(
                WebPAnimDecoderNew(&data, &options));
            uint8_t* frame = nullptr;
            int timestamp = 0;
            // The first call yields the first frame, already placed on the full canvas. The
            // frame's memory belongs to the decoder, so StoreRgba has to copy it before the
            // decoder is deleted on return.
            if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
                Fail("animation decoding failed");
            StoreRgba(raster, frame);
            return raster;
        }
        if (!m_hasAlpha) {
            // libwebp writes from row 0 onwards, stepping by the raster's stride, so no second
            // buffer is needed; the size passed bounds what it may write.
            const std::size_t size = raster.Stride() * static_cast<std::size_t>(m_height);
            if (!WebPDecodeRGBInto(m_bytes.data(), m_bytes.size(), raster.ScanLine(0), size,
                                   static_cast<int>(raster.Stride())))
                Fail(StatusText(VP8_STATUS_BITSTREAM_ERROR));
            return raster;
        }
        std::vector<uint8_t> rgba(w * 4 * static_cast<std::size_t>(m_height));
        // This call returns only a null pointer on failure, without a status, so damaged data is
        // reported as a bitstream error.
        if (!WebPDecodeRGBAInto(m_bytes.data(), m_bytes.size(), rgba.data(), rgba.size(),
                                static_cast<int>(w * 4)))
            Fail(StatusText(VP8_STATUS_BITSTREAM_ERROR));
        StoreRgba(raster, rgba.data());
        return raster;
    }

    // Expects rows of exactly 4 bytes a pixel with no padding. The opacity plane is added before
    // any AlphaLine is fetched; for an animation without opacity the fourth byte is dropped.
    void StoreRgba(TBitmap& raster, const uint8_t* rgba) const {
        if (m_hasAlpha)
            raster.AddAlpha();
        const auto w = static_cast<std::size_t>(m_width);
        for (int32_t y = 0; y < m_height; ++y) {
            const uint8_t* in = rgba + w * 4 * static_cast<std::size_t>(y);
            uint8_t* out = raster.ScanLine(y);
            uint8_t* alpha = m_hasAlpha ? raster.AlphaLine(y) : nullptr;
            for (std::size_t x = 0; x < w; ++x) {
                std::memcpy(out + 3 * x, in + 4 * x, 3);
                if (alpha)
                    alpha[x] = in[4 * x + 3];
            }
        }
    }

    // Kept from the constructor because DecodeWhole needs the animation flag.
    WebPBitstreamFeatures m_features{};
};

// Frees the buffers a picture holds but not the structure itself, which lives on Encode's stack.
struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

// Has no fields: quality and extras arrive with each call, and each call builds its own libwebp
// structures.
class TWebpEncoder : public IEncoder {
public:
    std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings& settings,
                                const TResultExtras& extras) const override {
        // A raster without pixels gives an empty result, not an error.
        if (!raster.HasPixels())
            return {};
        WebPConfig config;
        // Fills in libwebp's defaults, so it must come before quality and method are set. It fails
        // when the headers and the linked library disagree on their version.
        if (!WebPConfigInit(&config))
            Fail("version mismatch");
        // Brought into 1 to 100, so 0 is encoded as 1 and 150 as 100.
        config.quality = static_cast<float>(std::clamp<int>(settings.quality, 1, 100));
        config.method = kWebpMethod;
        WebPPicture picture;
        if (!WebPPictureInit(&picture))
            Fail("version mismatch");
        picture.width = raster.Width();
        picture.height = raster.Height();
        // Set up once the picture is initialized, so every later exit, a throw included, releases
        // what the import allocated.
        const std::unique_ptr<WebPPicture, PictureFree> owner(&picture);
        const auto stride = static_cast<int>(raster.Stride());
        bool imported = false;
        // The raster keeps opacity apart from its colours, while libwebp imports them interleaved,
        // so the rows are woven together first. The import copies the pixels, and the buffer can
        // go at the end of this block.
        if (raster.HasAlpha()) {
            const auto w = static_cast<std::size_t>(raster.Width());
            std::vector<uint8_t> rgba(w * 4 * static_cast<std::size_t>(raster.Height()));
            for (int32_t y = 0; y < raster.Height(); ++y) {
                const uint8_t* rgb = raster.ScanLine(y);
                const uint8_t* a = raster.AlphaLine(y);
                uint8_t* out = rgba.data() + w * 4 * static_cast<std::size_t>(y);
                for (std::size_t x = 0; x < w; ++x) {
                    std::memcpy(out + 4 * x, rgb + 3 * x, 3);
                    out[4 * x + 3] = a[x];
                }
            }
            imported = WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(w * 4));
        } else {
            imported = WebPPictureImportRGB(&picture, raster.ScanLine(0), stride);
        }
        // The sizes and pointers come from a raster with pixels, so a failed import is reported as
        // lack of memory.
        if (!imported)
            throw EOutOfResources();
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        const int encoded = WebPEncode(&config, &picture);
        // The output is copied and the writer cleared before the result is tested, so the writer's
        // memory is released after a failed encode too.
        std::vector<uint8_t> bytes(writer.mem, writer.mem + writer.size);
        WebPMemoryWriterClear(&writer);
        if (!encoded)
            Fail("encoding failed (" + std::to_string(int(picture.error_code)) + ")");
        return extras.Empty() ? bytes : WithChunks(bytes, extras);
    }

    // A RIFF chunk's length is 32 bits; a result stays far below it.
    std::size_t MetadataRoom(TMetadataKind kind) const override {
        // 0 leaves no room for IPTC, as WebP has no chunk for it; WithChunks likewise passes such
        // a block over.
        return kind == TMetadataKind::Iptc ? 0 : std::size_t{1} << 30;
    }
    std::string ResultName(const std::string& sourceName) const override {
        return ResultNameFor(sourceName, "webp", false);
    }
    bool KeepsAlpha() const override { return true; }

private:
    // The bitstream in an extended container with the profile, EXIF and XMP chunks.
    static std::vector<uint8_t> WithChunks(const std::vector<uint8_t>& bitstream,
                                           const TResultExtras& extras) {
        const std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
        if (!mux)
            throw EOutOfResources();
        const WebPData image{bitstream.data(), bitstream.size()};
        // The 0 makes the container refer to the bitstream without copying it, which holds because
        // the caller's vector outlives the mux.
        if (WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK)
            Fail("container failed");
        // Empty data adds no chunk. The final 1 has the mux copy the data, and setting a name
        // again replaces the earlier chunk, so of two EXIF blocks the last one stays.
        const auto add = [&mux](const char* fourcc, const std::vector<uint8_t>& data) {
            const WebPData chunk{data.data(), data.size()};
            if (!data.empty() && WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) != WEBP_MUX_OK)
                Fail("container failed");
        };
        add("ICCP", extras.iccProfile);
        for (const TMetadataBlock& block : extras.metadata) {
            if (block.kind == TMetadataKind::Exif)
                add("EXIF", block.data);
            else if (block.kind == TMetadataKind::Xmp)
                add("XMP ", block.data);
        }
        WebPData assembled{};
        if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
            Fail("container failed");
        // The assembled file lies in libwebp's memory, so it is copied into the result and then
        // freed by libwebp's own call.
        std::vector<uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        return bytes;
    }
};

} // namespace

TDecoderEntry WebpDecoderEntry() {
    TDecoderEntry entry;
    entry.name = "webp";
    entry.headBytes = 12;
    // Compares bytes 0 to 3 and 8 to 11; the four between them hold the RIFF length, which varies
    // from file to file. The head must be exactly the 12 bytes asked for.
    entry.sniff = [](std::span<const uint8_t> head) {
        return head.size() == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
               std::memcmp(head.data() + 8, "WEBP", 4) == 0;
    };
    // The header is parsed during construction, so data that libwebp does not recognize throws
    // here and not at the first decode.
    entry.load = [](std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        return std::unique_ptr<IPicture>(std::make_unique<TWebpPicture>(std::move(bytes), options));
    };
    return entry;
}

std::shared_ptr<const IEncoder> WebpEncoder() {
    return std::make_shared<TWebpEncoder>();
}
