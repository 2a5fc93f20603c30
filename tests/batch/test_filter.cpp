// The filtered downscale: a test pattern against a reference worked out here in double
// precision; the streamed rows of a picture against the whole raster filtered; every kind of
// JPEG through shrink-on-load against its full decoding with the same filter; orientation,
// colour conversion before blending, and the targets without pixels.

#include "batch/Convert.h"
#include "batch/Filter.h"
#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "support/JpegKinds.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using testing_support::Psnr;

using testing_support::EncodeJpegKind;
using testing_support::JpegKind;

double LanczosFormula(double x) {
    if (x == 0)
        return 1;
    if (std::abs(x) >= 3)
        return 0;
    const double p = std::numbers::pi;
    return 3 * std::sin(p * x) * std::sin(p * x / 3) / (p * p * x * x);
}
double CubicFormula(double x) {
    const double t = std::abs(x);
    return t < 1   ? 1.5 * t * t * t - 2.5 * t * t + 1
           : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2
                   : 0;
}
double TriangleFormula(double x) {
    return std::max(0.0, 1 - std::abs(x));
}

double ToLinear(double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double FromLinear(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return 255 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// One axis in double: each target line a weighted mean of the source lines whose centres lie
// within the kernel's support widened by the reduction.
std::vector<double> Resize1D(const std::vector<double>& in, int32_t out, double (*k)(double),
                             double support) {
    const auto n = static_cast<int32_t>(in.size());
    const double scale = double(n) / out, widening = std::max(scale, 1.0);
    std::vector<double> result(static_cast<std::size_t>(out));
    for (int32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        double sum = 0, total = 0;
        for (int32_t x = 0; x < n; ++x) {
            const double d = x + 0.5 - centre;
            if (std::abs(d) >= support * widening)
                continue;
            const double w = k(d / widening);
            sum += w * in[std::size_t(x)];
            total += w;
        }
        result[std::size_t(i)] = sum / total;
    }
    return result;
}

TBitmap Reference(const TBitmap& source, int32_t w, int32_t h, double (*k)(double), double support,
                  bool linear) {
    const int32_t W = source.Width(), H = source.Height();
    TBitmap out = TBitmap::Uninitialized(w, h);
    for (int c = 0; c < 3; ++c) {
        std::vector<std::vector<double>> across;
        for (int32_t y = 0; y < H; ++y) {
            std::vector<double> row;
            for (int32_t x = 0; x < W; ++x) {
                const double v = source.ScanLine(y)[3 * x + c];
                row.push_back(linear ? ToLinear(v) : v);
            }
            across.push_back(Resize1D(row, w, k, support));
        }
        for (int32_t x = 0; x < w; ++x) {
            std::vector<double> column;
            for (int32_t y = 0; y < H; ++y)
                column.push_back(across[std::size_t(y)][std::size_t(x)]);
            const std::vector<double> down = Resize1D(column, h, k, support);
            for (int32_t y = 0; y < h; ++y) {
                const double v = linear ? FromLinear(down[std::size_t(y)]) : down[std::size_t(y)];
                out.ScanLine(y)[3 * x + c] =
                    static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
        }
    }
    return out;
}

// Sharp edges, one-pixel lines, noise: what makes a careless downscale alias.
TBitmap TestPattern(int32_t w, int32_t h) {
    std::mt19937 random(5);
    return testing_support::MakeRaster(w, h, [&random](int32_t x, int32_t y) {
        const uint8_t noise = static_cast<uint8_t>(random() & 0x3F);
        return TRgb{static_cast<uint8_t>(x % 7 == 0 ? 250 : 20 + noise),
                    static_cast<uint8_t>((x / 9 + y / 9) % 2 ? 230 : 10),
                    static_cast<uint8_t>(y % 3 == 0 ? 0 : 200 - noise)};
    });
}

TEST(FilterRaster, DownscaleOfATestPatternIsTheDoubleReferenceWithinOneLevel) {
    struct Case {
        TFilter filter;
        double (*formula)(double);
        double support;
        int32_t W, H, w, h;
        bool linear;
    };
    const Case cases[] = {
        {TFilter::Lanczos3, LanczosFormula, 3, 203, 157, 61, 47, false},
        {TFilter::Lanczos3, LanczosFormula, 3, 203, 157, 61, 47, true},
        {TFilter::Cubic, CubicFormula, 2, 120, 90, 37, 90, false},
        {TFilter::Linear, TriangleFormula, 1, 64, 64, 5, 3, true},
        {TFilter::Lanczos3, LanczosFormula, 3, 31, 17, 80, 41, false}, // an enlargement
        {TFilter::Lanczos3, LanczosFormula, 3, 1, 40, 1, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FilterName(c.filter)) + (c.linear ? " linear " : " ") +
                     std::to_string(c.W) + "x" + std::to_string(c.H) + " to " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        const TBitmap source = TestPattern(c.W, c.H);
        const TBitmap filtered =
            FilterRaster(source, c.w, c.h, {.filter = c.filter, .linear = c.linear});
        const TBitmap expected = Reference(source, c.w, c.h, c.formula, c.support, c.linear);
        EXPECT_LE(testing_support::Compare(filtered, expected).max, 1);
    }
}

// Streamed through the ring, row by row, the picture gives what its whole raster filtered gives.
TEST(FilterResampler, StreamedRowsAreTheWholeRasterFiltered) {
    const std::vector<uint8_t> bytes =
        EncodeJpegKind({"4:2:0", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}}, 403, 301,
                       testing_support::PhotoLike(403, 301));
    for (const TFilter filter : {TFilter::Box, TFilter::Linear, TFilter::Cubic, TFilter::Lanczos3})
        for (const auto& [w, h] : {std::pair{100, 75}, {403, 301}, {13, 211}, {900, 20}}) {
            SCOPED_TRACE(std::string(FilterName(filter)) + " to " + std::to_string(w) + "x" +
                         std::to_string(h));
            const TFilterSettings settings{.filter = filter, .margin = 0, .fastDct = false};
            TJPEGImage picture = LoadJpegFromBytes(bytes);
            const TBitmap streamed = TFilterResampler(settings).Resample(picture, 1, w, h);
            EXPECT_FALSE(picture.Decoded());
            TJPEGImage whole = LoadJpegFromBytes(bytes);
            EXPECT_TRUE(testing_support::SameRaster(streamed,
                                                    FilterRaster(whole.Decode(), w, h, settings)));
        }
}

// Shrink-on-load (a DCT-scaled decoding with the integer IDCT at least twice the target) against
// the full decoding with the same filter, for every kind of JPEG: within 38 dB, where the
// difference is that of a careful downscale and a slightly softer one.
TEST(FilterResampler, ShrinkOnLoadKeepsTheFullDecodesResultForEveryKind) {
    struct Case {
        JpegKind kind;
        int32_t W, H, w, h;
    };
    const Case cases[] = {
        {{"4:4:4", JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}}, 801, 601, 200, 150},
        {{"4:2:2", JCS_YCbCr, {{2, 1}, {1, 1}, {1, 1}}}, 801, 601, 200, 150},
        {{"4:2:0", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}}, 801, 601, 200, 150},
        {{"4:1:1", JCS_YCbCr, {{4, 1}, {1, 1}, {1, 1}}}, 801, 601, 200, 150},
        {{"progressive", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}, true}, 801, 601, 100, 75},
        {{"grayscale", JCS_GRAYSCALE, {{1, 1}}}, 801, 601, 200, 150},
        {{"CMYK", JCS_CMYK, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 801, 601, 200, 150},
        {{"restart intervals", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}, false, true},
         801,
         601,
         150,
         113},
        {{"odd sizes", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}}, 997, 643, 163, 105},
        {{"1 x N", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}}, 1, 2000, 1, 400},
        {{"16384 wide", JCS_YCbCr, {{2, 2}, {1, 1}, {1, 1}}}, 16384, 64, 1600, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.name);
        const std::vector<uint8_t> bytes =
            EncodeJpegKind(c.kind, c.W, c.H, testing_support::PhotoLike(c.W, c.H));
        TJPEGImage full = LoadJpegFromBytes(bytes);
        const TFilterSettings settings{.filter = TFilter::Lanczos3};
        const TBitmap expected = FilterRaster(full.Decode(), c.w, c.h, settings);
        TJPEGImage picture = LoadJpegFromBytes(bytes);
        const TFilterResampler resampler(settings);
        const TScaledSize decoded = resampler.DecodedSize(picture, c.w, c.h);
        EXPECT_GE(decoded.w, std::min(2 * c.w, c.W));
        EXPECT_GE(decoded.h, std::min(2 * c.h, c.H));
        if (c.W >= 4 * c.w && c.H >= 4 * c.h) {
            EXPECT_LT(int64_t{decoded.w} * decoded.h, int64_t{c.W} * c.H) << "decoded whole";
        }
        const TBitmap filtered = resampler.Resample(picture, 1, c.w, c.h);
        EXPECT_GE(Psnr(filtered, expected), 38.0);
    }
}

