#include "batch/Colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// LittleCMS reports what it refuses to a handler of its own; the refusal is seen in the null it
// returns, so nothing is printed.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

struct ProfileOwner {
    cmsHPROFILE profile;
    explicit ProfileOwner(cmsHPROFILE p) : profile(p) {}
    ~ProfileOwner() {
        if (profile)
            cmsCloseProfile(profile);
    }
    ProfileOwner(const ProfileOwner&) = delete;
    ProfileOwner& operator=(const ProfileOwner&) = delete;
};

} // namespace

bool DescribesRgb(std::span<const uint8_t> profile) {
    // The data colour space is the signature at bytes 16 to 19 of the header.
    return profile.size() >= 20 && std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
}

std::optional<TSrgbTransform> TSrgbTransform::FromProfile(std::span<const uint8_t> profile,
                                                          int components) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { cmsSetLogErrorHandler(Quiet); });
    // The last profile this thread was asked for, and what it gave.
    thread_local struct {
        std::vector<uint8_t> profile;
        int components = 0;
        std::optional<TSrgbTransform> transform;
    } last;
    if (last.components == components && std::ranges::equal(last.profile, profile))
        return last.transform;
    last.profile.assign(profile.begin(), profile.end());
    last.components = components;
    last.transform = Make(profile, components);
    return last.transform;
}

std::optional<TSrgbTransform> TSrgbTransform::Make(std::span<const uint8_t> profile,
                                                   int components) {
    const ProfileOwner in(
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!in.profile)
        return std::nullopt;
    TInput input = TInput::Rgb;
    cmsUInt32Number format = TYPE_RGB_8;
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.profile);
    if (space == cmsSigRgbData && components == 3) {
        input = TInput::Rgb;
    } else if (space == cmsSigGrayData && components == 1) {
        // The raster's red of each pixel, the two bytes after it skipped.
        input = TInput::Gray;
        format = TYPE_GRAY_8 | EXTRA_SH(2);
    } else if (space == cmsSigCmykData && components == 4) {
        input = TInput::Cmyk;
        format = TYPE_CMYK_8;
    } else {
        return std::nullopt;
    }
    const ProfileOwner srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform =
        cmsCreateTransform(in.profile, format, srgb.profile, TYPE_RGB_8, kSrgbIntent, 0);
    if (!transform)
        return std::nullopt;
    return TSrgbTransform(std::shared_ptr<void>(transform, cmsDeleteTransform), input);
}

void TSrgbTransform::ConvertRaster(TBitmap& raster) const {
    if (!raster.HasPixels())
        return;
    // Each row is read from a copy: LittleCMS's output must not overlap its input.
    std::vector<uint8_t> row(raster.Stride());
    for (int32_t y = 0; y < raster.Height(); ++y) {
        uint8_t* line = raster.ScanLine(y);
        std::copy(line, line + row.size(), row.begin());
        cmsDoTransform(m_transform.get(), row.data(), line,
                       static_cast<cmsUInt32Number>(raster.Width()));
    }
}

void TSrgbTransform::ConvertPixels(const uint8_t* in, uint8_t* out, std::size_t count) const {
    cmsDoTransform(m_transform.get(), in, out, static_cast<cmsUInt32Number>(count));
}

void TSrgbTransform::ConvertCmyk(const uint8_t* cmyk, uint8_t* rgb, std::size_t count) const {
    cmsDoTransform(m_transform.get(), cmyk, rgb, static_cast<cmsUInt32Number>(count));
}
