// The codec in memory: headers, decoding paths, message codes, and the format of what it writes.

#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "support/JpegMarkers.h"
#include "support/LibjpegReference.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

using namespace testing_support;

namespace {

std::vector<uint8_t> FixtureBytes(const std::string& name) {
    return ReadFile(Fixture("jpeg/" + name));
}

// ---- Patching fixtures ----

// The bytes with one byte of the first segment of the given marker replaced; at < 0 counts from
// the marker itself (-1 is the marker byte).
std::vector<uint8_t> Patch(std::vector<uint8_t> bytes, uint8_t marker, std::ptrdiff_t at,
                           uint8_t value) {
    // Only the first segment with the marker is touched. The bytes come in by value, so calls can
    // be nested to change two bytes, as the width and height cases do.
    const auto found = SegmentsWith(WalkJpegMarkers(bytes), marker);
    if (found.empty())
        throw std::runtime_error("no such marker");
    // A negative position counts from the end of the two-byte marker: -1 gives offset + 1, the
    // byte after FF, which turns C0 into C3. Zero and up count from the payload, which in a frame
    // header holds the precision at 0, the height at 1 and 2, and the width at 3 and 4.
    const std::ptrdiff_t index =
        at < 0 ? std::ptrdiff_t(found[0].offset) + 2 + at : std::ptrdiff_t(found[0].payloadAt) + at;
    // A position outside the file throws here instead of writing past the buffer.
    bytes.at(std::size_t(index)) = value;
    return bytes;
}

// Cut just before the first scan header: the frame header is there, no scan.
std::vector<uint8_t> CutBeforeScan(std::vector<uint8_t> bytes) {
    // The offset is that of the marker itself, so the scan marker goes too. A file without a scan
    // throws at at(0).
    bytes.resize(SegmentsWith(WalkJpegMarkers(bytes), 0xDA).at(0).offset);
    return bytes;
}

std::string JpegError(int code) {
    return "JPEG error #" + std::to_string(code);
}

// ---- Loading ----

struct HeaderCase {
    const char* fixture;
    int32_t width;
    int32_t height;
    // True for a sequential file with several scans as well as for a progressive one; EncodeJpeg
    // later takes this flag as its progressive argument.
    bool multiScan;
};

// The last three rows load without an error although their data is incomplete or cannot be
// decoded. An empty file counts as a 0 x 0 picture, and its error comes from DecodeJpeg.
const HeaderCase kHeaderCases[] = {
    {"baseline.jpg", 64, 48, false},   {"progressive.jpg", 64, 48, true},
    {"three_scans.jpg", 64, 48, true}, {"arithmetic.jpg", 64, 48, false},
    {"gray.jpg", 256, 16, false},      {"rgb_ids.jpg", 64, 48, false},
    {"adobe_rgb.jpg", 64, 48, false},  {"cmyk.jpg", 64, 16, false},
    {"ycck.jpg", 64, 16, false},       {"two_components.jpg", 32, 16, false},
    {"truncated.jpg", 64, 64, false},  {"empty.jpg", 0, 0, false},
};

TEST(LoadJpeg, ReadsSizeAndScanLayoutFromTheHeader) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.fixture);
        const TJPEGImage image = LoadJpeg(Fixture(std::string("jpeg/") + c.fixture));
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.MultiScan(), c.multiScan);
        EXPECT_EQ(image.Bytes(), FixtureBytes(c.fixture));
        // Loading stops at the header, so a picture can be measured, and a scale hint set, before
        // any pixel is decoded.
        EXPECT_FALSE(image.Decoded());
    }
}

TEST(LoadJpeg, LargePictureKeepsItsFullSize) {
    TJPEGImage image = LoadJpegFromBytes(EncodeJpeg(Smooth(1600, 1200), 75, false));
    EXPECT_EQ(image.Width(), 1600);
    EXPECT_EQ(image.Height(), 1200);
    const TBitmap& raster = DecodeJpeg(image);
    EXPECT_EQ(raster.Width(), 1600);
    EXPECT_EQ(raster.Height(), 1200);
}

