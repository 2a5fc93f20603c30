#pragma once
// The stages of a conversion behind small interfaces: a picture read by the decoder its first
// bytes choose (IPicture), and a result encoded by the encoder its format names (IEncoder). The
// set of codecs a conversion may use (TCodecs) travels with the job; the program's own holds
// JPEG, and the JPEG codec itself lives in Jpeg*.

#include "platform/Bitmap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The sides of a raster that a picture is scaled or decoded to.
struct TScaledSize {
    int32_t w = 0;
    int32_t h = 0;
    friend bool operator==(const TScaledSize&, const TScaledSize&) = default;
};

// What a decoder warned of while decoding a picture: damaged or truncated data that it decoded
// past, filling in what was missing.
enum class TPictureWarningKind {
    Truncated,  // the data ended before the picture did; the rest is filled in
    Corrupt,    // damaged data decoded past
    Other,      // anything else the decoder warns of (an unknown JFIF version, say)
    FirstFrame, // an animation (WebP, APNG), of which the first frame is converted
};

struct TPictureWarning {
    // Truncated where any warning was the data's early end, else the first one's kind.
    TPictureWarningKind kind = TPictureWarningKind::Other;
    // The decoder's text of the first warning, and how many there were.
    std::string text;
    int count = 0;
};

// How a picture is decoded, and the limits that stop a hostile file: each picture is loaded with
// its own, as the decoders take their limits per picture, so that threads decoding at once
// share nothing and tests can show a limit with a small file.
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
    // Keep the embedded ICC profile: off, so that a run that does not use it saves none.
    bool readIccProfile = false;
};

// Turns count CMYK samples (ink: 0 none, 255 full; four bytes each) into RGB pixels (three
// bytes each); set on a picture, it replaces the decoder's own CMYK conversion. Must not throw:
// it is called from inside the decoding.
using TCmykConversion = std::function<void(const uint8_t* cmyk, uint8_t* rgb, std::size_t count)>;

// Takes a picture's rows as they are decoded (IPicture::DecodeRows).
class IRowSink {
public:
    virtual ~IRowSink() = default;
    // The sides of the rows to come, before the first; may throw.
    virtual void Begin(int32_t w, int32_t h) = 0;
    // Row y of w pixels, three bytes each, top to bottom, each once. Must not throw: it is called
    // from inside the decoding.
    virtual void Row(int32_t y, const uint8_t* rgb) = 0;
    // The first row at or after y that the sink takes (the rows' count for none): a decoder may
    // skip the rows before it, calling Row for them or not. Every row by default.
    virtual int32_t NextWanted(int32_t y) const { return y; }
    // The same for a picture with an opacity plane (IPicture::HasAlpha): w bytes of alpha with
    // the row. A sink that keeps no opacity takes the colours alone.
    virtual void RowWithAlpha(int32_t y, const uint8_t* rgb, const uint8_t* alpha) {
        (void)alpha;
        Row(y, rgb);
    }
};

// The raster's rows given to sink, as a decoding would give them (with its opacity, where it has
// any).
void FeedRows(const TBitmap& raster, IRowSink& sink);

// A picture whose header is read: its size and what it carries, decoded on request.
class IPicture {
public:
    virtual ~IPicture() = default;

    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // Stored in several scans (a progressive JPEG), which its result keeps.
    virtual bool MultiScan() const = 0;
    // Bytes the picture holds until it is done with, known from its header: the file's bytes
    // and what its decoding holds at most besides the target.
    virtual uint64_t MemoryNeed() const = 0;
    // Components of the stored picture: 1 gray, 3 colour, 4 CMYK.
    virtual int Components() const = 0;
    // How the stored picture is to be turned for viewing (EXIF orientation, 1 to 8).
    virtual int Orientation() const = 0;
    // The embedded ICC profile, whole; empty where there is none or it was not asked for
    // (TDecodeOptions::readIccProfile).
    virtual std::span<const uint8_t> IccProfile() const = 0;
    // The bytes its metadata (EXIF, XMP, IPTC) is read from, as a file exiv2 can open.
    virtual std::vector<uint8_t> MetadataSource() const = 0;
    // The length of MetadataSource(), known without making it; at most MemoryNeed() where a
    // decoder cannot tell.
    virtual uint64_t MetadataBytes() const { return MemoryNeed(); }
    // Used by the decodings that follow for a four-component picture.
    virtual void SetCmykConversion(TCmykConversion conversion) = 0;

    // Shrink-on-load: the size Decode gives once ScaleHint(w, h) is set, the smallest this
    // decoder can make cheaply that is no smaller than w x h (the stored size where it has no
    // such scaling, or w x h asks for it).
    virtual TScaledSize DecodedSizeFor(int32_t w, int32_t h) const {
        (void)w;
        (void)h;
        return {Width(), Height()};
    }
    // The size of DecodedSizeFor among the scalings that decode faster than every larger one:
    // the smallest that holds w x h, for a resampler that finishes the scaling itself. The
    // stored size where the decoder has none.
    virtual TScaledSize FastDecodedSizeFor(int32_t w, int32_t h) const {
        return DecodedSizeFor(w, h);
    }
    // Decode gives DecodedSizeFor(w, h) from now on; before a decoding only.
    virtual void ScaleHint(int32_t w, int32_t h) {
        (void)w;
        (void)h;
    }
    // Decodes on the first call and keeps the raster; later calls return it.
    virtual const TBitmap& Decode() = 0;
    virtual bool Decoded() const = 0;
    // Decodes straight into a w x h raster, nearest-neighbour, the whole picture never held: the
    // pixels StretchRaster(Decode(), w, h) would give.
    virtual TBitmap DecodeSampled(int32_t w, int32_t h) = 0;
    // Decodes row by row into sink: the rows of the raster Decode() gives (its size, its scale
    // hint, its CMYK conversion, its warnings), the whole picture never held, except where it is
    // decoded already. fastDct: the decoder's faster transform where it has one, whose pixels may
    // differ from Decode()'s by a level or so.
    virtual void DecodeRows(IRowSink& sink, bool fastDct) {
        (void)fastDct;
        FeedRows(Decode(), sink);
    }
    // Set by the decoding; nothing for a picture decoded without a warning.
    virtual const std::optional<TPictureWarning>& Warning() const = 0;
    // Transparent somewhere, or may be: its rasters have an opacity plane (TBitmap::HasAlpha),
    // and DecodeRows gives its rows with RowWithAlpha.
    virtual bool HasAlpha() const { return false; }
};

