// TIFF on libtiff: the first page. Strips of 8- or 16-bit gray, RGB and CMYK (with their opacity)
// are read sample by sample, 16 bits rounded and CMYK through the picture's CMYK conversion;
// every other kind (tiles, palette, YCbCr, bilevel) through libtiff's RGBA reader.

#include "batch/Formats.h"
#include "batch/WholePicture.h"
#include "platform/Errors.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The most libtiff may allocate at once: a strip or a tile, or the RGBA reader's raster.
constexpr tmsize_t kMaxAllocation = tmsize_t{1} << 31;

// The file's bytes as libtiff reads them, and the first error it met.
struct TMemoryFile {
    std::span<const uint8_t> bytes;
    uint64_t at = 0;
    std::string error;
};

// Copies at most what is left, so a read across the end comes back short and one at or past the
// end gives 0. The position may lie past the end because SeekProc does not bound it.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<TMemoryFile*>(handle);
    if (size < 0 || file->at >= file->bytes.size())
        return 0;
    const auto n = static_cast<tmsize_t>(
        std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes.size() - file->at));
    std::memcpy(buffer, file->bytes.data() + file->at, static_cast<std::size_t>(n));
    file->at += static_cast<uint64_t>(n);
    return n;
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<TMemoryFile*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->at;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    // The offset is unsigned, so a backward seek arrives as a huge value and the addition wraps
    // round to the right place: base 100 with an offset of -8 gives 92.
    file->at = base + offset;
    return file->at;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return static_cast<TMemoryFile*>(handle)->bytes.size();
}

// Returning 0 tells libtiff that there is no mapping, which leaves ReadProc as its one source of
// bytes.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message alone, since later ones are often consequences of it. Text beyond 255
// characters is cut off by vsnprintf. Fail puts the message into its exception.
int OnError(TIFF*, void* data, const char*, const char* format, va_list args) {
    auto* file = static_cast<TMemoryFile*>(data);
    if (file->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        file->error = text;
    }
    return 1; // handled: libtiff prints nothing
}

// libtiff's warnings (unknown tags, mostly) tell nothing about the pixels.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// An open file whose errors are kept, not printed.
class TTiffReader {
public:
    // A copied reader would share a handle whose callbacks still point into the first object's
    // m_file, so copying is ruled out, and with it moving.
    TTiffReader(const TTiffReader&) = delete;
    TTiffReader& operator=(const TTiffReader&) = delete;
    // libtiff keeps the address of m_file.
    explicit TTiffReader(std::span<const uint8_t> bytes) {
        m_file.bytes = bytes;
        // The options matter only while the file is being opened, so they are freed when the
        // constructor ends, also when it throws.
        const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
            TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
        if (!options)
            throw EOutOfResources();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &m_file);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &m_file);
        // "m": no memory mapping, the bytes are read through ReadProc.
        m_tiff.reset(TIFFClientOpenExt("picture.tif", "rm", &m_file, ReadProc, WriteProc, SeekProc,
                                       CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
        if (!m_tiff)
            Fail();
    }
    TIFF* Get() const { return m_tiff.get(); }
    // Falls back to "cannot read" when libtiff reported nothing, as when a tag is simply absent.
    [[noreturn]] void Fail() const {
        throw EInvalidGraphic("TIFF error: " +
                              (m_file.error.empty() ? std::string("cannot read") : m_file.error));
    }

private:
    // Declared before m_tiff and so destroyed after it: closing the handle still calls back with
    // the address of this member. The span does not own its bytes, so the caller's vector must
    // outlive the reader.
    TMemoryFile m_file;
    Tiff m_tiff;
};

// Converts CMYK ink to RGB as the JPEG decoder does for a picture without a profile.
void InkToRgb(const uint8_t* ink, uint8_t* rgb, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ink += 4, rgb += 3) {
        const unsigned k = 255u - ink[3];
        for (int c = 0; c < 3; ++c) {
            // Divides by 255 with rounding, without a division. For ink 55 and black 155 the
            // product is 200 * 100 = 20000; with 128 added, v is 20128, v >> 8 is 78, and 20206 >>
            // 8 gives 78, the rounded value of 78.43.
            const unsigned v = (255u - ink[c]) * k + 128u;
            rgb[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
        }
    }
}

