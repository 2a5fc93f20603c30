// The memory budget as conversions hold it: what a picture's need covers, and the two steps of
// holding it, which never wait while holding.

#include "batch/Convert.h"
#include "batch/MemoryBudget.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace testing_support;

namespace {

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> segment = {0xFF, marker, uint8_t((payload.size() + 2) >> 8),
                                    uint8_t(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

// jpeg with segments inserted after its start marker.
std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg,
                                  const std::vector<std::vector<uint8_t>>& segments) {
    for (auto at = segments.rbegin(); at != segments.rend(); ++at)
        jpeg.insert(jpeg.begin() + 2, at->begin(), at->end());
    return jpeg;
}

// EXIF of one tag, the orientation.
std::vector<uint8_t> OrientationExif(uint8_t orientation) {
    const uint8_t exif[] = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42,          0, 8, 0, 0, 0, 1, 0,
                            0x12, 1,   3,   0,   1, 0, 0,   0,   orientation, 0, 0, 0, 0, 0, 0, 0};
    return Segment(0xE1, std::vector<uint8_t>(std::begin(exif), std::end(exif)));
}

// EXIF padded to bytes, which exiv2 reads whole with --keep-exif.
std::vector<uint8_t> LargeExif(std::size_t bytes) {
    std::vector<uint8_t> payload = OrientationExif(1);
    payload.erase(payload.begin(), payload.begin() + 4);
    payload.resize(bytes);
    return Segment(0xE1, payload);
}

// A profile of bytes in one chunk (its contents need not be one LittleCMS can use: the decoder
// keeps it as it is).
std::vector<uint8_t> ProfileChunk(std::size_t bytes) {
    std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    payload.resize(payload.size() + bytes, 7);
    return Segment(0xE2, payload);
}

} // namespace

// A conversion holds, before it decodes, at least what it then holds: the file, the raster it
// turns, the copies of its metadata and profile; and no raster it never makes.
TEST(MemoryNeed, HeldBeforeDecodingCoversWhatTheConversionHolds) {
    TempDir dir;
    constexpr int32_t w = 1200, h = 800;
    const uint64_t raster = uint64_t{w} * h * 3;
    const std::vector<uint8_t> plain = PatternJpeg(w, h);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::function<void(TConvertSettings&)> set;
        uint64_t atLeast;
        uint64_t below;
    } cases[] = {
        {"turned with --auto-orient", WithSegments(plain, {OrientationExif(6)}),
         [](TConvertSettings& s) { s.autoOrient = true; }, raster, 2 * raster},
        {"left as stored", WithSegments(plain, {OrientationExif(6)}), [](TConvertSettings&) {}, 0,
         raster / 4},
        {"metadata kept", WithSegments(plain, {LargeExif(60000), LargeExif(60000)}),
         [](TConvertSettings& s) { s.keepExif = true; }, 3 * 120000, raster / 2},
        {"profile kept", WithSegments(plain, {ProfileChunk(60000)}),
         [](TConvertSettings& s) { s.keepIcc = true; }, 4 * 60000, raster / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "a.jpg", c.file);
        TConvertSettings settings;
        settings.size = 100;
        settings.square = false;
        c.set(settings);
        TDecodeOptions decoding;
        decoding.readIccProfile = settings.keepIcc;
        TMemoryBudget budget(uint64_t{1} << 40);
        TMemoryHold held(budget);
        ConvertPicture(
            dir / "a.jpg", decoding, [&settings] { return settings; }, &held);
        EXPECT_GE(held.Held(), c.file.size() + c.atLeast);
        EXPECT_LT(held.Held(), c.file.size() + c.below);
    }
}

TEST(MemoryNeed, HoldsGrowWithoutWaitingAndWaitHoldingNothing) {
    TMemoryBudget budget(100);
    TMemoryHold first(budget);
    TMemoryHold second(budget);
    first.Wait(60);
    // Beside another's 60, 50 does not fit and 40 does; growing never waits.
    EXPECT_FALSE(second.TryGrow(50));
    EXPECT_EQ(second.Held(), 0u);
    EXPECT_TRUE(second.TryGrow(40));
    EXPECT_TRUE(second.TryGrow(30)); // less than held: held as it is
    EXPECT_EQ(second.Held(), 40u);
    // Alone, a hold grows past the whole budget.
    first.Release();
    EXPECT_TRUE(second.TryGrow(500));

    // A wait for more than the budget ends once no other holds anything.
    std::atomic<bool> admitted{false};
    std::thread waiting([&] {
        TMemoryHold third(budget);
        third.Wait(200);
        admitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(admitted);
    second.Release();
    waiting.join();
    EXPECT_TRUE(admitted);
}
