#include "batch/Jpeg.h"

#include "batch/Exif.h"
#include "batch/JpegLib.h"
#include "batch/Sampling.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace jpeg_glue;

namespace {

// The longest run of rows asked of jpeg_read_scanlines at once when decoding straight into the
// raster; libjpeg returns at most its rec_outbuf_height (at most 4) rows per call anyway.
constexpr int kRowsPerRead = 4;

// How decoded samples become raster pixels.
enum class RowFormat {
    Rgb,          // libjpeg's RGB output, written straight into the raster
    Indexed,      // colormap indices (grayscale, or colour on a shallow screen)
    Cmyk,         // plain CMYK
    InvertedCmyk, // CMYK stored inverted, as Adobe applications write it
};

// A side of the picture as libjpeg's DCT scaling by eighths / 8 makes it: rounded up.
int32_t ScaledSide(int32_t side, int eighths) {
    return static_cast<int32_t>((int64_t{side} * eighths + 7) / 8);
}

// The fewest eighths whose scaling of a W x H frame holds w x h; 8 (no scaling) where none does.
int EighthsFor(int32_t W, int32_t H, int32_t w, int32_t h) {
    for (int eighths = 1; eighths < 8; ++eighths)
        if (ScaledSide(W, eighths) >= w && ScaledSide(H, eighths) >= h)
            return eighths;
    return 8;
}

// The fewest eighths of libjpeg-turbo's vectorised scalings (1, 2, 4, 8) that hold w x h.
int FastEighthsFor(int32_t W, int32_t H, int32_t w, int32_t h) {
    for (int eighths = 1; eighths < 8; eighths *= 2)
        if (ScaledSide(W, eighths) >= w && ScaledSide(H, eighths) >= h)
            return eighths;
    return 8;
}

// The guarded functions: each returns false when libjpeg failed, and does nothing else about it.

bool ReadHeaderGuarded(jpeg_decompress_struct* cinfo, MemorySource* src,
                       jpeg_progress_mgr* progress, bool saveIcc = false) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    jpeg_create_decompress(cinfo);
    cinfo->src = &src->pub;
    cinfo->progress = progress;
    if (saveIcc)
        jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// The profile of the APP2 chunks that ReadHeaderGuarded saved, in memory that libjpeg
// allocated with malloc (null for none, or for chunks that do not make a whole profile).
bool ReadIccGuarded(jpeg_decompress_struct* cinfo, JOCTET** data, unsigned* length) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    if (!jpeg_read_icc_profile(cinfo, data, length))
        *data = nullptr;
    return true;
}

// The CMYK samples libjpeg gives (inverted where an Adobe marker says so) as ink, the
// conversion's input.
void CmykAsInk(const JSAMPLE* in, uint8_t* ink, bool inverted) {
    for (int c = 0; c < 4; ++c)
        ink[c] = inverted ? static_cast<uint8_t>(255 - in[c]) : in[c];
}

// Continues on the object that ReadHeaderGuarded set up.
bool StartDecompressGuarded(jpeg_decompress_struct* cinfo, bool quantizeColour,
                            int scaleEighths = 8, bool integerDct = false) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    // One component gives gray, three give RGB, four CMYK; anything else has no RGB meaning.
    if (cinfo->out_color_space != JCS_GRAYSCALE && cinfo->out_color_space != JCS_RGB &&
        cinfo->out_color_space != JCS_CMYK)
        ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
    cinfo->dct_method = integerDct ? JDCT_ISLOW : JDCT_FLOAT;
    // The DCT scaling of a picture's scale hint; without one, scaling, upsampling, block smoothing
    // and buffering stay as jpeg_read_header set them, and so do the dithering (Floyd-Steinberg)
    // and the two-pass choice of the quantizer.
    if (scaleEighths != 8) {
        cinfo->scale_num = static_cast<unsigned>(scaleEighths);
        cinfo->scale_denom = 8;
    }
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

