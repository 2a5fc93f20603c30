#pragma once
// One picture converted from its settings: read, sized, turned where asked, scaled, put on its
// square and encoded, then written as its result. The window's run, the command line's run and
// the tests all convert a picture here, and only here.

#include "batch/Geometry.h"
#include "batch/ImageSetup.h"
#include "batch/Kernels.h"
#include "batch/MemoryBudget.h"
#include "batch/Picture.h"
#include "batch/Resample.h"
#include "platform/Color.h"
#include "platform/ReplaceFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One size a picture's result is made at: the longer side N (w == h == N), or the box W x H that
// the picture fits in, or fills where it is cropped.
struct TResultSize {
    int32_t w = kDefaultSize;
    int32_t h = kDefaultSize;
    bool box = false;
    // Filled and cropped ("200x200^"), with the settings' gravity or at the centre.
    bool fill = false;
    // As given, without the fill's mark: "1600", "200x200".
    std::string Spelled() const {
        return box ? std::to_string(w) + "x" + std::to_string(h) : std::to_string(w);
    }
    friend bool operator==(const TResultSize&, const TResultSize&) = default;
};

// A JPEG result's scans: as its picture's (the window's rule), or always one kind.
enum class TScanMode { AsPicture, Progressive, Baseline };
// A JPEG result's colour resolution: libjpeg's 4:2:0, or 4:4:4 for a filtered result at quality
// 90 and above (Auto), or one of them always.
enum class TSubsampling { Auto, S420, S444 };

// What one picture is converted with.
struct TConvertSettings {
    int32_t size = kDefaultSize;
    bool square = kDefaultSquare;
    TColor background = kDefaultBackground;
    uint8_t quality = kDefaultQuality;
    // Turn or mirror each picture as its EXIF orientation says, before the scaling.
    bool autoOrient = false;
    // A picture whose longer side is at most size keeps its own size (re-encoded, and centred on
    // the square where the square is on): small pictures are never enlarged.
    bool shrinkOnly = false;
    // What the result carries of its picture, and its colours: the command line's options, all
    // off in the window program, whose results are the pixels alone.
    // The picture's ICC profile, unchanged (TDecodeOptions::readIccProfile must be set).
    bool keepIcc = false;
    // The pixels converted from the picture's profile to sRGB (readIccProfile must be set); a
    // picture without one is sRGB already.
    bool toSrgb = false;
    // The picture's EXIF, XMP and IPTC, made true for the result (Metadata.h).
    bool keepExif = false;
    // With keepExif: the location left out.
    bool stripGps = false;
    // The result's modification time is the picture's.
    bool keepDate = false;
    // The encoder the result is written with (TCodecs::EncoderFor).
    std::string format = "jpeg";
    // The command line's downscale (Filter.h): nearest-neighbour, the window's, unless it asks
    // for a filter that blends; with one, blended in linear light where asked. With --srgb the
    // decoded rows are converted to sRGB before a blending filter, since blending mixes values
    // and only sRGB values are what the result shows (and what linear light is worked out from).
    TFilter filter = TFilter::Nearest;
    bool linearLight = false;
    // The unsharp mask applied after the downscale (Sharpen.h); 0 for none.
    double sharpen = 0;

    // The command line's results for shops, all off by default.
    // The box W x H the picture fits in (and the square's canvas), in place of size; 0 x 0 for
    // none.
    TScaledSize box{};
    // The box (or the N x N square) filled and what falls outside cut off, from where the
    // gravity says.
    std::optional<TGravity> crop = std::nullopt;
    // Several results of each picture, one per size, from one decoding: each of the job's
    // pictures names one of them (TJobPicture::size), which replaces size and box. Empty for the
    // one result of size or box.
    std::vector<TResultSize> sizes = {};
    // The result's name, from {name}, {ext}, {w}, {h}, {size} (ResultNameOf); empty for the
    // encoder's own name.
    std::string nameTemplate = {};
    // The highest quality not above quality whose result is at most this many bytes; 0 for
    // quality itself.
    uint64_t targetBytes = 0;
    // JPEG: optimised Huffman tables, the kind of scans, the colour's resolution.
    bool optimize = false;
    TScanMode scans = TScanMode::AsPicture;
    TSubsampling subsampling = TSubsampling::Auto;

