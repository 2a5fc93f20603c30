#include "batch/Jpeg.h"

#include "batch/Sampling.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace {

int g_screenDepth = 24;

// libjpeg is handed the input, and hands back the output, in blocks of this size.
constexpr std::size_t kBlockSize = 4096;

// The longest run of rows asked of jpeg_read_scanlines at once when decoding straight into the
// raster; libjpeg returns at most its rec_outbuf_height (at most 4) rows per call anyway.
constexpr int kRowsPerRead = 4;

const char* const kOutOfMemory = "Out of memory while expanding memory stream";

// The longest input file read: 1 GiB.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

// ---- Error manager -------------------------------------------------------------------------
//
// error_exit jumps back to the setjmp of the guarded function that called libjpeg; the guarded
// functions and the callbacks below hold no object with a destructor, so the jump skips nothing
// that C++ would have to unwind.

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool outOfMemory; // set by the destination manager when the output buffer could not grow
    // The warnings so far, the first one's code and text, and whether the data ended early.
    int warnings;
    int firstWarningCode;
    char firstWarning[JMSG_LENGTH_MAX];
    bool sawEof;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (level -1) are counted and the first one kept for the caller to report; libjpeg
// recovers on its own. Trace messages are dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->warnings++ == 0) {
        err->firstWarningCode = err->pub.msg_code;
        (*err->pub.format_message)(cinfo, err->firstWarning);
    }
    if (err->pub.msg_code == JWRN_JPEG_EOF)
        err->sawEof = true;
}
void OutputMessage(j_common_ptr) {}

void InitErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.outOfMemory = false;
    err.warnings = 0;
    err.firstWarningCode = 0;
    err.firstWarning[0] = '\0';
    err.sawEof = false;
}

// ---- Memory source -------------------------------------------------------------------------

struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
    std::size_t position;
    bool startOfFile;
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

MemorySource* SourceOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<MemorySource*>(cinfo->src);
}

void InitSource(j_decompress_ptr cinfo) {
    SourceOf(cinfo)->position = 0;
    SourceOf(cinfo)->startOfFile = true;
}

// As libjpeg's own file source does: past the end, warn and hand over an end-of-image marker,
// again each time; an input that never had a byte is an error.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    MemorySource* src = SourceOf(cinfo);
    if (src->position >= src->size) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kFakeEoi;
        src->pub.bytes_in_buffer = sizeof kFakeEoi;
    } else {
        const std::size_t count = std::min(kBlockSize, src->size - src->position);
        src->pub.next_input_byte = src->data + src->position;
        src->pub.bytes_in_buffer = count;
        src->position += count;
    }
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long byteCount) {
    if (byteCount <= 0)
        return;
    MemorySource* src = SourceOf(cinfo);
    auto remaining = static_cast<std::size_t>(byteCount);
    while (remaining > src->pub.bytes_in_buffer) {
        remaining -= src->pub.bytes_in_buffer;
        const bool pastEnd = src->position >= src->size;
        FillInputBuffer(cinfo);
        if (pastEnd)
            return; // the reader now sees the end-of-image marker
    }
    src->pub.next_input_byte += remaining;
    src->pub.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

// ---- Memory destination --------------------------------------------------------------------

struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
};

MemoryDestination* DestinationOf(j_compress_ptr cinfo) {
    return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

// Appends a block to the output and points libjpeg at it. A failed allocation must not unwind
// through libjpeg, so it is turned into a libjpeg error and reported once outside.
void AppendBlock(j_compress_ptr cinfo, std::size_t used) {
    MemoryDestination* dest = DestinationOf(cinfo);
    bool failed = false;
    try {
        dest->out->resize(used + kBlockSize);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->outOfMemory = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = kBlockSize;
}

void InitDestination(j_compress_ptr cinfo) {
    AppendBlock(cinfo, 0);
}

// Called only when the whole current block is full.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    AppendBlock(cinfo, DestinationOf(cinfo)->out->size());
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    MemoryDestination* dest = DestinationOf(cinfo);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer); // shrinking never throws
}