bool ReadRowsGuarded(jpeg_decompress_struct* cinfo, TBitmap* raster, RowFormat format,
                     const TCmykConversion* cmyk) {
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
        const bool inverted = format == RowFormat::InvertedCmyk;
        while (cinfo->output_scanline < cinfo->output_height) {
            uint8_t* out = raster->ScanLine(static_cast<int32_t>(cinfo->output_scanline));
            jpeg_read_scanlines(cinfo, buffer, 1);
            const JSAMPLE* in = buffer[0];
            const auto step = static_cast<std::size_t>(cinfo->output_components);
            if (cmyk) {
                // The ink of the row in place (four bytes a sample, as decoded), converted at once.
                for (JDIMENSION x = 0; x < width; ++x)
                    CmykAsInk(in + 4 * std::size_t{x}, buffer[0] + 4 * std::size_t{x}, inverted);
                (*cmyk)(buffer[0], out, width);
                continue;
            }
            for (JDIMENSION x = 0; x < width; ++x, in += step, out += 3)
                SampleToRgb(cinfo, format, in, out);
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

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

// The rows of the decoding to sink, as ReadRowsGuarded writes them into a raster.
bool ReadRowsToSinkGuarded(jpeg_decompress_struct* cinfo, IRowSink* sink, RowFormat format,
                           const TCmykConversion* cmyk) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    const JDIMENSION width = cinfo->output_width;
    const auto step = static_cast<std::size_t>(cinfo->output_components);
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                    JPOOL_IMAGE, width * step, kRowsPerRead);
    JSAMPARRAY rgb = format == RowFormat::Rgb
                         ? buffer
                         : (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                       JPOOL_IMAGE, width * 3, 1);
    const bool inverted = format == RowFormat::InvertedCmyk;
    // Rows the sink does not take are skipped as a sampled decoding skips them; the last row is
    // always read, so that a warning or an error in the data left is reported.
    const bool maySkip = format != RowFormat::Indexed;
    while (cinfo->output_scanline < cinfo->output_height) {
        const auto wanted = static_cast<JDIMENSION>(
            std::clamp<int64_t>(sink->NextWanted(static_cast<int32_t>(cinfo->output_scanline)),
                                cinfo->output_scanline, cinfo->output_height - 1));
        if (wanted > cinfo->output_scanline)
            AdvanceTo(cinfo, buffer, wanted, maySkip);
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION read = jpeg_read_scanlines(
            cinfo, buffer, std::min<JDIMENSION>(kRowsPerRead, cinfo->output_height - first));
        for (JDIMENSION i = 0; i < read; ++i) {
            JSAMPLE* in = buffer[i];
            if (format == RowFormat::Rgb) {
                sink->Row(static_cast<int32_t>(first + i), in);
                continue;
            }
            uint8_t* out = rgb[0];
            if (cmyk) {
                for (JDIMENSION x = 0; x < width; ++x)
                    CmykAsInk(in + 4 * std::size_t{x}, in + 4 * std::size_t{x}, inverted);
                (*cmyk)(in, out, width);
            } else {
                for (JDIMENSION x = 0; x < width; ++x)
                    SampleToRgb(cinfo, format, in + step * x, out + 3 * std::size_t{x});
            }
            sink->Row(static_cast<int32_t>(first + i), out);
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
    // The picture's own conversion of CMYK samples; null for the decoder's.
    const TCmykConversion* cmyk;
};

bool ReadSampledGuarded(jpeg_decompress_struct* cinfo, TBitmap* target, RowFormat format,
                        const SamplingPlan* plan) {
    if (setjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump))
        return false;
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
        cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components), 1);
    // The sampled ink of a target row, for the picture's own CMYK conversion.
    JSAMPARRAY ink =
        plan->cmyk && plan->w > 0
            ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                          4 * static_cast<JDIMENSION>(plan->w), 1)
            : nullptr;
    const bool inverted = format == RowFormat::InvertedCmyk;
    for (int32_t y = 0; y < plan->h;) {
        const JDIMENSION row = plan->rowOf[y];
        AdvanceTo(cinfo, buffer, row, plan->maySkip);
        jpeg_read_scanlines(cinfo, buffer, 1);
        uint8_t* out = target->ScanLine(y);
        if (ink) {
            for (int32_t x = 0; x < plan->w; ++x)
                CmykAsInk(buffer[0] + plan->sampleAt[x], ink[0] + 4 * std::size_t(x), inverted);
            (*plan->cmyk)(ink[0], out, static_cast<std::size_t>(plan->w));
        } else {
            for (int32_t x = 0; x < plan->w; ++x)
                SampleToRgb(cinfo, format, buffer[0] + plan->sampleAt[x], out + 3 * std::size_t(x));
        }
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

// The 8 x 8 blocks of every component of the frame whose header cinfo has read.
uint64_t FrameBlocks(const jpeg_decompress_struct* cinfo) {
    uint64_t blocks = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci)
        blocks +=
            uint64_t{cinfo->comp_info[ci].width_in_blocks} * cinfo->comp_info[ci].height_in_blocks;
    return blocks;
}

