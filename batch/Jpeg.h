#pragma once
// The JPEG codec on libjpeg (API version 62): load a file and read its header, decode it at full
// size, DCT-scaled or sampled to a target size, encode a raster into bytes or a file. Decoding is
// in JpegDecode.cpp, encoding in JpegEncode.cpp, the libjpeg glue they share in JpegLib.cpp, and
// the codec's entries for the conversion (its sniffing, its encoder) in JpegCodec.cpp.

#include "batch/Picture.h"
#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A JPEG stream begins with the start-of-image marker, the two bytes that libjpeg reads to decide.
inline constexpr std::size_t kJpegHeadBytes = 2;
bool IsJpegHead(std::span<const uint8_t> head);

class TJPEGImage : public IPicture {
public:
    TJPEGImage() = default;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;
    TJPEGImage(TJPEGImage&&) noexcept = default;
    TJPEGImage& operator=(TJPEGImage&&) noexcept = default;

    int32_t Width() const override { return m_width; }
    int32_t Height() const override { return m_height; }
    bool MultiScan() const override { return m_multiScan; }
    // What decoding the picture holds at most besides the file's bytes and the target: for a
    // multi-scan file libjpeg's buffer of every coefficient (128 bytes a block of each
    // component), otherwise a few decoded rows.
    uint64_t DecodingBytes() const { return m_decodingBytes; }
    uint64_t MemoryNeed() const override { return m_bytes.size() + m_decodingBytes; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    bool Decoded() const override { return m_raster.has_value(); }
    const std::optional<TPictureWarning>& Warning() const override { return m_warning; }
    std::span<const uint8_t> IccProfile() const override { return m_iccProfile; }
    // Components of the frame: 1 gray, 3 YCbCr or RGB, 4 CMYK or YCCK.
    int Components() const override { return m_components; }
    // The orientation of the picture's EXIF segment (ExifOrientation).
    int Orientation() const override;
    // The header segments up to the first scan, without the ICC profile's chunks.
    std::vector<uint8_t> MetadataSource() const override;
    uint64_t MetadataBytes() const override;
    void SetCmykConversion(TCmykConversion conversion) override {
        m_cmykConversion = std::move(conversion);
    }
    // libjpeg's DCT scaling, M/8 for M from 1 to 8: the smallest M whose size holds w x h.
    TScaledSize DecodedSizeFor(int32_t w, int32_t h) const override;
    // Of those, 1/8, 1/4, 1/2 and 1: libjpeg-turbo's vectorised transforms, where its other
    // eighths take the plain C ones and decode slower than the stored size.
    TScaledSize FastDecodedSizeFor(int32_t w, int32_t h) const override;
    void ScaleHint(int32_t w, int32_t h) override;
    const TBitmap& Decode() override;
    TBitmap DecodeSampled(int32_t w, int32_t h) override;
    // fastDct: libjpeg's accurate integer IDCT in place of the float one.
    void DecodeRows(IRowSink& sink, bool fastDct) override;

private:
    friend TJPEGImage LoadJpeg(const std::string& fileName, const TDecodeOptions& options);
    friend TJPEGImage LoadJpegFromBytes(std::vector<uint8_t> bytes, const TDecodeOptions& options);
    friend const TBitmap& DecodeJpeg(TJPEGImage& image);
    friend TBitmap DecodeSampled(TJPEGImage& image, int32_t w, int32_t h);
    friend void DecodeJpegRows(TJPEGImage& image, IRowSink& sink, bool fastDct);

    std::vector<uint8_t> m_bytes;
    TDecodeOptions m_options;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_multiScan = false;
    uint64_t m_decodingBytes = 0;
    // The eighths libjpeg scales the picture by when decoding it whole.
    int m_scaleEighths = 8;
    std::optional<TBitmap> m_raster;
    std::optional<TPictureWarning> m_warning;
    std::vector<uint8_t> m_iccProfile;
    int m_components = 0;
    TCmykConversion m_cmykConversion;
};

// Reads the whole file (relative names against the current directory) and its header; the picture
// is decoded later with these options. EFOpenError, EReadError, EStreamError, EJPEG.
TJPEGImage LoadJpeg(const std::string& fileName, const TDecodeOptions& options = {});

// The same from bytes already in memory (the fuzzers and tests); an empty buffer gives 0 x 0.
TJPEGImage LoadJpegFromBytes(std::vector<uint8_t> bytes, const TDecodeOptions& options = {});

// Decodes on the first call and keeps the raster; later calls return it. The raster has the
// frame's size, or the DCT-scaled size of the picture's scale hint. EJPEG.
const TBitmap& DecodeJpeg(TJPEGImage& image);

// Decodes the picture straight into a w x h raster, nearest-neighbour from the frame at its own
// size whatever the scale hint (the rows and columns
// StretchRaster would take from the decoded picture, and the same pixels): the whole picture is
// never held. Rows no target row takes are skipped where the output is not quantized (from a
// multiple of the largest vertical sampling factor on, where libjpeg's skipping gives the
// decoder's own rows); a quantized output (gray, an 8-bit screen) is decoded row by row, as its
// dithering runs from row to row. Every row is decoded for a target without pixels, and the
// rows after the last sampled one are read, so the picture's warnings and errors are those of
// DecodeJpeg. EJPEG, EOutOfResources (a frame above the limit, refused as DecodeJpeg refuses it).
TBitmap DecodeSampled(TJPEGImage& image, int32_t w, int32_t h);

// Decodes row by row into sink: the rows DecodeJpeg gives (from its raster where it was decoded
// already), with the integer IDCT where fastDct is set. EJPEG, EOutOfResources.
void DecodeJpegRows(TJPEGImage& image, IRowSink& sink, bool fastDct);

// Encodes the raster at the given quality, progressive when asked, and replaces fileName with it
// (ReplaceFile: an earlier file there survives every failure); a raster with a zero side gives
// an empty file. A
// name that could not be opened for writing (a read-only file, a symbolic link, a folder, a
// FIFO) is refused as that open would refuse it. EFCreateError, EWriteError, EStreamError, EJPEG.
void SaveJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
              const std::string& fileName);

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
// the extras' markers where there are any; with fullChroma the colour is not subsampled (4:4:4
// in place of libjpeg's 4:2:0); with optimize the Huffman tables are made for the picture.
std::vector<uint8_t> EncodeJpeg(const TBitmap& raster, uint8_t quality, bool progressive,
                                const TJpegExtras& extras = {}, bool fullChroma = false,
                                bool optimize = false);

// The codec's entries in TCodecs::Builtin(): its decoder, which also refuses the files no
// decoder takes ("JPEG error #53"), and its encoder of the format "jpeg", whose results are
// named as their pictures are.
TDecoderEntry JpegDecoderEntry();
std::shared_ptr<const IEncoder> JpegEncoder();