// The metadata a result carries of its picture, as its encoder's format stores it: EXIF as a
// TIFF structure, XMP as its packet, IPTC as a Photoshop resource block.
enum class TMetadataKind { Exif, Xmp, Iptc };

struct TMetadataBlock {
    TMetadataKind kind = TMetadataKind::Exif;
    std::vector<uint8_t> data;
};

// What an encoding carries besides the pixels, in this order where it does.
struct TResultExtras {
    std::vector<uint8_t> iccProfile;
    std::vector<TMetadataBlock> metadata;
    bool Empty() const { return iccProfile.empty() && metadata.empty(); }
};

// How a result is encoded.
struct TEncodeSettings {
    // 1 to 100; 0 is taken as 1 and above 100 as 100.
    uint8_t quality = 85;
    // In several scans, as its picture was.
    bool progressive = false;
    // The colour kept at every pixel, not subsampled: for the command line's filtered results
    // at quality 90 and above, whose fine colour detail a careful downscale keeps.
    bool fullChroma = false;
    // JPEG: Huffman tables made for the picture (the same pixels in fewer bytes).
    bool optimize = false;
};

class IEncoder {
public:
    virtual ~IEncoder() = default;

    // The result's bytes; none for a raster with a zero side.
    virtual std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings& settings,
                                        const TResultExtras& extras) const = 0;
    // The most bytes of a kind of metadata a result can hold; 0 where it holds none.
    virtual std::size_t MetadataRoom(TMetadataKind kind) const = 0;
    // The name of a picture's result, from the picture's file name.
    virtual std::string ResultName(const std::string& sourceName) const = 0;
    // Stores a raster's opacity plane; an encoder that does not is given rasters without one,
    // the picture laid onto the background first.
    virtual bool KeepsAlpha() const { return false; }
    // Its bytes depend on TEncodeSettings::quality (not so for a lossless format).
    virtual bool UsesQuality() const { return true; }
};

// A format the program reads, recognised by a file's first bytes.
struct TDecoderEntry {
    std::string name;
    // How many of the first bytes Sniff looks at; a shorter file is looked at whole.
    std::size_t headBytes = 0;
    std::function<bool(std::span<const uint8_t> head)> sniff;
    // The picture of a file's whole bytes, its header read. The first decoder also takes every
    // file that no decoder recognises, and refuses it as its own format's reader would.
    std::function<std::unique_ptr<IPicture>(std::vector<uint8_t> bytes,
                                            const TDecodeOptions& options)>
        load;
    // A file whose first bytes no decoder recognises, refused before it is read whole.
    std::function<void()> refuse;
};

// The decoders and encoders a conversion may use.
class TCodecs {
public:
    // The program's own: JPEG read and written (the window's, whose list is of JPEG files).
    static const TCodecs& Builtin();
    // JPEG first, then PNG, WebP, HEIF (HEIC and AVIF) and TIFF read; JPEG, PNG, WebP and AVIF
    // written (the command line's; Formats.h).
    static const TCodecs& AllFormats();

    // The first decoder added is the one files that none recognises go to.
    void AddDecoder(TDecoderEntry decoder);
    void AddEncoder(std::string format, std::shared_ptr<const IEncoder> encoder);

    // Reads the whole file (relative names against the current directory) and its header,
    // with the decoder its first bytes choose; beforeReading is told the file's length before a
    // byte of it is read (ReadPictureFile). EFOpenError, EReadError, EStreamError, and the
    // decoder's errors (EJPEG for a file no decoder takes).
    std::unique_ptr<IPicture> Load(const std::string& fileName, const TDecodeOptions& options,
                                   const std::function<void(uint64_t)>& beforeReading = {}) const;
    // The encoder of a format ("jpeg"); EConvertError for a format none writes.
    const IEncoder& EncoderFor(std::string_view format) const;

private:
    std::vector<TDecoderEntry> m_decoders;
    std::vector<std::pair<std::string, std::shared_ptr<const IEncoder>>> m_encoders;
};

// For decoders: a picture file read whole. Opened without waiting (a FIFO), it must be a regular
// file of at most maxBytes (EStreamError beyond, before a buffer of its length exists). Its first
// headBytes bytes (all of a shorter file) go to recognise; a file it does not recognise is read to
// its end, so that a file that delivers less than its length fails as a read error whatever its
// first bytes, and then refused by refuse, which throws. An empty file is read as empty, unseen
// by recognise. beforeReading, where set, is told the length once it is known and before a byte
// is read (the run's memory budget waits there). EFOpenError, EReadError, EStreamError.
std::vector<uint8_t> ReadPictureFile(const std::string& fileName, uint64_t maxBytes,
                                     std::size_t headBytes,
                                     const std::function<bool(std::span<const uint8_t>)>& recognise,
                                     const std::function<void()>& refuse,
                                     const std::function<void(uint64_t)>& beforeReading = {});
