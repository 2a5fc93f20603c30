#pragma once
// One picture converted from its settings: read, sized, turned where asked, scaled, put on its
// square and encoded, then written as its result. The window's run, the command line's run and
// the tests all convert a picture here, and only here.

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
#include <string>
#include <vector>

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
// picture's own name, extension and letter case included).
std::string ResultNameOf(const std::string& source, const TConvertSettings& settings,
                         const TCodecs& codecs = TCodecs::Builtin());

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