    friend bool operator==(const TConvertSettings&, const TConvertSettings&) = default;
};

// A picture converted in memory: the result file's bytes (none for a raster with a zero side),
// and what the decoder warned of.
struct TConvertedPicture {
    std::vector<uint8_t> bytes;
    // The result's length: that of bytes, and still known once the writer has put them into
    // their file and let them go.
    std::size_t length = 0;
    // The sides of the raster encoded.
    int32_t width = 0;
    int32_t height = 0;
    std::optional<TPictureWarning> warning;
    // The picture's EXIF orientation (1 to 8), whether or not it was turned.
    int orientation = 1;
    // What could not be carried over or converted (a profile LittleCMS refuses, metadata exiv2
    // cannot read): Czech texts without the picture's name; the result is written all the same.
    std::vector<std::string> notes;
    // WriteResult and StageResult give the result the picture's modification time.
    bool keepDate = false;
    // What the result carries of its picture, in this order where it does: "icc", "exif",
    // "xmp", "iptc", "date".
    std::vector<std::string> carries;
    // What the picture has and its result leaves out, with a note for each: "exif", "xmp",
    // "iptc", in this order where it does.
    std::vector<std::string> leftOut;
    // The filter that made the result's pixels (FilterName).
    TFilter filter = TFilter::Nearest;
    // The quality chosen for settings' targetBytes; 0 where none was asked for.
    int quality = 0;
};

// The settings of a picture, asked for once its header is read and before its pixels are
// decoded: a picture that cannot be read fails before a setting is looked at, and one whose data
// is damaged fails after. May throw (a size that is no number).
using TSettingsSource = std::function<TConvertSettings()>;

// Everything of one picture but the writing: read by the decoder its bytes choose, resampled,
// encoded by the encoder of the settings' format. With memory, the conversion holds its file's
// length before reading it and its ConversionNeed before decoding; where that does not fit beside
// the others, it lets go of the picture, waits for room and reads it again. EFOpenError,
// EReadError, EStreamError, EJPEG, EZeroDivide, EInvalidOp, EOutOfResources, and whatever settings
// throws.
TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settings, TMemoryHold* memory = nullptr,
                                 const TCodecs& codecs = TCodecs::Builtin());

// The results of one picture at several of the settings' sizes (indexes into sizes; none for the
// settings' own size), from one decoding: the decoder's shrink-on-load chosen for the largest.
// Nearest-neighbour gives each the pixels a conversion at that size alone gives; a filter works
// from the one decoding, so a smaller size may differ from its own conversion's by a level or so.
std::vector<TConvertedPicture>
ConvertPictureSizes(const std::string& input, const TDecodeOptions& decoding,
                    const TSettingsSource& settings, std::span<const uint16_t> sizes,
                    TMemoryHold* memory = nullptr, const TCodecs& codecs = TCodecs::Builtin());

// The settings of one of settings' sizes (TConvertSettings::sizes): its size or box in place of
// theirs.
TConvertSettings SettingsAtSize(const TConvertSettings& settings, const TResultSize& size);

// The result's canvas where the square is on: the box, or N x N.
TScaledSize CanvasOf(const TConvertSettings& settings);

// The bytes a picture's conversion holds at most, from its header and the settings: the picture
// (its file and its decoding's buffers), the raster it turns, the resampler's, the result's
// raster and square, the encoded result, and the copies of its metadata and colour profile
// made for the result or the colour transform. EZeroDivide, EInvalidOp as ResultSizeOf.
uint64_t ConversionNeed(const IPicture& picture, const TConvertSettings& settings);

