#include "batch/Convert.h"

#include "batch/Exif.h"
#include "batch/Geometry.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settingsSource, const TAdmission& admit) {
    TConvertedPicture result;
    bool progressive = false;
    TBitmap scaled;
    TConvertSettings settings;
    {
        TJPEGImage picture = LoadJpeg(input, decoding);
        if (admit)
            admit(picture);
        progressive = picture.MultiScan();
        settings = settingsSource();
        const int orientation = settings.autoOrient ? ExifOrientation(picture.Bytes()) : 1;
        const bool swap = SwapsSides(orientation);
        const int32_t w = swap ? picture.Height() : picture.Width();
        const int32_t h = swap ? picture.Width() : picture.Height();
        const TScaledSize wh = settings.shrinkOnly && std::max(w, h) <= settings.size
                                   ? TScaledSize{w, h}
                                   : ScaledSize(w, h, settings.size);
        if (orientation == 1)
            scaled = ScaleImage(picture, wh.w, wh.h);
        else
            scaled = StretchOrientedRaster(DecodeJpeg(picture), orientation, wh.w, wh.h);
        result.warning = picture.Warning();
        // The picture (its bytes, and a decoded raster where it was turned) goes here, before
        // encoding.
    }
    result.width = settings.square ? settings.size : scaled.Width();
    result.height = settings.square ? settings.size : scaled.Height();
    if (settings.square) {
        const TBitmap square = ComposeSquare(scaled, settings.size, settings.background);
        scaled = TBitmap();
        result.jpeg = EncodeJpeg(square, settings.quality, progressive);
    } else {
        result.jpeg = EncodeJpeg(scaled, settings.quality, progressive);
    }
    return result;
}

TFolder OpenResultFolder(const std::string& path) {
    if (!DirectoryExists(path))
        CreateDir(path);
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
    if (::stat(input.c_str(), &in) == 0 &&
        ::fstatat(results.Fd(), name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw EFCreateError(results.PathOf(name), OsErrorMessage(EEXIST));
    SaveJpegFile(picture.jpeg, results, name);
}