struct FailureCase {
    const char* name;
    // A function rather than ready bytes, so that a fixture that is missing or lacks the marker
    // fails under the trace of its own case.
    std::function<std::vector<uint8_t>()> bytes;
    // The number of libjpeg's message, which JpegError turns into the full exception text.
    int code;
};

TEST(LoadJpeg, RefusesWhatIsNoJpegWithLibjpegsCode) {
    const auto baseline = [] { return FixtureBytes("baseline.jpg"); };
    // The patches reach one header check each. Width bytes FF FF give 65535, above libjpeg's limit
    // of 65500, hence 41; zeroing both height bytes gives 32. A changed marker byte leaves the
    // rest of the frame header intact, so it is the coding process that is refused.
    const FailureCase cases[] = {
        {"text", [] { return FixtureBytes("text.jpg"); }, 53},
        {"PNG", [] { return FixtureBytes("png.jpg"); }, 53},
        {"only FF D8", [] { return FixtureBytes("soi_only.jpg"); }, 51},
        {"frame but no scan", [&] { return CutBeforeScan(baseline()); }, 59},
        {"lossless SOF3", [&] { return Patch(baseline(), 0xC0, -1, 0xC3); }, 60},
        {"hierarchical SOF5", [&] { return Patch(baseline(), 0xC0, -1, 0xC5); }, 60},
        {"12-bit samples", [&] { return Patch(baseline(), 0xC0, 0, 12); }, 15},
        {"width 65535", [&] { return Patch(Patch(baseline(), 0xC0, 3, 0xFF), 0xC0, 4, 0xFF); }, 41},
        {"height 0", [&] { return Patch(Patch(baseline(), 0xC0, 1, 0), 0xC0, 2, 0); }, 32},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MSG(LoadJpegFromBytes(c.bytes()), EJPEG, JpegError(c.code));
    }
}

// ---- Decoding ----

TEST(DecodeJpeg, FailsOnDataLibjpegCannotDecode) {
    // These inputs pass LoadJpegFromBytes, which is called outside the expectation, so the error
    // has to come from decoding. In the scan header, payload byte 2 selects the first component's
    // tables: 0x22 means DC table 2 and AC table 2.
    const FailureCase cases[] = {
        {"empty file", [] { return std::vector<uint8_t>{}; }, 42},
        // Scan tables 2 and 2 were never defined.
        {"undefined Huffman table",
         [] { return Patch(FixtureBytes("baseline.jpg"), 0xDA, 2, 0x22); }, 50},
        {"two components", [] { return FixtureBytes("two_components.jpg"); }, 27},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage image = LoadJpegFromBytes(c.bytes());
        EXPECT_THROW_MSG(DecodeJpeg(image), EJPEG, JpegError(c.code));
        // A failed decode must not leave the image marked as decoded, or a later caller would take
        // a raster that was not completed.
        EXPECT_FALSE(image.Decoded());
    }
}

TEST(DecodeJpeg, DecodesOnceAndKeepsTheRaster) {
    TJPEGImage image = LoadJpeg(Fixture("jpeg/baseline.jpg"));
    const TBitmap& first = DecodeJpeg(image);
    EXPECT_TRUE(image.Decoded());
    // Comparing addresses, not pixels, shows that the second call hands back the same raster
    // instead of decoding again.
    EXPECT_EQ(&DecodeJpeg(image), &first);
}

struct ReferenceCase {
    const char* fixture;
    int screenDepth;
    const char* djpegOptions;
};

