#include "batch/Convert.h"

#include "batch/Colour.h"
#include "batch/Filter.h"
#include "batch/Geometry.h"
#include "batch/Metadata.h"
#include "batch/Resample.h"
#include "batch/Sharpen.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The nearest-neighbour resampler as an owned one, for ResamplerFor.
class TOwnNearest : public IResampler {
public:
    TBitmap Resample(IPicture& picture, int orientation, int32_t w, int32_t h) const override {
        return NearestResampler().Resample(picture, orientation, w, h);
    }
};

TFilterSettings FilterSettingsOf(const TConvertSettings& settings) {
    TFilterSettings filter;
    filter.filter = settings.filter;
    filter.linear = settings.linearLight;
    return filter;
}

} // namespace

TScaledSize ResultSizeOf(const IPicture& picture, const TConvertSettings& settings,
                         int orientation) {
    const bool swap = SwapsSides(orientation);
    const int32_t w = swap ? picture.Height() : picture.Width();
    const int32_t h = swap ? picture.Width() : picture.Height();
    return settings.shrinkOnly && std::max(w, h) <= settings.size ? TScaledSize{w, h}
                                                                  : ScaledSize(w, h, settings.size);
}

std::unique_ptr<IResampler> ResamplerFor(const TConvertSettings& settings,
                                         TPixelConversion beforeBlending) {
    if (settings.filter == TFilter::Nearest)
        return std::make_unique<TOwnNearest>();
    return std::make_unique<TFilterResampler>(FilterSettingsOf(settings),
                                              std::move(beforeBlending));
}

uint64_t FilteredConversionNeed(const IPicture& picture, const TConvertSettings& settings) {
    if (settings.filter == TFilter::Nearest)
        return 0;
    const int orientation = settings.autoOrient ? picture.Orientation() : 1;
    const TScaledSize wh = ResultSizeOf(picture, settings, orientation);
    const bool turned = orientation != 1;
    const TScaledSize stored = SwapsSides(orientation) ? TScaledSize{wh.h, wh.w} : wh;
    const TFilterResampler resampler(FilterSettingsOf(settings));
    return FilterMemoryNeed(resampler.DecodedSize(picture, stored.w, stored.h), stored,
                            settings.filter, turned);
}

uint64_t ConversionNeed(const IPicture& picture, const TConvertSettings& settings) {
    const auto raster = [](int64_t w, int64_t h) {
        return static_cast<uint64_t>(std::max<int64_t>(w, 0)) *
               static_cast<uint64_t>(std::max<int64_t>(h, 0)) * 3;
    };
    const int orientation = settings.autoOrient ? picture.Orientation() : 1;
    const TScaledSize wh = ResultSizeOf(picture, settings, orientation);
    uint64_t need = picture.MemoryNeed();
    if (settings.filter != TFilter::Nearest)
        need += FilteredConversionNeed(picture, settings);
    else
        // Nearest-neighbour turns the whole decoded picture before sampling it.
        need +=
            raster(wh.w, wh.h) + (orientation != 1 ? raster(picture.Width(), picture.Height()) : 0);
    const int64_t side = settings.square ? settings.size : 0;
    need += raster(side, side);
    // The encoded result, at most about its raster's bytes and its headers.
    need += raster(std::max<int64_t>(wh.w, side), std::max<int64_t>(wh.h, side)) + (64 << 10);
    // Read by exiv2 from a copy of the picture's header, edited and written out again.
    if (settings.keepExif)
        need += 3 * picture.MetadataBytes();
    // The profile: its chunks as the decoder keeps them and the picture's copy, then the result's
    // copy and the encoded result's, or parsed into the colour transform with its tables.
    const uint64_t profile = picture.IccProfile().size();
    need += 2 * profile;
    if (settings.keepIcc)
        need += 2 * profile;
    if (settings.toSrgb && profile != 0)
        need += 4 * profile + (1 << 20);
    return need;
}

TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settingsSource, TMemoryHold* memory,
                                 const TCodecs& codecs) {
    TConvertedPicture result;
    bool progressive = false;
    TBitmap scaled;
    TConvertSettings settings;
    TResultExtras extras;
    const IEncoder* encoder = nullptr;
    {
        std::unique_ptr<IPicture> picture;
        // Reading the header holds the file and, with its profile asked for, the profile's
        // chunks as the decoder keeps them and the picture's copy, each at most the file's length.
        const auto holdFile = [memory, &decoding](uint64_t length) {
            if (memory)
                memory->Wait(length * (decoding.readIccProfile ? 3 : 1));
        };
        for (;;) {
            picture = codecs.Load(input, decoding, holdFile);
            settings = settingsSource();
            if (!memory)
                break;
            const uint64_t need = ConversionNeed(*picture, settings);
            if (memory->TryGrow(need))
                break;
            // Not beside the others now: waiting with the file read would hold it unbudgeted.
            picture.reset();
            memory->Wait(need);
        }
        progressive = picture->MultiScan();
        encoder = &codecs.EncoderFor(settings.format);
        result.orientation = picture->Orientation();
        const int orientation = settings.autoOrient ? result.orientation : 1;
        const TScaledSize wh = ResultSizeOf(*picture, settings, orientation);
        const std::span<const uint8_t> profile = picture->IccProfile();
        std::optional<TSrgbTransform> srgb;
        if (settings.toSrgb && !profile.empty()) {
            srgb = TSrgbTransform::FromProfile(profile, picture->Components());
            if (!srgb)
                result.notes.push_back("barevný profil obrázku nelze použít, obrázek se bere "
                                       "jako sRGB");
            else if (srgb->Input() == TSrgbTransform::TInput::Cmyk)
                picture->SetCmykConversion(
                    [&srgb](const uint8_t* cmyk, uint8_t* rgb, std::size_t count) {
                        srgb->ConvertCmyk(cmyk, rgb, count);
                    });
        }
        // The decoder converts CMYK itself. RGB and gray: nearest-neighbour's pixels as sampled,
        // a blending filter's decoded rows before it blends them.
        const bool convertRows = srgb && srgb->Input() != TSrgbTransform::TInput::Cmyk;
        const bool blends = settings.filter != TFilter::Nearest;
        TPixelConversion beforeBlending;
        if (convertRows && blends)
            beforeBlending = [&srgb](const uint8_t* in, uint8_t* out, std::size_t count) {
                srgb->ConvertPixels(in, out, count);
            };
        scaled = ResamplerFor(settings, std::move(beforeBlending))
                     ->Resample(*picture, orientation, wh.w, wh.h);
        result.warning = picture->Warning();
        result.filter = settings.filter;
        if (convertRows && !blends)
            srgb->ConvertRaster(scaled);
        UnsharpMask(scaled, settings.sharpen);
        // Transparency shows the background where the result keeps none, or on the square.
        if (settings.square || !encoder->KeepsAlpha())
            FlattenAlpha(scaled, settings.background);
        if (settings.keepIcc && !settings.toSrgb && !profile.empty()) {
            // The result's pixels are RGB whatever the picture's were.
            if (DescribesRgb(profile))
                extras.iccProfile.assign(profile.begin(), profile.end());
            else
                result.notes.push_back("barevný profil obrázku není pro RGB, výsledek jej nemá");
        }
        if (settings.keepExif) {
            const TMetadataChanges changes{.width = settings.square ? settings.size : wh.w,
                                           .height = settings.square ? settings.size : wh.h,
                                           .oriented = orientation != 1,
                                           .stripGps = settings.stripGps,
                                           .srgb = settings.toSrgb};
            if (scaled.Width() > 0 && scaled.Height() > 0)
                extras.metadata = CarriedMetadata(picture->MetadataSource(), changes, *encoder,
                                                  result.notes, result.leftOut);
        }
        result.keepDate = settings.keepDate;
        if (!extras.iccProfile.empty())
            result.carries.emplace_back("icc");
        for (const TMetadataBlock& block : extras.metadata)
            result.carries.emplace_back(CarriedKind(block.kind));
        if (result.keepDate)
            result.carries.emplace_back("date");
        // The picture (its bytes, and a decoded raster where it was turned) goes here, before
        // encoding.
    }
    // A filtered result at quality 90 or more keeps its colour at every pixel, as libvips's
    // does: subsampling it would throw away the colour detail the filter kept.
    const TEncodeSettings encoding{settings.quality, progressive,
                                   settings.filter != TFilter::Nearest && settings.quality >= 90};
    result.width = settings.square ? settings.size : scaled.Width();
    result.height = settings.square ? settings.size : scaled.Height();
    if (settings.square) {
        const TBitmap square = ComposeSquare(scaled, settings.size, settings.background);
        scaled = TBitmap();
        result.bytes = encoder->Encode(square, encoding, extras);
    } else {
        result.bytes = encoder->Encode(scaled, encoding, extras);
    }
    result.length = result.bytes.size();
    return result;
}