// The constructor reads the tags and settles which of two ways the pixels will be read;
// DecodeWhole later opens a second reader over the same m_bytes and follows that choice. What the
// constructor refuses is thus reported at load, before a raster exists.
class TTiffPicture : public TWholePicture {
public:
    TTiffPicture(std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        // The bytes move into the member first, because the reader only refers to them.
        m_bytes = std::move(bytes);
        const TTiffReader reader(m_bytes);
        TIFF* tiff = reader.Get();
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
            reader.Fail();
        SetSize(width, height, options);
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
        // A value outside 1 to 8 counts as 1, the upright position.
        m_orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &m_samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &m_bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &m_planar);
        // Without the tag, the number of samples decides: three or more are taken as RGB, fewer as
        // gray with 0 as black.
        if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &m_photometric))
            m_photometric = m_samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        // The number of colour samples at the head of each pixel. 0 marks a kind that ReadBySample
        // cannot take, such as palette, YCbCr or separated inks other than CMYK, and sends it to
        // ReadRgba.
        m_colours =
            m_photometric == PHOTOMETRIC_RGB                                  ? 3
            : m_photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK ? 4
            : m_photometric == PHOTOMETRIC_MINISBLACK || m_photometric == PHOTOMETRIC_MINISWHITE
                ? 1
                : 0;
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        // Only the first extra sample can be the opacity, since ReadBySample looks for it right
        // after the colours. An extra sample of unspecified meaning is not treated as opacity.
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 &&
            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
            m_hasAlpha = true;
            m_associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        // The sample count must cover the colours and the opacity, or ReadBySample would index
        // past a pixel. RGB with opacity needs 4 samples, for example; further ones are skipped
        // over.
        m_bySample = !TIFFIsTiled(tiff) && m_planar == PLANARCONFIG_CONTIG && m_colours > 0 &&
                     (m_bits == 8 || m_bits == 16) && m_samples >= m_colours + (m_hasAlpha ? 1 : 0);
        m_components = m_colours == 4 ? 4 : m_colours == 1 ? 1 : 3;
        if (!m_bySample) {
            // libtiff's RGBA reader gives every other kind as colour with its opacity.
            char message[1024] = {};
            // Asks ahead whether the RGBA reader can handle this kind, so that an unsupported one
            // fails here with libtiff's reason.
            if (!TIFFRGBAImageOK(tiff, message))
                throw EInvalidGraphic(std::string("TIFF error: ") + message);
            // A CMYK picture that takes this way, a tiled one for instance, arrives as RGB, so its
            // 4 components become 3.
            m_components = m_colours == 1 ? 1 : 3;
        }
        uint32_t profileSize = 0;
        void* profile = nullptr;
        // The profile's memory belongs to libtiff and goes with the reader at the end of the
        // constructor, hence the copy.
        if (options.readIccProfile &&
            TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile))
            m_iccProfile.assign(static_cast<const uint8_t*>(profile),
                                static_cast<const uint8_t*>(profile) + profileSize);
        // A row or strip of samples, or the RGBA reader's whole raster.
        const uint64_t pixels = uint64_t(m_width) * uint64_t(m_height);
        // The RGBA way holds 4 bytes for each pixel, so 4000 x 3000 counts as 48,000,000 bytes.
        // The product is taken in 64 bits, where two 32-bit sides cannot overflow it.
        m_decodingBytes = m_bySample
                              ? uint64_t(TIFFScanlineSize64(tiff)) + uint64_t(TIFFStripSize64(tiff))
                              : pixels * 4;
    }

    // exiv2 reads a TIFF's own directory as EXIF, and its XMP and IPTC tags.
    std::vector<uint8_t> MetadataSource() const override { return m_bytes; }