// Same library, same parameters: libjpeg's own command-line decoder gives the same pixels,
// through the colour converter, the one-pass gray quantizer and the two-pass colour quantizer.
TEST(DecodeJpeg, MatchesDjpegWithTheFloatingPointDct) {
    // Grayscale is quantized even at 24 bits, so its reference needs the colour limit at both
    // depths. Colour files need it at depth 8 and below, and depth 4 still gets 236 colours, not
    // 16.
    const ReferenceCase cases[] = {
        {"baseline.jpg", 24, ""},
        {"progressive.jpg", 24, ""},
        {"three_scans.jpg", 24, ""},
        {"arithmetic.jpg", 24, ""},
        {"rgb_ids.jpg", 24, ""},
        {"adobe_rgb.jpg", 24, ""},
        {"truncated.jpg", 24, ""},
        {"gray.jpg", 24, "-colors 236"},
        {"gray.jpg", 8, "-colors 236"},
        {"baseline.jpg", 8, "-colors 236"},
        {"progressive.jpg", 4, "-colors 236"},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.screenDepth) + " bits");
        TJPEGImage image = LoadJpeg(Fixture(std::string("jpeg/") + c.fixture),
                                    TDecodeOptions{.screenDepth = c.screenDepth});
        const Difference d = Compare(DecodeJpeg(image), Djpeg(image.Bytes(), c.djpegOptions));
        // No tolerance: one channel off by one in one pixel fails the case.
        EXPECT_EQ(d.max, 0);
    }
}

// Shrink-on-load: a scale hint decodes at the fewest eighths whose size holds it, with djpeg's
// pixels at that scale; a hint as large as the frame, or larger, decodes it whole.
TEST(DecodeJpeg, ScaleHintDecodesWithLibjpegsDctScaling) {
    struct Case {
        const char* fixture;
        int32_t w, h;      // the hint
        int32_t sw, sh;    // the size decoded
        const char* scale; // djpeg's -scale, or "" for none
    };
    // Both sides must hold the hint. For 64 x 48, a hint of 9 x 6 rejects 1/8, which is 8 wide,
    // and takes 2/8, 16 x 12. A hint of 1 x 40 rejects 6/8, 36 high, and takes 7/8, 56 x 42. A
    // width of 57 is just above the 56 of 7/8, so the whole frame is decoded.
    const Case cases[] = {
        {"baseline.jpg", 8, 6, 8, 6, "1/8"},    {"baseline.jpg", 9, 6, 16, 12, "2/8"},
        {"baseline.jpg", 1, 40, 56, 42, "7/8"}, {"progressive.jpg", 20, 1, 24, 18, "3/8"},
        {"gray.jpg", 100, 1, 128, 8, "4/8"},    {"baseline.jpg", 57, 1, 64, 48, ""},
        {"baseline.jpg", 640, 480, 64, 48, ""}, {"rgb_ids.jpg", 17, 13, 24, 18, "3/8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " hinted " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        TJPEGImage image = LoadJpeg(Fixture(std::string("jpeg/") + c.fixture));
        // The size is asked for before the hint is set or anything decoded; the raster below must
        // then agree with this prediction.
        EXPECT_EQ(image.DecodedSizeFor(c.w, c.h), (TScaledSize{c.sw, c.sh}));
        image.ScaleHint(c.w, c.h);
        const TBitmap& raster = image.Decode();
        // The sizes are asserted, so a wrong scale stops the test before the pixels are compared.
        ASSERT_EQ(raster.Width(), c.sw);
        ASSERT_EQ(raster.Height(), c.sh);
        const std::string options =
            std::string(c.scale).empty() ? "" : std::string("-scale ") + c.scale;
        // The leading space separates this from a scale option: the gray case becomes "-scale 4/8
        // -colors 236".
        const std::string quantize = std::string(c.fixture) == "gray.jpg" ? " -colors 236" : "";
        EXPECT_EQ(Compare(raster, Djpeg(image.Bytes(), options + quantize)).max, 0);
    }
}

TEST(DecodeJpeg, GrayscaleComesOutInAtMost236EvenlySpreadGrays) {
    std::set<int> levels;
    // Spreads 236 levels over 0 to 255, with 117 as half of 235 for rounding. Index 5 gives 1392 /
    // 235 = 5 and index 6 gives 1647 / 235 = 7, so level 6 is one of the 20 left out; index 235
    // gives 255.
    for (int i = 0; i < 236; ++i)
        levels.insert((i * 255 + 117) / 235);
    TJPEGImage image = LoadJpeg(Fixture("jpeg/gray.jpg"));
    const TBitmap& raster = DecodeJpeg(image);
    std::set<int> seen;
    for (int32_t y = 0; y < raster.Height(); ++y)
        for (int32_t x = 0; x < raster.Width(); ++x) {
            const TRgb p = raster.Pixel(x, y);
            ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
            seen.insert(p.r);
        }
    // Guards against an empty success: a raster of a few grays, or of one, would pass the
    // membership check below.
    EXPECT_GT(seen.size(), 200u); // the fixture runs through all 256 levels
    for (int gray : seen)
        EXPECT_TRUE(levels.count(gray)) << gray;
}

TEST(DecodeJpeg, ShallowScreenGetsAtMost236Colours) {
    TJPEGImage deep = LoadJpeg(Fixture("jpeg/baseline.jpg"));
    TJPEGImage shallow = LoadJpeg(Fixture("jpeg/baseline.jpg"), TDecodeOptions{.screenDepth = 8});
    const TBitmap& full = DecodeJpeg(deep);
    const TBitmap& reduced = DecodeJpeg(shallow);
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < reduced.Height(); ++y)
        for (int32_t x = 0; x < reduced.Width(); ++x) {
            const TRgb p = reduced.Pixel(x, y);
            // Each channel gets its own byte, so two different colours cannot share a key and the
            // set's size is the number of colours.
            colours.insert(uint32_t(p.r) << 16 | p.g << 8 | p.b);
        }
    EXPECT_LE(colours.size(), 236u);
    // The limit on the colour count alone would accept a ruined picture; the mean ties the reduced
    // one to the full decoding.
    EXPECT_LT(Compare(full, reduced).mean, 4.0);
}

