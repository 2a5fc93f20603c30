// The decoder's limits are the picture's own options: each one shown with a small file and a
// small limit, failing as the built-in limit fails a hostile file, and the same file within the
// limit decoding as usual.

#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <jerror.h>

using namespace testing_support;

namespace {

enum class Decoding { Full, Sampled };

void Decode(const std::string& fixture, const TDecodeOptions& options, Decoding how) {
    TJPEGImage picture = LoadJpeg(Fixture("jpeg/" + fixture), options);
    if (how == Decoding::Full)
        (void)DecodeJpeg(picture);
    else
        (void)DecodeSampled(picture, 10, 10);
}

} // namespace

TEST(DecodeLimits, EachLimitRefusesAPictureAboveItAndPassesOneWithin) {
    const std::string fixture = "progressive.jpg";
    const auto bytes = std::filesystem::file_size(Fixture("jpeg/" + fixture));
    TJPEGImage probe = LoadJpeg(Fixture("jpeg/" + fixture));
    const int64_t pixels = int64_t{probe.Width()} * probe.Height();
    ASSERT_TRUE(probe.MultiScan());

    struct Case {
        const char* what;
        TDecodeOptions below, within;
        std::function<void(const TDecodeOptions&, Decoding)> expectRefused;
    };
    const Case cases[] = {
        {"file length",
         {.maxFileBytes = bytes - 1},
         {.maxFileBytes = bytes},
         [&](const TDecodeOptions& o, Decoding how) {
             EXPECT_THROW_MSG(Decode(fixture, o, how), EStreamError,
                              "Out of memory while expanding memory stream");
         }},
        {"scans",
         {.maxScans = 2},
         {.maxScans = 20},
         [&](const TDecodeOptions& o, Decoding how) {
             EXPECT_THROW_MSG(Decode(fixture, o, how), EJPEG, EJPEG(JERR_BAD_PROGRESSION).what());
         }},
        {"frame pixels",
         {.maxPixels = pixels - 1},
         {.maxPixels = pixels},
         [&](const TDecodeOptions& o, Decoding how) {
             EXPECT_THROW(Decode(fixture, o, how), EOutOfResources);
         }},
    };
    for (const Case& c : cases) {
        for (const Decoding how : {Decoding::Full, Decoding::Sampled}) {
            SCOPED_TRACE(std::string(c.what) + (how == Decoding::Full ? ", full" : ", sampled"));
            c.expectRefused(c.below, how);
            EXPECT_NO_THROW(Decode(fixture, c.within, how));
        }
    }
}

// Two pictures loaded with different screen depths decode each by its own, whatever order.
TEST(DecodeLimits, ScreenDepthIsThePicturesOwn) {
    TJPEGImage deep = LoadJpeg(Fixture("jpeg/baseline.jpg"));
    TJPEGImage shallow = LoadJpeg(Fixture("jpeg/baseline.jpg"), TDecodeOptions{.screenDepth = 8});
    const TBitmap& reduced = DecodeJpeg(shallow);
    const TBitmap& full = DecodeJpeg(deep);
    TJPEGImage again = LoadJpeg(Fixture("jpeg/baseline.jpg"));
    EXPECT_TRUE(SameRaster(full, DecodeJpeg(again)));
    EXPECT_FALSE(SameRaster(full, reduced));
}