// Reads the header again for a decoding and applies the limits that the frame decides: a frame
// above the options' pixel limit is refused as a raster too large for memory is, and the work
// limit is folded into the scan limit (scan n may be read while n times the frame's blocks stay
// within it).
void ReadHeaderWithinLimits(Decompressor& decoder, const TDecodeOptions& options) {
    jpeg_decompress_struct* cinfo = decoder.Info();
    if (!ReadHeaderGuarded(cinfo, decoder.Source(), decoder.Progress()))
        decoder.Fail();
    if (int64_t{cinfo->image_width} * cinfo->image_height > options.maxPixels)
        throw EOutOfResources();
    const uint64_t blocks = std::max<uint64_t>(FrameBlocks(cinfo), 1);
    decoder.LowerScanLimit(static_cast<int>(std::min<uint64_t>(
        static_cast<uint64_t>(options.maxScans),
        static_cast<uint64_t>(std::max<int64_t>(options.maxScanBlocks, 0)) / blocks)));
}

} // namespace

TJPEGImage LoadJpegFromBytes(std::vector<uint8_t> bytes, const TDecodeOptions& options) {
    TJPEGImage image;
    image.m_bytes = std::move(bytes);
    image.m_options = options;
    if (image.m_bytes.empty())
        return image;
    Decompressor decoder(image.m_bytes, image.m_options.maxScans);
    jpeg_decompress_struct* cinfo = decoder.Info();
    const bool saveIcc = image.m_options.readIccProfile;
    if (!ReadHeaderGuarded(cinfo, decoder.Source(), decoder.Progress(), saveIcc))
        decoder.Fail();
    if (saveIcc) {
        JOCTET* icc = nullptr;
        unsigned iccLength = 0;
        if (!ReadIccGuarded(cinfo, &icc, &iccLength))
            decoder.Fail();
        if (icc) {
            try {
                image.m_iccProfile.assign(icc, icc + iccLength);
            } catch (...) {
                std::free(icc);
                throw;
            }
            std::free(icc);
        }
    }
    image.m_components = cinfo->num_components;
    image.m_width = static_cast<int32_t>(cinfo->image_width);
    image.m_height = static_cast<int32_t>(cinfo->image_height);
    image.m_multiScan = jpeg_has_multiple_scans(cinfo) != FALSE;
    image.m_decodingBytes =
        image.m_multiScan ? FrameBlocks(cinfo) * sizeof(JBLOCK)
                          : uint64_t{cinfo->image_width} * 48 * uint64_t(cinfo->num_components);
    return image;
}

TJPEGImage LoadJpeg(const std::string& fileName, const TDecodeOptions& options) {
    // A file that does not begin with SOI is refused before a buffer of its length exists, with
    // libjpeg's own error (libjpeg reads exactly two bytes to decide).
    return LoadJpegFromBytes(ReadPictureFile(fileName, options.maxFileBytes, kJpegHeadBytes,
                                             IsJpegHead, [] { throw EJPEG(JERR_NO_SOI); }),
                             options);
}