// ---- Decompression -------------------------------------------------------------------------

// A progressive file may repeat its scans without end, each one a pass over the whole picture,
// so that a few kilobytes keep the decoder busy for hours; real files have a few dozen at most.
constexpr int kMaxScans = 500;

// Called by libjpeg while it reads the scans; ends the decoding as a libjpeg error would.
void LimitScans(j_common_ptr common) {
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > kMaxScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

TJpegWarningKind WarningKind(const ErrorManager& err) {
    if (err.sawEof)
        return TJpegWarningKind::Truncated;
    switch (err.firstWarningCode) {
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return TJpegWarningKind::Corrupt;
    default:
        // The arithmetic decoder's and the ICC profile's codes depend on the build; their texts
        // say what they are.
        return std::string_view(err.firstWarning).starts_with("Corrupt JPEG data")
                   ? TJpegWarningKind::Corrupt
                   : TJpegWarningKind::Other;
    }
}

// How decoded samples become raster pixels.
enum class RowFormat {
    Rgb,          // libjpeg's RGB output, written straight into the raster
    Indexed,      // colormap indices (grayscale, or colour on a shallow screen)
    Cmyk,         // plain CMYK
    InvertedCmyk, // CMYK stored inverted, as Adobe applications write it
};

// The decompression object with its managers, and its only owner: the destructor alone destroys
// the libjpeg object, however the decoding ends (done, a libjpeg error, or an error outside
// libjpeg such as a raster that cannot be allocated).
class Decompressor {
public:
    explicit Decompressor(const std::vector<uint8_t>& bytes) {
        m_cinfo.err = &m_err.pub;
        InitErrorManager(m_err);
        m_src.pub.init_source = InitSource;
        m_src.pub.fill_input_buffer = FillInputBuffer;
        m_src.pub.skip_input_data = SkipInputData;
        m_src.pub.resync_to_restart = jpeg_resync_to_restart;
        m_src.pub.term_source = TermSource;
        m_src.pub.next_input_byte = nullptr;
        m_src.pub.bytes_in_buffer = 0;
        m_src.data = bytes.data();
        m_src.size = bytes.size();
        m_src.position = 0;
        m_src.startOfFile = true;
        m_progress.progress_monitor = LimitScans;
    }
    ~Decompressor() { jpeg_destroy_decompress(&m_cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct* Info() { return &m_cinfo; }
    MemorySource* Source() { return &m_src; }
    jpeg_progress_mgr* Progress() { return &m_progress; }

    // Turns the failure that a guarded step reported into the exception; the object is
    // destroyed as the exception leaves the decoding.
    [[noreturn]] void Fail() const { throw EJPEG(m_err.pub.msg_code); }

    std::optional<TJpegWarning> Warning() const {
        if (m_err.warnings == 0)
            return std::nullopt;
        return TJpegWarning{WarningKind(m_err), m_err.firstWarning, m_err.warnings};
    }

private:
    // Zeroed, so that destroying an object that was never created does nothing.
    jpeg_decompress_struct m_cinfo{};
    ErrorManager m_err{};
    MemorySource m_src{};
    jpeg_progress_mgr m_progress{};
};

// The guarded functions: each returns false when libjpeg failed, and does nothing else about it.

bool ReadHeaderGuarded(jpeg_decompress_struct* cinfo, MemorySource* src,
                       jpeg_progress_mgr* progress) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    jpeg_create_decompress(cinfo);
    cinfo->src = &src->pub;
    cinfo->progress = progress;
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// Continues on the object that ReadHeaderGuarded set up.
bool StartDecompressGuarded(jpeg_decompress_struct* cinfo, bool quantizeColour) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    // One component gives gray, three give RGB, four CMYK; anything else has no RGB meaning.
    if (cinfo->out_color_space != JCS_GRAYSCALE && cinfo->out_color_space != JCS_RGB &&
        cinfo->out_color_space != JCS_CMYK)
        ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    cinfo->dct_method = JDCT_FLOAT;
    // Scaling, upsampling, block smoothing and buffering stay as jpeg_read_header set them; so do
    // the dithering (Floyd-Steinberg) and the two-pass choice of the quantizer.
    if (cinfo->out_color_space == JCS_GRAYSCALE ||
        (cinfo->out_color_space == JCS_RGB && quantizeColour)) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = 236;
    }
    jpeg_start_decompress(cinfo);
    return true;
}

// Converts one CMYK sample; inverted samples hold 255 minus the ink.
void CmykToRgb(const JSAMPLE* in, uint8_t* out, bool inverted) {
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
        const unsigned v = (inverted ? in[c] : 255u - in[c]) * k + 128u;
        out[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8); // v / 255, rounded
    }
}