TEST(DecodeJpeg, ComponentsStoredAsRgbGiveTheColoursOfTheYCbCrFile) {
    TJPEGImage reference = LoadJpeg(Fixture("jpeg/baseline.jpg"));
    for (const char* fixture : {"rgb_ids.jpg", "adobe_rgb.jpg"}) {
        SCOPED_TRACE(fixture);
        TJPEGImage image = LoadJpeg(Fixture(std::string("jpeg/") + fixture));
        // Taken for YCbCr, these samples would be far off (a mean difference near 60).
        EXPECT_LT(Compare(DecodeJpeg(reference), DecodeJpeg(image)).mean, 4.0);
    }
}

// The four-component fixtures hold four 16 x 16 patches, stored inverted as Adobe writes them.
TEST(DecodeJpeg, FourComponentPicturesBecomeRgb) {
    const TRgb patches[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {127, 127, 127}};
    for (const char* fixture : {"cmyk.jpg", "ycck.jpg"}) {
        SCOPED_TRACE(fixture);
        TJPEGImage image = LoadJpeg(Fixture(std::string("jpeg/") + fixture));
        const TBitmap& raster = DecodeJpeg(image);
        ASSERT_EQ(raster.Width(), 64);
        for (int i = 0; i < 4; ++i) {
            // Samples the centre of each patch, x = 8, 24, 40 and 56 in row 8, away from the edges
            // where compression blurs neighbouring colours. The tolerance of 6 covers coding and
            // conversion losses.
            const TRgb p = raster.Pixel(16 * i + 8, 8), want = patches[i];
            EXPECT_NEAR(p.r, want.r, 6) << i;
            EXPECT_NEAR(p.g, want.g, 6) << i;
            EXPECT_NEAR(p.b, want.b, 6) << i;
        }
    }
}

TEST(DecodeJpeg, DataCutOffInTheScanDecodesWithTheRestFilledGray) {
    TJPEGImage image = LoadJpeg(Fixture("jpeg/truncated.jpg"));
    const TBitmap& raster = DecodeJpeg(image);
    ASSERT_EQ(raster.Height(), 64);
    // The last row lies beyond the cut. Blocks without data keep zero coefficients, which decode
    // to the middle value 128 in each component, and neutral chroma makes that gray.
    for (int32_t x = 0; x < raster.Width(); ++x)
        ASSERT_EQ(raster.Pixel(x, 63), (TRgb{128, 128, 128})) << x;
}

// ---- Encoding ----