const TBitmap& DecodeJpeg(TJPEGImage& image) {
    if (image.m_raster)
        return *image.m_raster;
    Decompressor decoder(image.m_bytes, image.m_options.maxScans);
    jpeg_decompress_struct* cinfo = decoder.Info();
    ReadHeaderWithinLimits(decoder, image.m_options);
    // The raster before libjpeg's own buffers (for a multi-scan file, every coefficient of the
    // picture): a picture too large for memory is refused before anything big is allocated.
    // Rows are decoded straight into it, so it needs no fill; its size is the frame's, or the
    // DCT-scaled one of the scale hint.
    const int eighths = image.m_scaleEighths;
    TBitmap raster =
        TBitmap::Uninitialized(ScaledSide(static_cast<int32_t>(cinfo->image_width), eighths),
                               ScaledSide(static_cast<int32_t>(cinfo->image_height), eighths));
    if (!StartDecompressGuarded(cinfo, image.m_options.screenDepth <= 8, eighths))
        decoder.Fail();
    // libjpeg rounds a scaled side up as ScaledSide does; a build that rounded otherwise would
    // still be given a raster of its own size.
    if (static_cast<int32_t>(cinfo->output_width) != raster.Width() ||
        static_cast<int32_t>(cinfo->output_height) != raster.Height())
        raster = TBitmap::Uninitialized(static_cast<int32_t>(cinfo->output_width),
                                        static_cast<int32_t>(cinfo->output_height));

    const RowFormat format = FormatOf(cinfo);

    const TCmykConversion* cmyk =
        image.m_cmykConversion && cinfo->out_color_space == JCS_CMYK && !cinfo->quantize_colors
            ? &image.m_cmykConversion
            : nullptr;
    if (!ReadRowsGuarded(cinfo, &raster, format, cmyk))
        decoder.Fail();
    image.m_warning = decoder.Warning();
    image.m_raster = std::move(raster);
    return *image.m_raster;
}

TBitmap DecodeSampled(TJPEGImage& image, int32_t w, int32_t h) {
    Decompressor decoder(image.m_bytes, image.m_options.maxScans);
    jpeg_decompress_struct* cinfo = decoder.Info();
    ReadHeaderWithinLimits(decoder, image.m_options);
    const auto W = static_cast<int32_t>(cinfo->image_width);
    const auto H = static_cast<int32_t>(cinfo->image_height);
    // Refused as a full decoding refuses it, before libjpeg's own buffers.
    TBitmap::RequireWithinLimit(W, H);
    // Every pixel is written below; a target with a zero side has only its sides.
    TBitmap target = TBitmap::Uninitialized(w, h);
    if (!StartDecompressGuarded(cinfo, image.m_options.screenDepth <= 8))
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
    const bool ownCmyk =
        image.m_cmykConversion && (format == RowFormat::Cmyk || format == RowFormat::InvertedCmyk);
    const SamplingPlan plan{rowOf.data(),
                            sampleAt.data(),
                            hasPixels ? w : 0,
                            hasPixels ? h : 0,
                            hasPixels && format != RowFormat::Indexed,
                            ownCmyk ? &image.m_cmykConversion : nullptr};
    if (!ReadSampledGuarded(cinfo, &target, format, &plan))
        decoder.Fail();
    image.m_warning = decoder.Warning();
    return target;
}

