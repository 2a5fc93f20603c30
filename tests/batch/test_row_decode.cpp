// The JPEG decoder's rows (DecodeRows) are the raster Decode gives, row by row: for every kind
// of JPEG, at every DCT scale its hint asks for, with the picture's own CMYK conversion and the
// same warnings; with the integer IDCT they are djpeg -dct int's pixels.

#include "batch/Jpeg.h"
#include "support/JpegKinds.h"
#include "support/LibjpegReference.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::EncodeJpegKind;
using testing_support::JpegKind;

// The rows as a raster, and whether they came in order, each once.
class TCollect : public IRowSink {
public:
    void Begin(int32_t w, int32_t h) override {
        raster = TBitmap::Uninitialized(w, h);
        ++begun;
    }
    void Row(int32_t y, const uint8_t* rgb) override {
        inOrder = inOrder && y == next;
        ++next;
        std::copy(rgb, rgb + raster.Stride(), raster.ScanLine(y));
    }
    TBitmap raster;
    int begun = 0;
    int32_t next = 0;
    bool inOrder = true;
};

const std::vector<JpegKind> kKinds = {
    {"4:4:4", JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}},
    {"4:2:2", JCS_YCbCr, {{2, 1}, {1, 1}, {1, 1}}},
    {"4:2:0", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}},
    {"4:1:1", JCS_YCbCr, {{4, 1}, {1, 1}, {1, 1}}},
    {"4:2:0 progressive", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}, true},
    {"4:2:0 restarts", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}, false, true},
    {"grayscale", JCS_GRAYSCALE, {{1, 1}}},
    {"CMYK", JCS_CMYK, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
    {"YCCK 4:2:0", JCS_YCCK, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
};

void ExpectRowsAreTheDecode(const std::vector<uint8_t>& bytes, int32_t hintW, int32_t hintH,
                            const std::string& what) {
    SCOPED_TRACE(what + " hinted " + std::to_string(hintW) + "x" + std::to_string(hintH));
    TJPEGImage whole = LoadJpegFromBytes(bytes);
    TJPEGImage rows = LoadJpegFromBytes(bytes);
    whole.ScaleHint(hintW, hintH);
    rows.ScaleHint(hintW, hintH);
    const TBitmap& expected = whole.Decode();
    TCollect collect;
    rows.DecodeRows(collect, false);
    EXPECT_EQ(collect.begun, 1);
    EXPECT_TRUE(collect.inOrder);
    EXPECT_EQ(collect.next, expected.Height());
    EXPECT_TRUE(testing_support::SameRaster(collect.raster, expected));
    EXPECT_FALSE(rows.Decoded()) << "the whole picture was kept";
    ASSERT_EQ(rows.Warning().has_value(), whole.Warning().has_value());
    if (rows.Warning()) {
        EXPECT_EQ(rows.Warning()->kind, whole.Warning()->kind);
        EXPECT_EQ(rows.Warning()->text, whole.Warning()->text);
        EXPECT_EQ(rows.Warning()->count, whole.Warning()->count);
    }
}

TEST(DecodeRows, EveryKindAndScaleGivesDecodesRaster) {
    for (const JpegKind& kind : kKinds) {
        const std::vector<uint8_t> bytes =
            EncodeJpegKind(kind, 203, 157, testing_support::PhotoLike(203, 157));
        for (const int32_t w : {1, 26, 51, 77, 102, 127, 153, 178, 203})
            ExpectRowsAreTheDecode(bytes, w, 1, kind.name);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() * 3 / 5);
        ExpectRowsAreTheDecode(cut, 51, 1, std::string(kind.name) + ", cut short");
        ExpectRowsAreTheDecode(cut, 203, 157, std::string(kind.name) + ", cut short");
    }
}

TEST(DecodeRows, CommittedFilesAndCmykConversion) {
    for (const char* name : {"baseline.jpg", "progressive.jpg", "gray.jpg", "cmyk.jpg", "ycck.jpg",
                             "truncated.jpg", "three_scans.jpg", "arithmetic.jpg"}) {
        const std::vector<uint8_t> bytes =
            testing_support::ReadFile(testing_support::Fixture(std::string("jpeg/") + name));
        ExpectRowsAreTheDecode(bytes, 1, 1, name);
        ExpectRowsAreTheDecode(bytes, 100000, 100000, name);
    }
    // The picture's own conversion replaces the decoder's, in the rows as in Decode.
    const std::vector<uint8_t> cmyk =
        testing_support::ReadFile(testing_support::Fixture("jpeg/cmyk.jpg"));
    const auto inkAsGray = [](const uint8_t* ink, uint8_t* rgb, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = ink[4 * i + 3];
    };
    TJPEGImage whole = LoadJpegFromBytes(cmyk);
    TJPEGImage rows = LoadJpegFromBytes(cmyk);
    whole.SetCmykConversion(inkAsGray);
    rows.SetCmykConversion(inkAsGray);
    TCollect collect;
    rows.DecodeRows(collect, false);
    EXPECT_TRUE(testing_support::SameRaster(collect.raster, whole.Decode()));
}

// The integer IDCT is libjpeg's own, as djpeg -dct int gives it; and a decoded picture gives
// its raster's rows.
TEST(DecodeRows, IntegerIdctAndDecodedPicture) {
    const std::string path = testing_support::Fixture("jpeg/baseline.jpg");
    for (const char* scale : {"1/8", "2/8", "4/8", "8/8"}) {
        SCOPED_TRACE(scale);
        TJPEGImage image = LoadJpeg(path);
        const int eighths = scale[0] - '0';
        image.ScaleHint((image.Width() * eighths + 7) / 8, 1);
        TCollect collect;
        image.DecodeRows(collect, true);
        // djpeg's float option comes first; the later -dct int wins.
        const TBitmap expected =
            testing_support::DjpegFile(path, std::string("-scale ") + scale + " -dct int");
        EXPECT_EQ(testing_support::Compare(collect.raster, expected).max, 0);
    }
    TJPEGImage decoded = LoadJpeg(path);
    const TBitmap& raster = decoded.Decode();
    TCollect collect;
    decoded.DecodeRows(collect, true);
    EXPECT_TRUE(testing_support::SameRaster(collect.raster, raster));
}

TEST(DecodeRows, FastSizesAreTheVectorisedScalings) {
    struct Case {
        int32_t w, h, sw, sh;
    };
    // baseline.jpg is 64 x 48: 1/8 is 8 x 6, 1/4 16 x 12, 1/2 32 x 24.
    const Case cases[] = {{1, 1, 8, 6},     {8, 6, 8, 6},    {9, 1, 16, 12},  {17, 1, 32, 24},
                          {24, 18, 32, 24}, {33, 1, 64, 48}, {1, 25, 64, 48}, {500, 500, 64, 48}};
    TJPEGImage image = LoadJpeg(testing_support::Fixture("jpeg/baseline.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(image.FastDecodedSizeFor(c.w, c.h), (TScaledSize{c.sw, c.sh}));
        // A hint of the fast size decodes at it.
        EXPECT_EQ(image.DecodedSizeFor(c.sw, c.sh), (TScaledSize{c.sw, c.sh}));
    }
}

} // namespace