// How the decoder started by StartDecompressGuarded hands over its samples.
RowFormat FormatOf(const jpeg_decompress_struct* cinfo) {
    if (cinfo->quantize_colors)
        return RowFormat::Indexed;
    if (cinfo->out_color_space == JCS_CMYK)
        return cinfo->saw_Adobe_marker ? RowFormat::InvertedCmyk : RowFormat::Cmyk;
    return RowFormat::Rgb;
}

// One colormap entry; a single-component colormap gives gray: red = green = blue.
void IndexToRgb(const jpeg_decompress_struct* cinfo, int index, uint8_t* out) {
    const JSAMPARRAY map = cinfo->colormap;
    const int last = cinfo->out_color_components - 1;
    out[0] = map[0][index];
    out[1] = map[std::min(1, last)][index];
    out[2] = map[std::min(2, last)][index];
}

// One decoded sample (at in) as a raster pixel.
void SampleToRgb(const jpeg_decompress_struct* cinfo, RowFormat format, const JSAMPLE* in,
                 uint8_t* out) {
    switch (format) {
    case RowFormat::Rgb:
        std::memcpy(out, in, 3);
        break;
    case RowFormat::Indexed:
        IndexToRgb(cinfo, in[0], out);
        break;
    case RowFormat::Cmyk:
    case RowFormat::InvertedCmyk:
        CmykToRgb(in, out, format == RowFormat::InvertedCmyk);
        break;
    }
}