// Turning the small result after the filter gives what filtering the turned picture gives.
TEST(FilterResampler, TurnedAfterAsIfBefore) {
    const std::vector<uint8_t> bytes =
        EncodeJpegKind({"4:4:4", JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}}, 120, 80,
                       testing_support::PhotoLike(120, 80));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const bool swap = SwapsSides(orientation);
        const int32_t w = swap ? 27 : 41, h = swap ? 41 : 27;
        const TFilterSettings settings{.filter = TFilter::Lanczos3, .margin = 0};
        TJPEGImage picture = LoadJpegFromBytes(bytes);
        const TBitmap turned = TFilterResampler(settings).Resample(picture, orientation, w, h);
        TJPEGImage whole = LoadJpegFromBytes(bytes);
        const TBitmap expected =
            FilterRaster(OrientRaster(whole.Decode(), orientation), w, h, settings);
        EXPECT_LE(testing_support::Compare(turned, expected).max, 1);
    }
}

// The colour conversion runs on the decoded rows, before the blending.
TEST(FilterResampler, ColoursAreConvertedBeforeBlending) {
    const std::vector<uint8_t> bytes =
        testing_support::ReadFile(testing_support::Fixture("jpeg/baseline.jpg"));
    const auto square = [](const uint8_t* in, uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < 3 * count; ++i)
            out[i] = static_cast<uint8_t>(in[i] * in[i] / 255);
    };
    const TFilterSettings settings{.filter = TFilter::Linear, .margin = 0, .fastDct = false};
    TJPEGImage picture = LoadJpegFromBytes(bytes);
    const TBitmap converted = TFilterResampler(settings, square).Resample(picture, 1, 16, 12);
    TJPEGImage whole = LoadJpegFromBytes(bytes);
    TBitmap squared = TBitmap::Uninitialized(whole.Width(), whole.Height());
    const TBitmap& decoded = whole.Decode();
    for (int32_t y = 0; y < decoded.Height(); ++y)
        square(decoded.ScanLine(y), squared.ScanLine(y), std::size_t(decoded.Width()));
    EXPECT_TRUE(testing_support::SameRaster(converted, FilterRaster(squared, 16, 12, settings)));
}