void DecodeJpegRows(TJPEGImage& image, IRowSink& sink, bool fastDct) {
    if (image.m_raster) {
        FeedRows(*image.m_raster, sink);
        return;
    }
    Decompressor decoder(image.m_bytes, image.m_options.maxScans);
    jpeg_decompress_struct* cinfo = decoder.Info();
    ReadHeaderWithinLimits(decoder, image.m_options);
    const int eighths = image.m_scaleEighths;
    // Refused as the raster of a full decoding would be, before libjpeg's own buffers.
    TBitmap::RequireWithinLimit(ScaledSide(static_cast<int32_t>(cinfo->image_width), eighths),
                                ScaledSide(static_cast<int32_t>(cinfo->image_height), eighths));
    if (!StartDecompressGuarded(cinfo, image.m_options.screenDepth <= 8, eighths, fastDct))
        decoder.Fail();
    const RowFormat format = FormatOf(cinfo);
    const TCmykConversion* cmyk =
        image.m_cmykConversion && cinfo->out_color_space == JCS_CMYK && !cinfo->quantize_colors
            ? &image.m_cmykConversion
            : nullptr;
    sink.Begin(static_cast<int32_t>(cinfo->output_width),
               static_cast<int32_t>(cinfo->output_height));
    if (!ReadRowsToSinkGuarded(cinfo, &sink, format, cmyk))
        decoder.Fail();
    image.m_warning = decoder.Warning();
}

bool IsJpegHead(std::span<const uint8_t> head) {
    return head.size() == kJpegHeadBytes && head[0] == 0xFF && head[1] == 0xD8;
}

int TJPEGImage::Orientation() const {
    return ExifOrientation(m_bytes);
}

namespace {

// The segments of a JPEG before its first scan, each given to segment(at, length) by where its
// marker begins and its length with the marker; false where they do not walk to a scan.
bool WalkHeader(std::span<const uint8_t> jpeg,
                const std::function<void(std::size_t, std::size_t)>& segment) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF)
            return false;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return true;
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || length > jpeg.size() - at - 2)
            return false;
        // The profile's chunks are left out: exiv2 refuses the whole header for a damaged
        // profile, which is the codec's concern, not the metadata's.
        if (marker != 0xE2)
            segment(at, 2 + length);
        at += 2 + length;
    }
    return false;
}

} // namespace

std::vector<uint8_t> TJPEGImage::MetadataSource() const {
    // exiv2 reads the segments up to the first scan and an end marker; the whole picture where
    // its segments do not walk.
    const std::span<const uint8_t> jpeg = m_bytes;
    std::vector<uint8_t> header = {0xFF, 0xD8};
    if (!WalkHeader(jpeg, [&](std::size_t at, std::size_t length) {
            header.insert(header.end(), jpeg.begin() + std::ptrdiff_t(at),
                          jpeg.begin() + std::ptrdiff_t(at + length));
        }))
        return std::vector<uint8_t>(jpeg.begin(), jpeg.end());
    header.insert(header.end(), {0xFF, 0xDA, 0xFF, 0xD9});
    return header;
}

uint64_t TJPEGImage::MetadataBytes() const {
    uint64_t bytes = 6;
    if (!WalkHeader(m_bytes, [&](std::size_t, std::size_t length) { bytes += length; }))
        return m_bytes.size();
    return bytes;
}

TScaledSize TJPEGImage::DecodedSizeFor(int32_t w, int32_t h) const {
    const int eighths = EighthsFor(m_width, m_height, w, h);
    return {ScaledSide(m_width, eighths), ScaledSide(m_height, eighths)};
}

TScaledSize TJPEGImage::FastDecodedSizeFor(int32_t w, int32_t h) const {
    const int eighths = FastEighthsFor(m_width, m_height, w, h);
    return {ScaledSide(m_width, eighths), ScaledSide(m_height, eighths)};
}

void TJPEGImage::ScaleHint(int32_t w, int32_t h) {
    m_scaleEighths = EighthsFor(m_width, m_height, w, h);
}

const TBitmap& TJPEGImage::Decode() {
    return DecodeJpeg(*this);
}

TBitmap TJPEGImage::DecodeSampled(int32_t w, int32_t h) {
    return ::DecodeSampled(*this, w, h);
}

void TJPEGImage::DecodeRows(IRowSink& sink, bool fastDct) {
    DecodeJpegRows(*this, sink, fastDct);
}