bool ReadRowsGuarded(jpeg_decompress_struct* cinfo, TBitmap* raster, RowFormat format) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    const JDIMENSION width = cinfo->output_width;
    if (format == RowFormat::Rgb) {
        while (cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW rows[kRowsPerRead];
            const JDIMENSION first = cinfo->output_scanline;
            const JDIMENSION count =
                std::min<JDIMENSION>(kRowsPerRead, cinfo->output_height - first);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = raster->ScanLine(static_cast<int32_t>(first + i));
            jpeg_read_scanlines(cinfo, rows, count);
        }
    } else {
        JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
            width * static_cast<JDIMENSION>(cinfo->output_components), 1);
        while (cinfo->output_scanline < cinfo->output_height) {
            uint8_t* out = raster->ScanLine(static_cast<int32_t>(cinfo->output_scanline));
            jpeg_read_scanlines(cinfo, buffer, 1);
            const JSAMPLE* in = buffer[0];
            const auto step = static_cast<std::size_t>(cinfo->output_components);
            for (JDIMENSION x = 0; x < width; ++x, in += step, out += 3)
                SampleToRgb(cinfo, format, in, out);
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// What a sampled decoding takes of the picture: for each target row its source row (never
// decreasing), for each target column the offset of its sample in a decoded row.
struct SamplingPlan {
    const JDIMENSION* rowOf;
    const std::size_t* sampleAt;
    int32_t w;
    int32_t h;
    // Rows no target row takes may be skipped rather than decoded (not for quantized output).
    bool maySkip;
};

// Brings the decoder to source row `to`, the next one read: rows before it are skipped where
// allowed, from a row that is a multiple of the largest vertical sampling factor on (skipping
// from elsewhere gives other rows when the upsampler needs no context), else read and dropped.
void AdvanceTo(jpeg_decompress_struct* cinfo, JSAMPARRAY buffer, JDIMENSION to, bool maySkip) {
    if (maySkip) {
        const auto align = static_cast<JDIMENSION>(std::max(1, cinfo->max_v_samp_factor));
        while (cinfo->output_scanline < to && cinfo->output_scanline % align != 0)
            jpeg_read_scanlines(cinfo, buffer, 1);
        if (cinfo->output_scanline < to)
            jpeg_skip_scanlines(cinfo, to - cinfo->output_scanline);
    }
    while (cinfo->output_scanline < to)
        jpeg_read_scanlines(cinfo, buffer, 1);
}

bool ReadSampledGuarded(jpeg_decompress_struct* cinfo, TBitmap* target, RowFormat format,
                        const SamplingPlan* plan) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
        cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components), 1);
    for (int32_t y = 0; y < plan->h;) {
        const JDIMENSION row = plan->rowOf[y];
        AdvanceTo(cinfo, buffer, row, plan->maySkip);
        jpeg_read_scanlines(cinfo, buffer, 1);
        uint8_t* out = target->ScanLine(y);
        for (int32_t x = 0; x < plan->w; ++x)
            SampleToRgb(cinfo, format, buffer[0] + plan->sampleAt[x], out + 3 * std::size_t(x));
        // Target rows that take the same source row (a picture made larger).
        for (++y; y < plan->h && plan->rowOf[y] == row; ++y)
            std::memcpy(target->ScanLine(y), out, target->Stride());
    }
    // The rest of the picture up to its last row, which is read: libjpeg takes a skip that
    // reaches the last row for the end of the image and never reads the data that is left, so
    // a warning or an error there would go unreported.
    if (cinfo->output_scanline < cinfo->output_height) {
        AdvanceTo(cinfo, buffer, cinfo->output_height - 1, plan->maySkip);
        jpeg_read_scanlines(cinfo, buffer, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// ---- Compression ---------------------------------------------------------------------------

// The compression object with its managers, and its only owner, as Decompressor is.
class Compressor {
public:
    explicit Compressor(std::vector<uint8_t>& out) {
        m_cinfo.err = &m_err.pub;
        InitErrorManager(m_err);
        m_dest.pub.init_destination = InitDestination;
        m_dest.pub.empty_output_buffer = EmptyOutputBuffer;
        m_dest.pub.term_destination = TermDestination;
        m_dest.out = &out;
    }
    ~Compressor() { jpeg_destroy_compress(&m_cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct* Info() { return &m_cinfo; }
    MemoryDestination* Destination() { return &m_dest; }

    [[noreturn]] void Fail() const {
        if (m_err.outOfMemory)
            throw EStreamError(kOutOfMemory);
        throw EJPEG(m_err.pub.msg_code);
    }

private:
    jpeg_compress_struct m_cinfo{};
    ErrorManager m_err{};
    MemoryDestination m_dest{};
};

bool CompressGuarded(jpeg_compress_struct* cinfo, MemoryDestination* dest, const TBitmap* raster,
                     int quality, bool progressive) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(raster->Width());
    cinfo->image_height = static_cast<JDIMENSION>(raster->Height());
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    cinfo->dct_method = JDCT_FLOAT;
    jpeg_set_quality(cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row =
            const_cast<JSAMPROW>(raster->ScanLine(static_cast<int32_t>(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// ---- Files ---------------------------------------------------------------------------------

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        const int error = errno;
        throw EFOpenError(ExpandFileName(fileName), OsErrorMessage(error));
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        const int error = errno;
        throw EFOpenError(ExpandFileName(fileName), OsErrorMessage(error));
    }
    // A device or FIFO has no length to read and may never end (/dev/zero).
    if (!S_ISREG(info.st_mode))
        throw EFOpenError(ExpandFileName(fileName),
                          OsErrorMessage(S_ISDIR(info.st_mode) ? EISDIR : ENOTSUP));

    // The whole file is held in memory, and where the system overcommits memory a buffer for a
    // file of many gigabytes (a video named .jpg, a sparse file) is granted and then filled. No
    // picture within the raster limit needs this much.
    if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes)
        throw EStreamError(kOutOfMemory);
    std::vector<uint8_t> bytes;
    try {
        // The length at open is the length read, even if the file grows meanwhile.
        bytes.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::exception&) {
        throw EStreamError(kOutOfMemory);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EReadError();
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        const int error = errno;
        throw EFCreateError(path, OsErrorMessage(error));
    }
    const bool written = OverwriteInPlace(file.Get(), bytes.data(), bytes.size());
    if (!written && ::ftruncate(file.Get(), 0) != 0) {
        // The write error below is what the user needs to know.
    }
    if (!file.Close() || !written)
        throw EWriteError();
}

} // namespace

int SetScreenDepth(int bitsPerPixel) {
    return std::exchange(g_screenDepth, bitsPerPixel);
}

int ScreenDepth() {
    return g_screenDepth;
}

TJPEGImage LoadJpegFromBytes(std::vector<uint8_t> bytes) {
    TJPEGImage image;
    image.m_bytes = std::move(bytes);
    if (image.m_bytes.empty())
        return image;
    Decompressor decoder(image.m_bytes);
    jpeg_decompress_struct* cinfo = decoder.Info();
    if (!ReadHeaderGuarded(cinfo, decoder.Source(), decoder.Progress()))
        decoder.Fail();
    image.m_width = static_cast<int32_t>(cinfo->image_width);
    image.m_height = static_cast<int32_t>(cinfo->image_height);
    image.m_multiScan = jpeg_has_multiple_scans(cinfo) != FALSE;
    return image;
}

TJPEGImage LoadJpeg(const std::string& fileName) {
    return LoadJpegFromBytes(ReadWholeFile(fileName));
}

const TBitmap& DecodeJpeg(TJPEGImage& image) {
    if (image.m_raster)
        return *image.m_raster;
    Decompressor decoder(image.m_bytes);
    jpeg_decompress_struct* cinfo = decoder.Info();
    if (!ReadHeaderGuarded(cinfo, decoder.Source(), decoder.Progress()))
        decoder.Fail();
    // The raster before libjpeg's own buffers (for a multi-scan file, every coefficient of the
    // picture): a picture too large for memory is refused before anything big is allocated.
    // Rows are decoded straight into it, so it needs no fill; libjpeg never scales, so the
    // output size is the frame's.
    TBitmap raster = TBitmap::Uninitialized(static_cast<int32_t>(cinfo->image_width),
                                            static_cast<int32_t>(cinfo->image_height));
    if (!StartDecompressGuarded(cinfo, ScreenDepth() <= 8))
        decoder.Fail();

    const RowFormat format = FormatOf(cinfo);

    if (!ReadRowsGuarded(cinfo, &raster, format))
        decoder.Fail();
    image.m_warning = decoder.Warning();
    image.m_raster = std::move(raster);
    return *image.m_raster;
}

TBitmap DecodeSampled(TJPEGImage& image, int32_t w, int32_t h) {
    Decompressor decoder(image.m_bytes);
    jpeg_decompress_struct* cinfo = decoder.Info();
    if (!ReadHeaderGuarded(cinfo, decoder.Source(), decoder.Progress()))
        decoder.Fail();
    const auto W = static_cast<int32_t>(cinfo->image_width);
    const auto H = static_cast<int32_t>(cinfo->image_height);
    // Refused as a full decoding refuses it, before libjpeg's own buffers.
    TBitmap::RequireWithinLimit(W, H);
    // Every pixel is written below; a target with a zero side has only its sides.
    TBitmap target = TBitmap::Uninitialized(w, h);
    if (!StartDecompressGuarded(cinfo, ScreenDepth() <= 8))
        decoder.Fail();

    const RowFormat format = FormatOf(cinfo);

    const bool hasPixels = target.HasPixels();
    std::vector<JDIMENSION> rowOf(hasPixels ? static_cast<std::size_t>(h) : 0);
    std::vector<std::size_t> sampleAt(hasPixels ? static_cast<std::size_t>(w) : 0);
    for (std::size_t y = 0; y < rowOf.size(); ++y)
        rowOf[y] = static_cast<JDIMENSION>(SampledLine(static_cast<int64_t>(y), H, h));
    const auto components = static_cast<std::size_t>(cinfo->output_components);
    for (std::size_t x = 0; x < sampleAt.size(); ++x)
        sampleAt[x] =
            components * static_cast<std::size_t>(SampledLine(static_cast<int64_t>(x), W, w));
    // A target without pixels still has every row decoded, as drawing the picture would.
    const SamplingPlan plan{rowOf.data(), sampleAt.data(), hasPixels ? w : 0, hasPixels ? h : 0,
                            hasPixels && format != RowFormat::Indexed};
    if (!ReadSampledGuarded(cinfo, &target, format, &plan))
        decoder.Fail();
    image.m_warning = decoder.Warning();
    return target;
}

std::vector<uint8_t> EncodeJpeg(const TBitmap& raster, uint8_t quality, bool progressive) {
    std::vector<uint8_t> out;
    if (raster.Width() <= 0 || raster.Height() <= 0)
        return out;
    Compressor encoder(out);
    if (!CompressGuarded(encoder.Info(), encoder.Destination(), &raster, quality, progressive))
        encoder.Fail();
    return out;
}

namespace {

// SaveJpeg's steps, with the encoding (a function returning the file's bytes) done once the
// name was found to take a file: a name that cannot be written is refused before the work.
template <class Encode> void SaveEncoded(const std::string& fileName, Encode encode) {
    const std::string path = ExpandFileName(fileName);
    const auto cannotCreate = [&path](int error) {
        throw EFCreateError(path, OsErrorMessage(error));
    };
    // The name must take the picture as opening it for writing would: a read-only file, a link
    // (O_NOFOLLOW: a planted one cannot send the picture elsewhere), a folder or a FIFO
    // (O_NONBLOCK: it fails at once instead of waiting for a reader) is refused with what that
    // open says. Nothing is truncated: an earlier result stays until its successor is whole.
    struct stat earlier {};
    bool replacing = false;
    {
        const FileDescriptor probe(
            ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (probe)
            replacing = ::fstat(probe.Get(), &earlier) == 0 && S_ISREG(earlier.st_mode);
        else if (errno != ENOENT)
            cannotCreate(errno);
    }
    TTempFile file(DirName(path), BaseName(path));
    if (!file) {
        const int error = errno;
        // A folder that takes no new file but holds a writable earlier result: that result is
        // written in place, the one way left, emptied again if the write fails.
        if (replacing && (error == EACCES || error == EPERM)) {
            WriteInPlace(path, encode());
            return;
        }
        cannotCreate(error);
    }

    const std::vector<uint8_t>& bytes = encode();
    if (!write_faults::PassStage(write_faults::WriteStage::WritingTemp) ||
        !WriteAll(file.Get(), bytes.data(), bytes.size()))
        throw EWriteError();
    if (replacing)
        (void)::fchmod(file.Get(), earlier.st_mode & 07777);
    // Synced before the rename, so that after a crash the name holds the earlier result or this
    // one whole, never a file whose blocks were not written yet.
    if (!file.SyncAndClose())
        throw EWriteError();
    if (!file.Commit(path))
        cannotCreate(errno);
}

} // namespace

void SaveJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
              const std::string& fileName) {
    SaveEncoded(fileName, [&] { return EncodeJpeg(raster, quality, progressive); });
}

void SaveJpegFile(const std::vector<uint8_t>& bytes, const std::string& fileName) {
    SaveEncoded(fileName, [&]() -> const std::vector<uint8_t>& { return bytes; });
}