// A target without pixels still decodes the picture, so that its damage is reported; one above
// the raster limit fails as damaged data first, and then as too large.
TEST(FilterResampler, TargetsWithoutPixelsAndAboveTheLimit) {
    const std::vector<uint8_t> cut =
        testing_support::ReadFile(testing_support::Fixture("jpeg/truncated.jpg"));
    for (const auto& [w, h] : {std::pair{0, 5}, {7, 0}}) {
        TJPEGImage picture = LoadJpegFromBytes(cut);
        const TBitmap none = TFilterResampler({}).Resample(picture, 1, w, h);
        EXPECT_EQ(none.Width(), w);
        EXPECT_EQ(none.Height(), h);
        EXPECT_FALSE(none.HasPixels());
        EXPECT_TRUE(picture.Warning().has_value());
    }
    TJPEGImage picture = LoadJpegFromBytes(cut);
    EXPECT_THROW(TFilterResampler({}).Resample(picture, 1, 100000, 100000), EOutOfResources);
    EXPECT_TRUE(picture.Warning().has_value());
}

// The memory a filtered conversion needs besides the decoding: its result's raster and little
// more, which a picture streamed at half its size keeps far below the decoded picture's.
TEST(FilterMemoryNeed, IsTheResultAndAFewRows) {
    const uint64_t raster = 800 * 600 * 3;
    const uint64_t need = FilterMemoryNeed({2016, 1512}, {800, 600}, TFilter::Lanczos3, false);
    EXPECT_GT(need, raster);
    EXPECT_LT(need, raster + 600 * 1024);
    EXPECT_GT(FilterMemoryNeed({2016, 1512}, {800, 600}, TFilter::Lanczos3, true), 2 * raster);
    EXPECT_EQ(FilterMemoryNeed({2016, 1512}, {800, 600}, TFilter::Nearest, false), 0u);
}

} // namespace

namespace {

// The sampling factors of a JPEG's first component.
std::pair<int, int> LumaSampling(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    const std::pair<int, int> factors{cinfo.comp_info[0].h_samp_factor,
                                      cinfo.comp_info[0].v_samp_factor};
    jpeg_destroy_decompress(&cinfo);
    return factors;
}

} // namespace

// The conversion with a filter: the result names it and keeps its colour at every pixel from
// quality 90 on; nearest-neighbour's results keep libjpeg's 4:2:0.
TEST(ConvertPicture, FilteredResults) {
    const std::string picture = testing_support::Fixture("jpeg/baseline.jpg");
    struct Case {
        TFilter filter;
        uint8_t quality;
        std::pair<int, int> sampling;
    };
    for (const Case& c : {Case{TFilter::Nearest, 95, {2, 2}}, Case{TFilter::Lanczos3, 95, {1, 1}},
                          Case{TFilter::Lanczos3, 89, {2, 2}}, Case{TFilter::Box, 90, {1, 1}}}) {
        SCOPED_TRACE(std::string(FilterName(c.filter)) + " at " + std::to_string(c.quality));
        TConvertSettings settings;
        settings.size = 32;
        settings.square = false;
        settings.quality = c.quality;
        settings.filter = c.filter;
        const TConvertedPicture result =
            ConvertPicture(picture, {}, [&settings] { return settings; });
        EXPECT_EQ(result.filter, c.filter);
        EXPECT_EQ(LumaSampling(result.bytes), c.sampling);
    }
}