private:
    // The raster starts uninitialized, so either reader has to fill each row or throw. The opacity
    // plane is added first because both readers fetch AlphaLine from it.
    TBitmap DecodeWhole() override {
        const TTiffReader reader(m_bytes);
        TBitmap raster = TBitmap::Uninitialized(m_width, m_height);
        if (m_hasAlpha)
            raster.AddAlpha();
        if (m_bySample)
            ReadBySample(reader, raster);
        else
            ReadRgba(reader, raster);
        return raster;
    }

    // Goes row by row: samples are brought to 8 bits, the opacity is split off, colours are
    // written or CMYK ink is gathered and converted as a whole row, and associated opacity is
    // divided out last.
    void ReadBySample(const TTiffReader& reader, TBitmap& raster) {
        TIFF* tiff = reader.Get();
        std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(tiff)));
        const auto w = static_cast<std::size_t>(m_width);
        const std::size_t samples = m_samples;
        // The bytes the loops below will read from a row; 100 pixels of 4 samples at 16 bits need
        // 800. A shorter scanline from libtiff is refused before anything is read from it.
        const std::size_t needed = w * samples * (m_bits / 8);
        if (line.size() < needed)
            reader.Fail();
        std::vector<uint8_t> pixel(w * samples);
        std::vector<uint8_t> ink(m_colours == 4 ? w * 4 : 0);
        // Rows are asked for in ascending order, as libtiff requires within a compressed strip.
        for (int32_t y = 0; y < m_height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), static_cast<uint32_t>(y), 0) < 0)
                reader.Fail();
            // libtiff has already put 16-bit samples into the machine's byte order, so they can be
            // read as plain numbers.
            if (m_bits == 16) {
                const auto* wide = reinterpret_cast<const uint16_t*>(line.data());
                for (std::size_t i = 0; i < w * samples; ++i)
                    pixel[i] = To8Bits(wide[i]);
            } else {
                std::memcpy(pixel.data(), line.data(), w * samples);
            }
            uint8_t* out = raster.ScanLine(y);
            uint8_t* alpha = m_hasAlpha ? raster.AlphaLine(y) : nullptr;
            for (std::size_t x = 0; x < w; ++x) {
                const uint8_t* in = pixel.data() + x * samples;
                if (alpha)
                    alpha[x] = in[m_colours];
                // The ink is packed to exactly four bytes a pixel, without opacity or extra
                // samples, which is the layout both conversions step through.
                if (m_colours == 4) {
                    std::memcpy(ink.data() + 4 * x, in, 4);
                    continue;
                }
                // Gray repeats its one sample in all three channels. Where 0 means white the value
                // is inverted, so a stored 0 becomes 255.
                for (std::size_t c = 0; c < 3; ++c) {
                    uint8_t v = in[m_colours == 1 ? 0 : c];
                    if (m_photometric == PHOTOMETRIC_MINISWHITE)
                        v = static_cast<uint8_t>(255 - v);
                    out[3 * x + c] = v;
                }
            }
            if (m_colours == 4) {
                if (m_cmykConversion)
                    m_cmykConversion(ink.data(), out, w);
                else
                    InkToRgb(ink.data(), out, w);
            }
            if (alpha && m_associated)
                Unpremultiply(out, alpha, w);
        }
    }

    void ReadRgba(const TTiffReader& reader, TBitmap& raster) {
        TIFF* tiff = reader.Get();
        // The stored rows in their order, as the sample reader gives them: the turn is
        // --auto-orient's.
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        const auto w = static_cast<std::size_t>(m_width);
        // One packed 32-bit word per pixel for the whole picture, top row first as the requested
        // orientation says.
        std::vector<uint32_t> rgba(w * static_cast<std::size_t>(m_height));
        if (!TIFFReadRGBAImageOriented(tiff, static_cast<uint32_t>(m_width),
                                       static_cast<uint32_t>(m_height), rgba.data(),
                                       ORIENTATION_TOPLEFT, 0))
            reader.Fail();
        for (int32_t y = 0; y < m_height; ++y) {
            const uint32_t* in = rgba.data() + w * static_cast<std::size_t>(y);
            uint8_t* out = raster.ScanLine(y);
            uint8_t* alpha = m_hasAlpha ? raster.AlphaLine(y) : nullptr;
            for (std::size_t x = 0; x < w; ++x) {
                // The macros take the channels out of the word by shifting, so the machine's byte
                // order does not matter.
                out[3 * x] = static_cast<uint8_t>(TIFFGetR(in[x]));
                out[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(in[x]));
                out[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(in[x]));
                if (alpha)
                    alpha[x] = static_cast<uint8_t>(TIFFGetA(in[x]));
            }
            // libtiff's reader gives the colours multiplied by their opacity.
            if (alpha)
                Unpremultiply(out, alpha, w);
        }
    }

    // Divides each colour by its opacity, rounding to nearest: 64 at opacity 128 gives (16320 +
    // 64) / 128 = 128. Opacity 255 needs no change, and 0 gives black instead of a division by
    // zero. A colour larger than its opacity would exceed the range, so the result is capped at
    // 255.
    static void Unpremultiply(uint8_t* rgb, const uint8_t* alpha, std::size_t w) {
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned a = alpha[x];
            if (a == 255)
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                rgb[3 * x + c] =
                    a == 0
                        ? 0
                        : static_cast<uint8_t>(std::min(255u, (rgb[3 * x + c] * 255u + a / 2) / a));
        }
    }

    // These start at TIFF's own defaults, one sample of one bit, and are replaced by the file's
    // tags in the constructor.
    uint16_t m_samples = 1;
    uint16_t m_bits = 1;
    uint16_t m_planar = PLANARCONFIG_CONTIG;
    uint16_t m_photometric = PHOTOMETRIC_MINISBLACK;
    int m_colours = 0;
    // True where the stored colours are already multiplied by the opacity; ReadBySample then
    // undoes that.
    bool m_associated = false;
    bool m_bySample = false;
};

} // namespace

TDecoderEntry TiffDecoderEntry() {
    TDecoderEntry entry;
    entry.name = "tiff";
    entry.headBytes = 4;
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    entry.sniff = [](std::span<const uint8_t> head) {
        if (head.size() < 4)
            return false;
        // "II" files store the low byte first, so 42 reads as 42, 0; "MM" files store it last, as
        // 0, 42.
        return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) &&
                head[3] == 0) ||
               (head[0] == 'M' && head[1] == 'M' && head[2] == 0 &&
                (head[3] == 42 || head[3] == 43));
    };
    // The constructor parses the tags at once, so a file that passes the sniff but has a broken
    // directory throws here.
    entry.load = [](std::vector<uint8_t> bytes, const TDecodeOptions& options) {
        return std::unique_ptr<IPicture>(std::make_unique<TTiffPicture>(std::move(bytes), options));
    };
    return entry;
}
