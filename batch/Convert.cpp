#include "batch/Convert.h"

#include "batch/Exif.h"
#include "batch/Geometry.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <cerrno>

TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TSettingsSource& settingsSource) {
    TConvertedPicture result;
    bool progressive = false;
    TBitmap scaled;
    TConvertSettings settings;
    {
        TJPEGImage picture = LoadJpeg(input, decoding);
        progressive = picture.MultiScan();
        settings = settingsSource();
        const int orientation = settings.autoOrient ? ExifOrientation(picture.Bytes()) : 1;
        const bool swap = SwapsSides(orientation);
        const TScaledSize wh = ScaledSize(swap ? picture.Height() : picture.Width(),
                                          swap ? picture.Width() : picture.Height(), settings.size);
        if (orientation == 1)
            scaled = ScaleImage(picture, wh.w, wh.h);
        else
            scaled = StretchOrientedRaster(DecodeJpeg(picture), orientation, wh.w, wh.h);
        result.warning = picture.Warning();
        // The picture (its bytes, and a decoded raster where it was turned) goes here, before
        // encoding.
    }
    if (settings.square) {
        const TBitmap square = ComposeSquare(scaled, settings.size, settings.background);
        scaled = TBitmap();
        result.jpeg = EncodeJpeg(square, settings.quality, progressive);
    } else {
        result.jpeg = EncodeJpeg(scaled, settings.quality, progressive);
    }
    return result;
}

TConvertedPicture ConvertPicture(const std::string& input, const TDecodeOptions& decoding,
                                 const TConvertSettings& settings) {
    return ConvertPicture(input, decoding, [&settings] { return settings; });
}

void WriteResult(const std::string& input, const std::string& output,
                 const TConvertedPicture& picture) {
    // The output's own link is not followed: a link there is replaced, not written through.
    if (SameFileObject(input, output, false))
        throw EFCreateError(output, OsErrorMessage(EEXIST));
    SaveJpegFile(picture.jpeg, output);
}
