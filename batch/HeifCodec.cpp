// HEIF on libheif: the primary picture of a HEIC (HEVC) or AVIF (AV1) file, decoded by Debian's
// libde265 and dav1d or aom, with libheif's own rotation and mirroring applied; AVIF written with
// aom at --quality.

#include "batch/Formats.h"
#include "batch/WholePicture.h"
#include "platform/Errors.h"

#include <libheif/heif.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// aom's speed, 0 slowest to 9: libvips's default effort of 4 (speed 9 - 4).
constexpr int kAvifSpeed = 5;
// The brands of HEIF files whose primary picture is HEVC or AV1 coded.
constexpr std::array<std::string_view, 12> kBrands = {
    "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1", "avif", "avis"};

// The deleters let unique_ptr give each libheif object back to its own release function, so a
// throw from Check halfway through a decode or an encode leaks nothing; unique_ptr does not call
// them for a null pointer.
struct ContextFree {
    void operator()(heif_context* ctx) const { heif_context_free(ctx); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct EncoderRelease {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct DecodingOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// Turns libheif's error result into an exception, so calls can be written in sequence. Both
// reading and writing go through it, so a failed encode is reported as EInvalidGraphic too.
void Check(const heif_error& error) {
    if (error.code == heif_error_Ok)
        return;
    // Some of libheif's messages end with a line break.
    std::string message = error.message && *error.message ? error.message : "failed";
    // The emptiness test comes first because back() on an empty string is undefined; a message of
    // nothing but spaces and line breaks ends up empty.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    throw EInvalidGraphic("HEIF error: " + message);
}

// Reads two bytes in the order the TIFF header declares: 01 12 is 0x0112 when big, and 12 01 gives
// the same value when not.
uint16_t Get16(const uint8_t* p, bool big) {
    return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

// Each byte is widened to uint32_t before its shift: a plain uint8_t would be promoted to int, and
// a top byte of 0x80 or more would reach the sign bit.
uint32_t Get32(const uint8_t* p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The orientation tag of EXIF's first directory set to 1: libheif turns the pixels as the file's
// own transforms say, which cameras repeat in EXIF, and a viewer must not turn them again.
void ClearExifOrientation(std::vector<uint8_t>& tiff) {
    // A TIFF header takes 8 bytes. The test also keeps size() - 2 below from wrapping round.
    if (tiff.size() < 8)
        return;
    const bool big = tiff[0] == 'M';
    const uint32_t ifd = Get32(tiff.data() + 4, big);
    // The directory must begin after the header and leave room for its two-byte entry count. The
    // block is left as it is otherwise.
    if (ifd > tiff.size() - 2 || ifd < 8)
        return;
    const uint16_t count = Get16(tiff.data() + ifd, big);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the count: with the directory at 8, entry 0 starts
        // at 10 and entry 1 at 22. The count comes from the file, so each entry is checked against
        // the end before it is read.
        const std::size_t entry = ifd + 2 + std::size_t{12} * i;
        if (entry + 12 > tiff.size())
            return;
        uint8_t* p = tiff.data() + entry;
        // Tag 0x0112 is the orientation and type 3 a 16-bit value, which sits in the entry itself
        // at byte 8. It is overwritten in place in the block's own byte order, so no offset in the
        // block moves.
        if (Get16(p, big) == 0x0112 && Get16(p + 2, big) == 3) {
            p[8] = big ? 0 : 1;
            p[9] = big ? 1 : 0;
            return;
        }
    }
}

// The constructor parses the container and fills in size, alpha, profile and metadata; the pixels
// are decoded only in DecodeWhole, from the handle kept here. A damaged header therefore throws on
// construction, and damaged picture data can still throw later.
class THeifPicture : public TWholePicture {
public:
    THeifPicture(std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        m_bytes = std::move(bytes);
        m_context.reset(heif_context_alloc());
        if (!m_context)
            throw EOutOfResources();
        // Each side of a picture or tile within what the pixel limit allows of a square one;
        // the whole picture is checked below.
        heif_context_set_maximum_image_size_limit(
            m_context.get(),
            static_cast<int>(std::min<double>(std::sqrt(double(options.maxPixels)) * 4, 1 << 30)));
        // The engine decodes several pictures at once, each on one thread.
        heif_context_set_max_decoding_threads(m_context.get(), 0);
        // The context goes on reading from m_bytes, which must be neither changed nor freed while
        // the context is in use. That is why the bytes are moved into the member first.
        Check(heif_context_read_from_memory_without_copy(m_context.get(), m_bytes.data(),
                                                         m_bytes.size(), nullptr));
        heif_image_handle* primary = nullptr;
        Check(heif_context_get_primary_image_handle(m_context.get(), &primary));
        m_handle.reset(primary);
        // The size as displayed, its rotation applied.
        SetSize(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary),
                options);
        // Chooses RGBA or RGB in DecodeWhole, and with it whether the raster gets an opacity
        // plane.
        m_hasAlpha = heif_image_handle_has_alpha_channel(primary) != 0;
        if (options.readIccProfile)
            ReadProfile();
        // Depends on m_iccProfile, so it has to come after ReadProfile. Only the reported
        // component count can become 1; the pixels are decoded as RGB either way.
        m_components = ComponentsOfProfile(m_iccProfile, 3) == 1 ? 1 : 3;
        ReadMetadata();
        // libheif's decoded planes (YCbCr at up to 16 bits, alpha) and its RGB(A) picture.
        const uint64_t pixels = uint64_t(m_width) * uint64_t(m_height);
        // Twelve bytes a pixel: a 4000 x 3000 picture counts as 144,000,000 bytes. The product is
        // taken in 64 bits so that large sides do not overflow.
        m_decodingBytes = pixels * 12;
    }

private:
    void ReadProfile() {
        const heif_color_profile_type type =
            heif_image_handle_get_color_profile_type(m_handle.get());
        // Only these two types carry ICC data; a picture whose colours are described another way,
        // or not at all, keeps an empty profile.
        if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
            return;
        m_iccProfile.resize(heif_image_handle_get_raw_color_profile_size(m_handle.get()));
        // A profile that cannot be read is dropped without an exception, and the picture opens as
        // one without a profile.
        if (m_iccProfile.empty() ||
            heif_image_handle_get_raw_color_profile(m_handle.get(), m_iccProfile.data()).code !=
                heif_error_Ok)
            m_iccProfile.clear();
    }

    // The EXIF and XMP blocks, in a JPEG header for exiv2.
    void ReadMetadata() {
        const int count = heif_image_handle_get_number_of_metadata_blocks(m_handle.get(), nullptr);
        if (count <= 0)
            return;
        std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
        heif_image_handle_get_list_of_metadata_block_IDs(m_handle.get(), nullptr, ids.data(),
                                                         count);
        std::vector<uint8_t> exif, xmp;
        for (const heif_item_id id : ids) {
            const std::string type = heif_image_handle_get_metadata_type(m_handle.get(), id);
            const std::string content =
                heif_image_handle_get_metadata_content_type(m_handle.get(), id);
            // The first usable block of each kind wins. Because the test is on the stored result,
            // a block that fails below does not stop a later one of its kind from being taken.
            const bool isExif = type == "Exif" && exif.empty();
            const bool isXmp = type == "mime" && content == "application/rdf+xml" && xmp.empty();
            if (!isExif && !isXmp)
                continue;
            std::vector<uint8_t> data(heif_image_handle_get_metadata_size(m_handle.get(), id));
            if (data.empty() ||
                heif_image_handle_get_metadata(m_handle.get(), id, data.data()).code !=
                    heif_error_Ok)
                continue;
            if (isXmp) {
                xmp = std::move(data);
                continue;
            }
            // A block of EXIF starts with the offset of its TIFF header past those four bytes.
            if (data.size() < 4)
                continue;
            // This offset is big-endian whatever the byte order of the TIFF data. With an offset
            // of 6, the data handed on starts at byte 10 of the block.
            const uint32_t offset = Get32(data.data(), true);
            // Compared by subtraction, which the size test above makes safe from wrapping; adding
            // 4 to a huge offset could overflow. An offset equal to the limit yields an empty
            // span.
            if (offset > data.size() - 4)
                continue;
            const std::span<const uint8_t> tiff =
                ExifTiffOf(std::span<const uint8_t>(data).subspan(4 + offset));
            // Copied because tiff is only a view into data, which ends with this pass of the loop,
            // and because the orientation is then changed in the copy.
            exif.assign(tiff.begin(), tiff.end());
            ClearExifOrientation(exif);
        }
        if (!exif.empty() || !xmp.empty())
            m_metadata = JpegMetadataHeader(exif, xmp);
    }

    TBitmap DecodeWhole() override {
        const std::unique_ptr<heif_decoding_options, DecodingOptionsFree> options(
            heif_decoding_options_alloc());
        // Pictures of more than 8 bits come out at 8 bits a channel, which the row copying below
        // relies on: it takes one byte for each sample.
        options->convert_hdr_to_8bit = 1;
        heif_image* decoded = nullptr;
        Check(heif_decode_image(m_handle.get(), &decoded, heif_colorspace_RGB,
                                m_hasAlpha ? heif_chroma_interleaved_RGBA
                                           : heif_chroma_interleaved_RGB,
                                options.get()));
        const Image image(decoded);
        int stride = 0;
        const uint8_t* plane =
            heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        // The loops below read m_width by m_height pixels from the plane, so a decoded picture of
        // another size has to be refused before any copying.
        if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != m_width ||
            heif_image_get_height(image.get(), heif_channel_interleaved) != m_height)
            throw EInvalidGraphic("HEIF error: decoded picture differs from its header");
        // The raster starts with undefined contents, so the loop must fill every row, and the
        // opacity rows too where there are any.
        TBitmap raster = TBitmap::Uninitialized(m_width, m_height);
        if (m_hasAlpha)
            raster.AddAlpha();
        const auto w = static_cast<std::size_t>(m_width);
        for (int32_t y = 0; y < m_height; ++y) {
            // Rows are found by stride, since libheif may pad them beyond their pixels; the
            // product is taken in size_t to keep tall pictures from overflowing int.
            const uint8_t* in =
                plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
            uint8_t* out = raster.ScanLine(y);
            if (!m_hasAlpha) {
                std::memcpy(out, in, 3 * w);
                continue;
            }
            uint8_t* alpha = raster.AlphaLine(y);
            for (std::size_t x = 0; x < w; ++x) {
                // Splits interleaved RGBA into colour and opacity: for x = 2, bytes 8 to 10 go to
                // out 6 to 8, and byte 11 to alpha[2].
                std::memcpy(out + 3 * x, in + 4 * x, 3);
                alpha[x] = in[4 * x + 3];
            }
        }
        return raster;
    }

    // Declared before the handle so that it is destroyed after it, members being destroyed in
    // reverse order.
    Context m_context;
    Handle m_handle;
};

// Write callback for heif_context_write: userdata is the vector given there, and each call's bytes
// are added at its end, so output arriving in several pieces stays in order.
heif_error AppendBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<uint8_t>*>(userdata);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Encode copies the raster into a libheif image, encodes it into a fresh context, attaches the
// metadata to the encoded picture and writes the file to memory. All state is local to the call,
// so the encoder object itself holds none.
class TAvifEncoder : public IEncoder {
public:
    std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings& settings,
                                const TResultExtras& extras) const override {
        // A raster without pixels gives an empty result instead of an error.
        if (!raster.HasPixels())
            return {};
        const Context context(heif_context_alloc());
        if (!context)
            throw EOutOfResources();
        heif_encoder* made = nullptr;
        Check(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &made));
        const std::unique_ptr<heif_encoder, EncoderRelease> encoder(made);
        // Quality is brought into 1 to 100 first, so a setting of 0 is encoded as 1.
        Check(heif_encoder_set_lossy_quality(encoder.get(),
                                             std::clamp<int>(settings.quality, 1, 100)));
        Check(heif_encoder_set_parameter_integer(encoder.get(), "speed", kAvifSpeed));

        const bool alpha = raster.HasAlpha();
        heif_image* created = nullptr;
        Check(heif_image_create(raster.Width(), raster.Height(), heif_colorspace_RGB,
                                alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                &created));
        const Image image(created);
        Check(heif_image_add_plane(image.get(), heif_channel_interleaved, raster.Width(),
                                   raster.Height(), 8));
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
        const auto w = static_cast<std::size_t>(raster.Width());
        for (int32_t y = 0; y < raster.Height(); ++y) {
            // The target rows have libheif's own stride, which can be larger than 3 or 4 bytes
            // times the width.
            uint8_t* out = plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
            const uint8_t* rgb = raster.ScanLine(y);
            if (!alpha) {
                std::memcpy(out, rgb, 3 * w);
                continue;
            }
            const uint8_t* a = raster.AlphaLine(y);
            for (std::size_t x = 0; x < w; ++x) {
                // The reverse of the split in DecodeWhole: for x = 2, colour bytes 6 to 8 go to
                // out 8 to 10, and a[2] to out[11].
                std::memcpy(out + 4 * x, rgb + 3 * x, 3);
                out[4 * x + 3] = a[x];
            }
        }
        if (!extras.iccProfile.empty())
            Check(heif_image_set_raw_color_profile(image.get(), "prof", extras.iccProfile.data(),
                                                   extras.iccProfile.size()));
        // The handle names the picture just encoded. The metadata calls need it, so they come
        // after the encoding, and they must come before the write to be in the file.
        heif_image_handle* encoded = nullptr;
        Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr,
                                        &encoded));
        const Handle handle(encoded);
        // Blocks of other kinds than EXIF and XMP are passed over. Unlike on reading, a block that
        // libheif refuses fails the whole encode.
        for (const TMetadataBlock& block : extras.metadata) {
            if (block.kind == TMetadataKind::Exif)
                Check(heif_context_add_exif_metadata(context.get(), handle.get(), block.data.data(),
                                                     static_cast<int>(block.data.size())));
            else if (block.kind == TMetadataKind::Xmp)
                Check(heif_context_add_XMP_metadata(context.get(), handle.get(), block.data.data(),
                                                    static_cast<int>(block.data.size())));
        }
        std::vector<uint8_t> bytes;
        // The 1 is the version of the writer interface, the one with just the write callback.
        heif_writer writer{1, AppendBytes};
        Check(heif_context_write(context.get(), &writer, &bytes));
        return bytes;
    }

    // IPTC gets no room, in line with Encode, which does not write it. The 1,073,741,824 bytes
    // given for the other kinds still fit the int that Encode casts block sizes to.
    std::size_t MetadataRoom(TMetadataKind kind) const override {
        return kind == TMetadataKind::Iptc ? 0 : std::size_t{1} << 30;
    }
    std::string ResultName(const std::string& sourceName) const override {
        return ResultNameFor(sourceName, "avif", false);
    }
    bool KeepsAlpha() const override { return true; }
};

} // namespace

TDecoderEntry HeifDecoderEntry() {
    TDecoderEntry entry;
    entry.name = "heif";
    entry.headBytes = 12;
    // A file type box first, whose major brand names a HEIF picture.
    entry.sniff = [](std::span<const uint8_t> head) {
        // Bytes 0 to 3 hold the box's size, 4 to 7 its type and 8 to 11 the major brand, hence the
        // 12 bytes asked for. The list of compatible brands that follows is not consulted, so a
        // file with another major brand is not recognised here.
        if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0)
            return false;
        const std::string_view brand(reinterpret_cast<const char*>(head.data() + 8), 4);
        return std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end();
    };
    // The constructor does the parsing, so an unreadable file throws from load itself, before a
    // picture is returned.
    entry.load = [](std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        return std::unique_ptr<IPicture>(std::make_unique<THeifPicture>(std::move(bytes), options));
    };
    return entry;
}

// Each call makes a new encoder, shared as const.
std::shared_ptr<const IEncoder> AvifEncoder() {
    return std::make_shared<TAvifEncoder>();
}