TEST(EncodeJpeg, WritesJfifYCbCrBaselineOrTenScanProgressive) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<uint8_t> out = EncodeJpeg(Smooth(40, 30), 90, progressive);
        const auto segments = WalkJpegMarkers(out);
        // The checks below index segments[1], so a shorter list has to stop the test first.
        ASSERT_GE(segments.size(), 3u);
        EXPECT_EQ(segments[1].marker, 0xE0);
        EXPECT_EQ(segments.back().marker, 0xD9);
        const auto jfif = ReadJfif(out);
        ASSERT_TRUE(jfif);
        EXPECT_EQ(jfif->major, 1);
        EXPECT_EQ(jfif->minor, 1);
        EXPECT_EQ(jfif->unit, 0);
        EXPECT_EQ(jfif->xDensity, 1);
        EXPECT_EQ(jfif->yDensity, 1);
        // No application segments for metadata, colour profiles or Adobe's marker, no comment, and
        // no restart interval: the output carries JFIF as its sole header.
        for (const uint8_t absent : {0xE1, 0xE2, 0xED, 0xEE, 0xFE, 0xDD})
            EXPECT_EQ(CountMarkers(out, absent), 0) << std::hex << int(absent);
        const auto frame = ReadFrame(out);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->sof, progressive ? 0xC2 : 0xC0);
        EXPECT_EQ(frame->precision, 8);
        EXPECT_EQ(frame->width, 40);
        EXPECT_EQ(frame->height, 30);
        ASSERT_EQ(frame->components.size(), 3u);
        // Luma is sampled 2 x 2 against 1 x 1 for chroma, so one chroma sample covers four pixels.
        const int sampling[3][2] = {{2, 2}, {1, 1}, {1, 1}};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(frame->components[c].id, c + 1);
            EXPECT_EQ(frame->components[c].h, sampling[c][0]);
            EXPECT_EQ(frame->components[c].v, sampling[c][1]);
        }
        // Ten is the length of libjpeg's standard progression for three-component YCbCr.
        EXPECT_EQ(CountMarkers(out, 0xDA), progressive ? 10 : 1);
    }
}

TEST(EncodeJpeg, GrayscaleInputStillGivesThreeComponents) {
    TJPEGImage image = LoadJpeg(Fixture("jpeg/gray.jpg"));
    const std::vector<uint8_t> out = EncodeJpeg(DecodeJpeg(image), 90, false);
    EXPECT_EQ(ReadFrame(out)->components.size(), 3u);
    TJPEGImage back = LoadJpegFromBytes(out);
    const TBitmap& raster = DecodeJpeg(back);
    for (int32_t x = 0; x < raster.Width(); ++x) {
        const TRgb p = raster.Pixel(x, 8);
        // Gray passes through YCbCr and back, and rounding may part the channels slightly, so they
        // need not be equal.
        EXPECT_NEAR(p.r, p.g, 3) << x;
        EXPECT_NEAR(p.g, p.b, 3) << x;
    }
}

// Quantization tables: 8-bit entries (Pq 0) and, at quality 100, every entry 1.
std::vector<int> QuantTables(const std::vector<uint8_t>& jpeg, bool* eightBit) {
    std::vector<int> entries;
    *eightBit = true;
    for (const JpegSegment& s : SegmentsWith(WalkJpegMarkers(jpeg), 0xDB)) {
        std::size_t i = s.payloadAt;
        // One segment may hold several tables, so the walk goes on to the end of the payload. A
        // table is one byte of precision and number followed by 64 entries: a step of 65 bytes for
        // 8-bit entries, 129 for 16-bit ones. Two 8-bit tables thus fill a payload of 130.
        while (i < s.payloadAt + s.payloadSize) {
            // The high four bits give the precision; the low four, the table's number, are not
            // needed. One wide table is enough to clear the caller's flag for the whole file.
            const bool wide = jpeg[i] >> 4;
            *eightBit = *eightBit && !wide;
            // Wide entries are stored high byte first. The entries stay in file order, which is
            // enough for callers that look at their values and not at their positions.
            for (int k = 0; k < 64; ++k)
                entries.push_back(wide ? jpeg[i + 1 + 2 * k] << 8 | jpeg[i + 2 + 2 * k]
                                       : jpeg[i + 1 + k]);
            i += 1 + 64 * (wide ? 2 : 1);
        }
    }
    return entries;
}