// The sides of a picture's result before the square, from its header: turned as orientation
// (1 to 8) says, then the size rule or, with shrinkOnly, its own size where that is no larger.
// EZeroDivide, EInvalidOp (ScaledSize).
TScaledSize ResultSizeOf(const IPicture& picture, const TConvertSettings& settings,
                         int orientation);

// The resampler of the settings, the one place that chooses it: nearest-neighbour for
// TFilter::Nearest (the window's and every command-line run without --filter), else the filtered
// one (Filter.h) with the settings' kernel and light; beforeBlending converts each decoded row's
// colours before the filter blends it (the sRGB transform).
std::unique_ptr<IResampler> ResamplerFor(const TConvertSettings& settings,
                                         TPixelConversion beforeBlending = {});

// The bytes a picture's filtered conversion holds besides IPicture::MemoryNeed(): its rows and
// ring, the weights, its result's raster (FilterMemoryNeed); 0 with TFilter::Nearest, whose need
// is MemoryNeed() alone. EZeroDivide, EInvalidOp as ResultSizeOf.
uint64_t FilteredConversionNeed(const IPicture& picture, const TConvertSettings& settings);

// The file name of a picture's result: its encoder's name for it (the JPEG encoder's is the
// picture's own name, extension and letter case included), or the settings' name template
// filled in: {name} the picture's name without its extension, {ext} the extension of the
// encoder's name ("jpg" where it has none), {size} the size as given (size: the index into
// settings.sizes, or none for the settings' own), {w} and {h} the result's sides (result, known
// once the picture's header is read; TemplateNeedsSides).
std::string ResultNameOf(const std::string& source, const TConvertSettings& settings,
                         const TCodecs& codecs = TCodecs::Builtin(),
                         std::optional<uint16_t> size = std::nullopt,
                         std::optional<TScaledSize> result = std::nullopt);

// What is wrong with a name template (Czech), or nothing: empty, a "/" or a NUL, a name
// beginning with ".", a "{" that starts no field. Two pictures the template gives one name are
// the clash rule's to refuse.
std::optional<std::string> NameTemplateRefusal(const std::string& nameTemplate);
// Whether the template's {w} or {h} need each picture's header to name its result: they do
// where the result's sides are not the box's or the square's.
bool TemplateNeedsSides(const TConvertSettings& settings);

// The result folder made ready for a run: created when missing (its parent must exist) and
// opened once, so that the run's every write goes into this folder however its path changes.
// A symbolic link there is followed only where the link and the folder it leads to belong to
// the user running the program or to root: a link planted by another user in a shared folder
// would send the results, and the removal of stale files, into that user's folder. Such a link
// is refused (EFCreateError naming the folder); a failure to create or open it is the
// EInOutError of its system error.
TFolder OpenResultFolder(const std::string& path);

// A folder below an open result folder (one level, name without "/"), made and opened through
// parent's descriptor by the same rule: a link there planted by another user is refused, so that
// no folder on a mirrored result's path below the output folder leads elsewhere.
TFolder OpenResultSubfolder(const TFolder& parent, const std::string& name);

// Writes a converted picture as the result folder's file name, replacing a file of that name
// (SaveFile), with the picture's modification time where the conversion asks. Refuses
// (EFCreateError) to write where the result is the input itself: a result folder that leads back to
// the working folder, a result hard-linked to its source.
void WriteResult(const std::string& input, const TFolder& results, const std::string& name,
                 const TConvertedPicture& picture);
// WriteResult up to the sync (StageSave): the result whole in its temporary file, to be synced
// and renamed with the others of its batch; none where the folder takes no new file and the
// result is written in place, which WriteResult then does.
std::unique_ptr<TTempFile> StageResult(const std::string& input, const TFolder& results,
                                       const std::string& name, const TConvertedPicture& picture);
