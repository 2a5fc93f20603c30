#pragma once
// The JPEG codec on libjpeg (API version 62): load a file and read its header, decode it at full
// size or sampled to a target size, encode a raster into bytes or a file. Decoding is in
// JpegDecode.cpp, encoding in JpegEncode.cpp, the libjpeg glue they share in JpegLib.cpp.

#include "platform/Bitmap.h"
#include "platform/ReplaceFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What libjpeg warned of while decoding a picture: damaged or truncated data that it decoded
// past, filling in what was missing.
enum class TJpegWarningKind {
    Truncated, // the data ended before the picture did; the rest is filled in
    Corrupt,   // damaged data decoded past
    Other,     // anything else libjpeg warns of (an unknown JFIF version, say)
};

struct TJpegWarning {
    // Truncated where any warning was the data's early end, else the first one's kind.
    TJpegWarningKind kind = TJpegWarningKind::Other;
    // libjpeg's text of the first warning, and how many there were.
    std::string text;
    int count = 0;
};

// How a picture is decoded, and the limits that stop a hostile file: each picture is loaded with
// its own, as libjpeg takes its limits per decoder, so that threads decoding at once share
// nothing and tests can show a limit with a small file.
struct TDecodeOptions {
    // Bits per pixel times planes of the screen the pictures are shown on: at 8 or fewer,
    // colour pictures are decoded to 236 colours.
    int screenDepth = 24;
    // The longest file read (1 GiB): where the system overcommits memory, a buffer for a file of
    // many gigabytes (a video named .jpg, a sparse file) is granted and then filled.
    uint64_t maxFileBytes = uint64_t{1} << 30;
    // A progressive file may repeat its scans without end, each one a pass over the whole
    // picture, so that a few kilobytes keep the decoder busy for hours; real files have a few
    // dozen at most.
    int maxScans = 500;
    // The work of a multi-scan file, as scans times the 8 x 8 blocks of the frame (of every
    // component; a scan passes over them all at most): few scans over a large frame cost as much
    // as many over a small one. 2^27 lets the largest frame decode libjpeg's 10 scans; real files
    // stay far below it (docs/limits.md).
    int64_t maxScanBlocks = int64_t{1} << 27;
    // The largest frame decoded, in pixels; above it the picture is refused as a raster too
    // large for memory is (EOutOfResources).
    int64_t maxPixels = TBitmap::kMaxPixels;
    // Keep the embedded ICC profile (its APP2 chunks, saved while the header is read): off, so
    // that a run that does not use it saves no marker.
    bool readIccProfile = false;
};

// Turns count CMYK samples (ink: 0 none, 255 full; four bytes each) into RGB pixels (three
// bytes each); set on a picture, it replaces the decoder's own CMYK conversion. Must not throw:
// it is called from inside libjpeg's decoding.
using TCmykConversion = std::function<void(const uint8_t* cmyk, uint8_t* rgb, std::size_t count)>;

