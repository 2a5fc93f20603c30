#include "batch/Convert.h"

#include "batch/Colour.h"
#include "batch/Geometry.h"
#include "batch/Metadata.h"
#include "batch/Resample.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settingsSource, const TAdmission& admit,
                                 const TCodecs& codecs) {
    TConvertedPicture result;
    bool progressive = false;
    TBitmap scaled;
    TConvertSettings settings;
    TResultExtras extras;
    const IEncoder* encoder = nullptr;
    {
        const std::unique_ptr<IPicture> picture = codecs.Load(input, decoding);
        if (admit)
            admit(*picture);
        progressive = picture->MultiScan();
        settings = settingsSource();
        encoder = &codecs.EncoderFor(settings.format);
        result.orientation = picture->Orientation();
        const int orientation = settings.autoOrient ? result.orientation : 1;
        const bool swap = SwapsSides(orientation);
        const int32_t w = swap ? picture->Height() : picture->Width();
        const int32_t h = swap ? picture->Width() : picture->Height();
        const TScaledSize wh = settings.shrinkOnly && std::max(w, h) <= settings.size
                                   ? TScaledSize{w, h}
                                   : ScaledSize(w, h, settings.size);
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
        scaled = NearestResampler().Resample(*picture, orientation, wh.w, wh.h);
        result.warning = picture->Warning();
        // The decoder converted CMYK itself; RGB and gray are converted as sampled.
        if (srgb && srgb->Input() != TSrgbTransform::TInput::Cmyk)
            srgb->ConvertRaster(scaled);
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
                extras.metadata =
                    CarriedMetadata(picture->MetadataSource(), changes, *encoder, result.notes);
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
    const TEncodeSettings encoding{settings.quality, progressive};
    result.width = settings.square ? settings.size : scaled.Width();
    result.height = settings.square ? settings.size : scaled.Height();
    if (settings.square) {
        const TBitmap square = ComposeSquare(scaled, settings.size, settings.background);
        scaled = TBitmap();
        result.bytes = encoder->Encode(square, encoding, extras);
    } else {
        result.bytes = encoder->Encode(scaled, encoding, extras);
    }
    return result;
}

std::string ResultNameOf(const std::string& source, const TConvertSettings& settings,
                         const TCodecs& codecs) {
    return codecs.EncoderFor(settings.format).ResultName(BaseName(source));
}

TFolder OpenResultFolder(const std::string& path) {
    EnsureDir(path);
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0)
        RaiseInOutError(errno);
    const bool isLink = S_ISLNK(link.st_mode);
    struct stat target {};
    const auto trusted = [](uid_t owner) { return owner == ::geteuid() || owner == 0; };
    if (isLink &&
        (::stat(path.c_str(), &target) != 0 || !trusted(link.st_uid) || !trusted(target.st_uid)))
        throw EFCreateError(ExpandFileName(path), OsErrorMessage(EACCES));
    TFolder folder(path, isLink);
    if (!folder)
        RaiseInOutError(errno);
    // The folder opened must be the one checked, not one a link was turned to meanwhile.
    struct stat opened {};
    if (isLink && (::fstat(folder.Fd(), &opened) != 0 || opened.st_dev != target.st_dev ||
                   opened.st_ino != target.st_ino))
        throw EFCreateError(ExpandFileName(path), OsErrorMessage(EACCES));
    return folder;
}

void WriteResult(const std::string& input, const TFolder& results, const std::string& name,
                 const TConvertedPicture& picture) {
    // The result's own link is not followed: a link there is replaced, not written through.
    struct stat in {
    }, out{};
    const bool inputFound = ::stat(input.c_str(), &in) == 0;
    if (inputFound && ::fstatat(results.Fd(), name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw EFCreateError(results.PathOf(name), OsErrorMessage(EEXIST));
    SaveFile(results, name, [&picture] { return std::span<const uint8_t>(picture.bytes); });
    if (picture.keepDate && inputFound) {
        // The picture's time as it was when the result was written; its access time stays.
        const struct timespec times[2] = {{0, UTIME_OMIT}, in.st_mtim};
        if (::utimensat(results.Fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            RaiseInOutError(errno);
    }
}
