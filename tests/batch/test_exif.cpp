// The orientation tag read from a JPEG's header segments, and the eight ways a raster is turned
// or mirrored by it.

#include "batch/Exif.h"
#include "batch/Geometry.h"
#include "support/Pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The length counts its own two bytes but not the marker, and is stored high byte first whatever
// order the EXIF inside uses. A body of 7 bytes gives 00 09.
Bytes Segment(uint8_t marker, const Bytes& body) {
    const std::size_t length = body.size() + 2;
    Bytes s = {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// "Exif\0\0" and a TIFF structure whose first directory holds the given 12-byte entries.
Bytes Exif(bool motorola, const std::vector<Bytes>& entries) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    // The 8 is the directory's offset counted from the byte order mark, not from "Exif", so the
    // directory follows this 8-byte header directly.
    const Bytes header =
        motorola ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
    b.insert(b.end(), header.begin(), header.end());
    const auto n = static_cast<uint8_t>(entries.size());
    const Bytes count = motorola ? Bytes{0, n} : Bytes{n, 0};
    b.insert(b.end(), count.begin(), count.end());
    for (const Bytes& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}

// tag, type, count 1, value in the first two bytes of the value field.
Bytes Entry(bool motorola, uint16_t tag, uint16_t type, uint16_t value) {
    const auto u16 = [motorola](uint16_t v) {
        return motorola ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
    };
    Bytes e;
    // The parts add up to 2 + 2 + 4 + 2 + 2 = 12 bytes. In both byte orders the value stands at
    // the front of its four-byte field, with the padding after it.
    for (const Bytes& part : {u16(tag), u16(type), motorola ? Bytes{0, 0, 0, 1} : Bytes{1, 0, 0, 0},
                              u16(value), Bytes{0, 0}})
        e.insert(e.end(), part.begin(), part.end());
    return e;
}

Bytes Jpeg(const std::vector<Bytes>& segments) {
    Bytes j = {0xFF, 0xD8};
    for (const Bytes& s : segments)
        j.insert(j.end(), s.begin(), s.end());
    // A start of scan with an empty header, two bytes of scan data and the end marker; a reader of
    // header segments has to stop at FF DA.
    const Bytes tail = {0xFF, 0xDA, 0, 2, 0x12, 0x34, 0xFF, 0xD9};
    j.insert(j.end(), tail.begin(), tail.end());
    return j;
}

} // namespace

TEST(ExifOrientation, ReadFromTheFirstExifSegment) {
    const Bytes jfif = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    const Bytes xmp = Segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/'});
    // The orientation comes second, behind another entry, so the reader has to walk the directory
    // to find it.
    const auto tagged = [](bool mm, uint16_t value) {
        return Segment(0xE1, Exif(mm, {Entry(mm, 0x010F, 2, 0), Entry(mm, 0x0112, 3, value)}));
    };
    Bytes cut = Jpeg({tagged(true, 6)});
    // 38 bytes stay: start marker, segment header, "Exif", TIFF header, count, the whole first
    // entry, and only the tag and type of the second.
    cut.resize(2 + 4 + 6 + 8 + 2 + 12 + 4); // the orientation entry cut short
    cut[4] = 0;                             // the segment's length as the bytes left
    // 38 - 4 = 34, so the segment is complete by its own length, and it is the directory, still
    // claiming two entries, that runs past the end.
    cut[5] = static_cast<uint8_t>(cut.size() - 4);
    Bytes filled = Jpeg({tagged(false, 8)});
    filled.insert(filled.begin() + 2, {0xFF, 0xFF});
    // An orientation of 1, upright, is expected wherever no usable tag is found; the reader has to
    // fall back to it, not throw.
    const struct {
        const char* name;
        Bytes jpeg;
        int orientation;
    } cases[] = {
        {"Motorola order", Jpeg({jfif, tagged(true, 6)}), 6},
        {"Intel order", Jpeg({tagged(false, 3)}), 3},
        {"every valid value", Jpeg({tagged(true, 8)}), 8},
        {"after an XMP segment", Jpeg({xmp, tagged(false, 5)}), 5},
        {"fill bytes before a marker", filled, 8},
        {"no EXIF", Jpeg({jfif}), 1},
        {"0 is no orientation", Jpeg({tagged(true, 0)}), 1},
        {"9 is no orientation", Jpeg({tagged(false, 9)}), 1},
        {"wrong type", Jpeg({Segment(0xE1, Exif(true, {Entry(true, 0x0112, 4, 6)}))}), 1},
        {"no orientation tag", Jpeg({Segment(0xE1, Exif(true, {Entry(true, 0x0110, 3, 6)}))}), 1},
        {"only the first EXIF counts", Jpeg({tagged(true, 2), tagged(true, 7)}), 2},
        {"after the first scan it is not read",
         [&] {
             Bytes j = Jpeg({});
             const Bytes t = tagged(true, 6);
             // Two bytes from the end is just before the end marker, so the segment lies behind
             // the scan data.
             j.insert(j.end() - 2, t.begin(), t.end());
             return j;
         }(),
         1},
        {"entry cut short", cut, 1},
        {"not a JPEG", Bytes{'G', 'I', 'F', '8'}, 1},
        {"empty", Bytes{}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExifOrientation(c.jpeg), c.orientation) << c.name;
}

// A 2 x 3 raster of six pixels, A B / C D / E F, shown as each orientation says.
TEST(OrientRaster, EachOrientationByHand) {
    TBitmap stored = TBitmap::Uninitialized(2, 3);
    // Pixel i goes to column i % 2 of row i / 2, so 'E', with i = 4, is at (0, 2). The letter is
    // kept in red, the channel read back below.
    for (int i = 0; i < 6; ++i)
        stored.SetPixel(i % 2, i / 2, {static_cast<uint8_t>('A' + i), 0, 0});
    // Indexed by orientation minus one; the last four swap the sides to 3 x 2. Orientation 6 is a
    // quarter turn clockwise: the left column A, C, E read upwards becomes the top row ECA.
    const std::vector<std::string> layouts[] = {
        {"AB", "CD", "EF"}, {"BA", "DC", "FE"}, {"FE", "DC", "BA"}, {"EF", "CD", "AB"},
        {"ACE", "BDF"},     {"ECA", "FDB"},     {"FDB", "ECA"},     {"BDF", "ACE"},
    };
    for (int o = 1; o <= 8; ++o) {
        const TBitmap turned = OrientRaster(stored, o);
        const std::vector<std::string>& want = layouts[o - 1];
        ASSERT_EQ(turned.Width(), static_cast<int32_t>(want[0].size())) << o;
        ASSERT_EQ(turned.Height(), static_cast<int32_t>(want.size())) << o;
        std::vector<std::string> got;
        for (int32_t y = 0; y < turned.Height(); ++y) {
            got.emplace_back();
            for (int32_t x = 0; x < turned.Width(); ++x)
                got.back() += static_cast<char>(turned.Pixel(x, y).r);
        }
        EXPECT_EQ(got, want) << o;
    }
    // No pixels: the sides still turn.
    TBitmap empty;
    empty.SetWidth(0);
    empty.SetHeight(5);
    EXPECT_EQ(OrientRaster(empty, 6).Width(), 5);
    EXPECT_EQ(OrientRaster(empty, 6).Height(), 0);
}

// Sampling the turned picture straight from the stored one gives what turning it first and then
// sampling gives, for growing, shrinking and uneven sizes.
TEST(OrientRaster, StretchedStraightFromTheSourceAsTurnedThenStretched) {
    // Red holds the column and green the row, so no two pixels are alike and one wrongly picked
    // shows up.
    const TBitmap stored = testing_support::MakeRaster(7, 5, [](int32_t x, int32_t y) {
        return TRgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9};
    });
    // These are sizes of the turned picture: 7 x 5 leaves orientations 1 to 4 unscaled, 5 x 7 does
    // so for 5 to 8, and 2 x 9 shrinks one side while growing the other.
    const int32_t sizes[][2] = {{1, 1}, {3, 2}, {5, 7}, {7, 5}, {10, 14}, {14, 10}, {2, 9}};
    for (int o = 1; o <= 8; ++o)
        for (const auto& wh : sizes) {
            const TBitmap want = StretchRaster(OrientRaster(stored, o), wh[0], wh[1]);
            const TBitmap got = StretchOrientedRaster(stored, o, wh[0], wh[1]);
            ASSERT_EQ(got.Width(), wh[0]);
            ASSERT_EQ(got.Height(), wh[1]);
            EXPECT_TRUE(testing_support::SameRaster(got, want))
                << "orientation " << o << ", " << wh[0] << "x" << wh[1];
        }
}