class TJPEGImage {
public:
    TJPEGImage() = default;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;
    TJPEGImage(TJPEGImage&&) noexcept = default;
    TJPEGImage& operator=(TJPEGImage&&) noexcept = default;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    bool MultiScan() const { return m_multiScan; }
    // What decoding the picture holds at most besides the file's bytes and the target: for a
    // multi-scan file libjpeg's buffer of every coefficient (128 bytes a block of each
    // component), otherwise a few decoded rows.
    uint64_t DecodingBytes() const { return m_decodingBytes; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    bool Decoded() const { return m_raster.has_value(); }
    // Set by the decoding; nothing for a picture decoded without a warning.
    const std::optional<TJpegWarning>& Warning() const { return m_warning; }
    // The embedded ICC profile, whole; empty where there is none or it was not asked for
    // (TDecodeOptions::readIccProfile).
    const std::vector<uint8_t>& IccProfile() const { return m_iccProfile; }
    // Components of the frame: 1 gray, 3 YCbCr or RGB, 4 CMYK or YCCK.
    int Components() const { return m_components; }
    // Used by the later decodings of a four-component picture; empty for the decoder's own.
    void SetCmykConversion(TCmykConversion conversion) { m_cmykConversion = std::move(conversion); }

private:
    friend TJPEGImage LoadJpeg(const std::string& fileName, const TDecodeOptions& options);
    friend TJPEGImage LoadJpegFromBytes(std::vector<uint8_t> bytes, const TDecodeOptions& options);
    friend const TBitmap& DecodeJpeg(TJPEGImage& image);
    friend TBitmap DecodeSampled(TJPEGImage& image, int32_t w, int32_t h);

    std::vector<uint8_t> m_bytes;
    TDecodeOptions m_options;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_multiScan = false;
    uint64_t m_decodingBytes = 0;
    std::optional<TBitmap> m_raster;
    std::optional<TJpegWarning> m_warning;
    std::vector<uint8_t> m_iccProfile;
    int m_components = 0;
    TCmykConversion m_cmykConversion;
};

// Reads the whole file (relative names against the current directory) and its header; the picture
// is decoded later with these options. EFOpenError, EReadError, EStreamError, EJPEG.
TJPEGImage LoadJpeg(const std::string& fileName, const TDecodeOptions& options = {});

// The same from bytes already in memory (the fuzzers and tests); an empty buffer gives 0 x 0.
TJPEGImage LoadJpegFromBytes(std::vector<uint8_t> bytes, const TDecodeOptions& options = {});

// Decodes on the first call and keeps the raster; later calls return it. EJPEG.
const TBitmap& DecodeJpeg(TJPEGImage& image);

// Decodes the picture straight into a w x h raster, nearest-neighbour (the rows and columns
// StretchRaster would take from the decoded picture, and the same pixels): the whole picture is
// never held. Rows no target row takes are skipped where the output is not quantized (from a
// multiple of the largest vertical sampling factor on, where libjpeg's skipping gives the
// decoder's own rows); a quantized output (gray, an 8-bit screen) is decoded row by row, as its
// dithering runs from row to row. Every row is decoded for a target without pixels, and the
// rows after the last sampled one are read, so the picture's warnings and errors are those of
// DecodeJpeg. EJPEG, EOutOfResources (a frame above the limit, refused as DecodeJpeg refuses it).
TBitmap DecodeSampled(TJPEGImage& image, int32_t w, int32_t h);

// Encodes the raster at the given quality, progressive when asked, and replaces fileName with it
// (ReplaceFile: an earlier file there survives every failure); a raster with a zero side gives
// an empty file. A
// name that could not be opened for writing (a read-only file, a symbolic link, a folder, a
// FIFO) is refused as that open would refuse it. EFCreateError, EWriteError, EStreamError, EJPEG.
void SaveJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
              const std::string& fileName);

// The same steps for a file encoded before (EncodeJpeg's bytes), named in an open folder.
// EFCreateError, EWriteError.
void SaveJpegFile(const std::vector<uint8_t>& bytes, const TFolder& folder,
                  const std::string& name);

// One marker segment written into an encoded file after libjpeg's own header markers: its code
// (JPEG_APP0 + n) and its data without the length.
struct TJpegMarker {
    int code = 0;
    std::vector<uint8_t> data;
};

// What an encoding carries besides the pixels: an ICC profile (written as libjpeg splits it,
// into APP2 chunks) and further markers, in order. Empty: the file is only the picture.
struct TJpegExtras {
    std::vector<uint8_t> iccProfile;
    std::vector<TJpegMarker> markers;
    bool Empty() const { return iccProfile.empty() && markers.empty(); }
};

// Encodes into memory: the bytes SaveJpeg writes (empty for a raster with a zero side), with
// the extras' markers where there are any.
std::vector<uint8_t> EncodeJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
                                const TJpegExtras& extras = {});
