// The decoder's limits are the picture's own options: each one shown with a small file and a
// small limit, failing as the built-in limit fails a hostile file, and the same file within the
// limit decoding as usual.

#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "support/JpegMarkers.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The work the scan-work limit counts: scans times the 8 x 8 blocks of every component, sized
// as libjpeg sizes them (rounded up at the frame's edge).
int64_t ScanBlocks(const std::vector<uint8_t>& bytes) {
    const std::optional<JpegFrame> frame = ReadFrame(bytes);
    if (!frame)
        return 0;
    int hMax = 1, vMax = 1;
    for (const JpegComponent& c : frame->components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    int64_t blocks = 0;
    for (const JpegComponent& c : frame->components)
        blocks += ((int64_t{frame->width} * c.h + 8 * hMax - 1) / (8 * hMax)) *
                  ((int64_t{frame->height} * c.v + 8 * vMax - 1) / (8 * vMax));
    return blocks * CountMarkers(bytes, 0xDA);
}

} // namespace

TEST(DecodeLimits, EachLimitRefusesAPictureAboveItAndPassesOneWithin) {
    const std::string fixture = "progressive.jpg";
    const auto bytes = std::filesystem::file_size(Fixture("jpeg/" + fixture));
    TJPEGImage probe = LoadJpeg(Fixture("jpeg/" + fixture));
    const int64_t pixels = int64_t{probe.Width()} * probe.Height();
    const int64_t work = ScanBlocks(probe.Bytes());
    ASSERT_TRUE(probe.MultiScan());
    ASSERT_GT(work, 0);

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
        {"scans times frame blocks",
         {.maxScanBlocks = work - 1},
         {.maxScanBlocks = work},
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

// A file is refused from its first bytes where they are no start of a JPEG, before a buffer of
// its length exists; each gives what libjpeg gives for the same bytes in memory (an empty file
// loads as 0 x 0, a file cut after its SOI fails further on).
TEST(DecodeLimits, FileNotBeginningAsAJpegIsRefusedAsLibjpegRefusesIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"FF", {0xFF}},
        {"D8", {0xD8}},
        {"00", {0x00}},
        {"FF FF", {0xFF, 0xFF}},
        {"D8 FF", {0xD8, 0xFF}},
        {"FF D9", {0xFF, 0xD9}},
        {"SOI alone", {0xFF, 0xD8}},
        {"SOI and FF", {0xFF, 0xD8, 0xFF}},
        {"SOI after a byte", {0x00, 0xFF, 0xD8, 0xFF, 0xD9}},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
        {"100000 zeros", std::vector<uint8_t>(100000, 0)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "file.jpg";
        WriteFile(path, c.bytes);
        std::string fromBytes = "loaded", fromFile = "loaded";
        int32_t width = -1;
        try {
            width = LoadJpegFromBytes(c.bytes).Width();
        } catch (const EJPEG& e) {
            fromBytes = e.what();
        }
        try {
            EXPECT_EQ(LoadJpeg(path).Width(), width);
        } catch (const EJPEG& e) {
            fromFile = e.what();
        }
        EXPECT_EQ(fromFile, fromBytes);
    }
}