TEST(EncodeJpeg, QualityIsClampedToOneToHundredWithBaselineTables) {
    const TBitmap raster = Smooth(24, 16);
    EXPECT_EQ(EncodeJpeg(raster, 0, false), EncodeJpeg(raster, 1, false));
    EXPECT_EQ(EncodeJpeg(raster, 200, false), EncodeJpeg(raster, 100, false));
    // Without this, an encoder that ignored quality altogether would pass the two comparisons
    // above.
    EXPECT_NE(EncodeJpeg(raster, 1, false), EncodeJpeg(raster, 100, false));

    bool eightBit = false;
    for (const int entry : QuantTables(EncodeJpeg(raster, 100, false), &eightBit))
        EXPECT_EQ(entry, 1);
    // At quality 1 libjpeg scales its tables by 5000 percent: an entry of 16 becomes 800. Baseline
    // tables cap that at 255, which keeps the entries in 8 bits.
    const std::vector<int> coarse = QuantTables(EncodeJpeg(raster, 1, false), &eightBit);
    EXPECT_TRUE(eightBit);
    EXPECT_EQ(*std::max_element(coarse.begin(), coarse.end()), 255);

    for (const uint8_t quality : {1, 100}) {
        TJPEGImage back = LoadJpegFromBytes(EncodeJpeg(raster, quality, false));
        EXPECT_EQ(DecodeJpeg(back).Width(), 24);
    }
}

TEST(EncodeJpeg, RastersOfOnePixelHighOrWideRoundTrip) {
    // Sides that are no multiple of the 16-pixel unit that 2 x 2 sampling gives, down to a single
    // pixel, make the encoder pad at the edges; the padding must not show in the decoded size or
    // pixels.
    const int32_t sizes[][2] = {{100, 1}, {1, 100}, {1, 1}, {1000, 5}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        const TBitmap raster = Smooth(size[0], size[1]);
        TJPEGImage back = LoadJpegFromBytes(EncodeJpeg(raster, 90, false));
        // Five rows of a steep gradient lose more to chroma subsampling than a photo does.
        EXPECT_LT(Compare(DecodeJpeg(back), raster).mean, 8.0);
    }
}

TEST(EncodeJpeg, RasterWithAZeroSideGivesNoBytes) {
    // No exception and no bare header: the result is an empty vector, whether one side is zero or
    // the bitmap was default-constructed. LoadJpegFromBytes accepts such empty data too, and the
    // error follows on decoding.
    EXPECT_TRUE(EncodeJpeg(TBitmap::Uninitialized(100, 0), 90, false).empty());
    EXPECT_TRUE(EncodeJpeg(TBitmap(), 90, true).empty());
}

// What the batch does to a picture whose size already fits: decode, encode with the input's
// scan layout, and the result decodes close to libjpeg's reference decoding of the input.
TEST(EncodeJpeg, UnscaledPictureSurvivesReencodingCloseToTheReference) {
    for (const char* fixture : {"baseline.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(fixture);
        TJPEGImage input = LoadJpeg(Fixture(std::string("jpeg/") + fixture));
        const std::vector<uint8_t> out = EncodeJpeg(DecodeJpeg(input), 90, input.MultiScan());
        TJPEGImage output = LoadJpegFromBytes(out);
        EXPECT_EQ(output.MultiScan(), input.MultiScan());
        // The reference is made from the input file, not from the raster passed to the encoder, so
        // errors of the first decoding and of the second encoding count together.
        const Difference d = Compare(DecodeJpeg(output), Djpeg(input.Bytes()));
        // The mean catches a shift of the whole picture, the maximum below a local fault that an
        // average would hide.
        EXPECT_LT(d.mean, 2.0);
        EXPECT_LT(d.max, 40);
    }
}

} // namespace