std::string ResultNameOf(const std::string& source, const TConvertSettings& settings,
                         const TCodecs& codecs) {
    return codecs.EncoderFor(settings.format).ResultName(BaseName(source));
}

namespace {

// The result folder name of dir (AT_FDCWD, or an open folder's descriptor), made where missing
// and opened; a link there is followed only where it and the folder it leads to are the
// user's or root's. path names it in messages.
TFolder OpenTrustedFolder(int dir, const std::string& name, const std::string& path,
                          const std::function<TFolder(bool followLink)>& open) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0) {
        const int error = errno;
        // Some file systems answer EACCES rather than EEXIST for a folder that is there.
        struct stat there {};
        if (::fstatat(dir, name.c_str(), &there, 0) != 0 || !S_ISDIR(there.st_mode))
            RaiseInOutError(error);
    }
    struct stat link {};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        RaiseInOutError(errno);
    const bool isLink = S_ISLNK(link.st_mode);
    struct stat target {};
    const auto trusted = [](uid_t owner) { return owner == ::geteuid() || owner == 0; };
    if (isLink && (::fstatat(dir, name.c_str(), &target, 0) != 0 || !trusted(link.st_uid) ||
                   !trusted(target.st_uid)))
        throw EFCreateError(ExpandFileName(path), OsErrorMessage(EACCES));
    TFolder folder = open(isLink);
    if (!folder)
        RaiseInOutError(errno);
    // The folder opened must be the one checked, not one a link was turned to meanwhile.
    struct stat opened {};
    if (isLink && (::fstat(folder.Fd(), &opened) != 0 || opened.st_dev != target.st_dev ||
                   opened.st_ino != target.st_ino))
        throw EFCreateError(ExpandFileName(path), OsErrorMessage(EACCES));
    return folder;
}

} // namespace

TFolder OpenResultFolder(const std::string& path) {
    return OpenTrustedFolder(AT_FDCWD, path, path,
                             [&path](bool followLink) { return TFolder(path, followLink); });
}

TFolder OpenResultSubfolder(const TFolder& parent, const std::string& name) {
    if (!parent)
        RaiseInOutError(EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        RaiseInOutError(EINVAL);
    return OpenTrustedFolder(parent.Fd(), name, parent.PathOf(name),
                             [&](bool followLink) { return TFolder(parent, name, followLink); });
}

namespace {

// Refuses (EFCreateError) a result name that is the input itself, and gives the time the result
// is to have: the picture's as it is now where the conversion keeps the date, none otherwise.
std::optional<struct timespec> CheckResult(const std::string& input, const TFolder& results,
                                           const std::string& name,
                                           const TConvertedPicture& picture) {
    // The result's own link is not followed: a link there is replaced, not written through.
    struct stat in {
    }, out{};
    const bool inputFound = ::stat(input.c_str(), &in) == 0;
    if (inputFound && ::fstatat(results.Fd(), name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw EFCreateError(results.PathOf(name), OsErrorMessage(EEXIST));
    if (picture.keepDate && inputFound)
        return in.st_mtim;
    return std::nullopt;
}

} // namespace

void WriteResult(const std::string& input, const TFolder& results, const std::string& name,
                 const TConvertedPicture& picture) {
    const std::optional<struct timespec> time = CheckResult(input, results, name, picture);
    SaveFile(
        results, name, [&picture] { return std::span<const uint8_t>(picture.bytes); },
        time ? &*time : nullptr);
}

std::unique_ptr<TTempFile> StageResult(const std::string& input, const TFolder& results,
                                       const std::string& name, const TConvertedPicture& picture) {
    const std::optional<struct timespec> time = CheckResult(input, results, name, picture);
    return StageSave(
        results, name, [&picture] { return std::span<const uint8_t>(picture.bytes); },
        time ? &*time : nullptr);
}
