// The decoder that samples as it goes gives, for every kind of JPEG and every size, the bytes
// of a full decoding followed by the nearest-neighbour stretch, and the same warnings.

#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Factor {
    int h, v;
};

struct Kind {
    const char* name;
    J_COLOR_SPACE space = JCS_YCbCr; // as stored
    std::vector<Factor> factors;     // per component
    bool progressive = false;
    bool restarts = false;
    bool arithmetic = false;
};

// Photo-like content: gradients and noise, so that neighbouring rows and columns differ.
std::vector<uint8_t> Content(int w, int h, int components, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> samples(static_cast<std::size_t>(w) * h * components);
    std::size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                samples[i++] = static_cast<uint8_t>((x * 255 / w + y * 97 / h + c * 60) % 256 ^
                                                    (random() & 0x1F));
    return samples;
}

// Encodes the kind with libjpeg directly: its sampling factors, scans, restarts and coding.
std::vector<uint8_t> Encode(const Kind& kind, int w, int h) {
    const bool gray = kind.space == JCS_GRAYSCALE;
    const bool cmyk = kind.space == JCS_CMYK || kind.space == JCS_YCCK;
    const int components = gray ? 1 : cmyk ? 4 : 3;
    const std::vector<uint8_t> samples = Content(w, h, components, 7u * w + h);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, kind.space);
    jpeg_set_quality(&cinfo, 90, TRUE);
    for (std::size_t c = 0; c < kind.factors.size(); ++c) {
        cinfo.comp_info[c].h_samp_factor = kind.factors[c].h;
        cinfo.comp_info[c].v_samp_factor = kind.factors[c].v;
    }
    if (kind.progressive)
        jpeg_simple_progression(&cinfo);
    if (kind.restarts)
        cinfo.restart_in_rows = 1;
    if (kind.arithmetic)
        cinfo.arith_code = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(w) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The sampled decoding of bytes at size N against the full decoding stretched.
void ExpectSameAsFullDecode(const std::vector<uint8_t>& bytes, int32_t N, const std::string& what,
                            const TDecodeOptions& options = {}) {
    TJPEGImage reference = LoadJpegFromBytes(bytes, options);
    const TScaledSize wh = ScaledSize(reference.Width(), reference.Height(), N);
    const TBitmap expected = StretchRaster(DecodeJpeg(reference), wh.w, wh.h);
    TJPEGImage picture = LoadJpegFromBytes(bytes, options);
    const TBitmap sampled = DecodeSampled(picture, wh.w, wh.h);
    EXPECT_TRUE(testing_support::SameRaster(sampled, expected)) << what << " at N = " << N;
    EXPECT_FALSE(picture.Decoded()) << "the whole picture was kept";
    ASSERT_EQ(picture.Warning().has_value(), reference.Warning().has_value()) << what;
    if (picture.Warning()) {
        EXPECT_EQ(picture.Warning()->kind, reference.Warning()->kind) << what;
        EXPECT_EQ(picture.Warning()->text, reference.Warning()->text) << what;
        EXPECT_EQ(picture.Warning()->count, reference.Warning()->count) << what;
    }
}

const Factor k11{1, 1};
const std::vector<Kind> kKinds = {
    {"4:2:0", JCS_YCbCr, {{2, 2}, k11, k11}},
    {"4:2:2", JCS_YCbCr, {{2, 1}, k11, k11}},
    {"4:4:4", JCS_YCbCr, {k11, k11, k11}},
    {"4:1:1", JCS_YCbCr, {{4, 1}, k11, k11}},
    {"4:4:0", JCS_YCbCr, {{1, 2}, k11, k11}},
    {"Y 2x2, chroma 1x2", JCS_YCbCr, {{2, 2}, {1, 2}, {1, 2}}},
    {"all 1x2", JCS_YCbCr, {{1, 2}, {1, 2}, {1, 2}}},
    {"4:2:0 progressive", JCS_YCbCr, {{2, 2}, k11, k11}, true},
    {"4:2:2 progressive", JCS_YCbCr, {{2, 1}, k11, k11}, true},
    {"4:2:0 restart every row", JCS_YCbCr, {{2, 2}, k11, k11}, false, true},
    {"4:2:0 arithmetic", JCS_YCbCr, {{2, 2}, k11, k11}, false, false, true},
    {"4:2:0 arithmetic progressive", JCS_YCbCr, {{2, 2}, k11, k11}, true, false, true},
    {"grayscale", JCS_GRAYSCALE, {k11}},
    {"grayscale progressive", JCS_GRAYSCALE, {k11}, true},
    {"CMYK", JCS_CMYK, {k11, k11, k11, k11}},
    {"YCCK 4:2:0", JCS_YCCK, {{2, 2}, k11, k11, {2, 2}}},
};

constexpr int32_t kSizes[] = {1, 7, 100, 333, 203, 800};

} // namespace

TEST(DecodeSampled, EveryKindAndSizeGivesTheFullDecodesPixels) {
    for (const Kind& kind : kKinds) {
        const std::vector<uint8_t> bytes = Encode(kind, 203, 157);
        for (const int32_t N : kSizes)
            ExpectSameAsFullDecode(bytes, N, kind.name);
        // Cut short: the rest is filled in (and a progressive picture's blocks are smoothed).
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() * 3 / 5);
        for (const int32_t N : kSizes)
            ExpectSameAsFullDecode(cut, N, std::string(kind.name) + ", cut short");
    }
}

// On an 8-bit screen colour is quantized with dithering that runs from row to row: no row may
// be skipped, and the result is still the full decoding's.
TEST(DecodeSampled, EightBitScreen) {
    const TDecodeOptions eightBits{.screenDepth = 8};
    for (const Kind& kind : {kKinds[0], kKinds[7], kKinds[12]}) {
        const std::vector<uint8_t> bytes = Encode(kind, 203, 157);
        for (const int32_t N : kSizes)
            ExpectSameAsFullDecode(bytes, N, std::string(kind.name) + " on 8 bits", eightBits);
    }
}

// Pictures smaller than one MCU, and a 3-pixel-wide 4:2:0 picture tall enough to skip rows
// (where an unaligned skip gave other rows).
TEST(DecodeSampled, TinyAndNarrowPictures) {
    for (int w = 1; w <= 5; ++w)
        for (int h = 1; h <= 5; ++h) {
            const std::vector<uint8_t> bytes = Encode(kKinds[0], w, h);
            for (const int32_t N : {1, 2, 3, 7})
                ExpectSameAsFullDecode(bytes, N,
                                       "4:2:0 " + std::to_string(w) + "x" + std::to_string(h));
        }
    const std::vector<uint8_t> narrow = Encode(kKinds[0], 3, 400);
    for (const int32_t N : {1, 7, 100, 133, 399, 400})
        ExpectSameAsFullDecode(narrow, N, "4:2:0 3x400");
}

// The sampling of a real camera, Y 2x2 with chroma 1x2 (a Minolta DiMAGE EX's, 1344 x 1008),
// where a skip from an odd row gave other rows; the fixture adds the camera's restart marker
// every 4 MCUs (tests/fixtures/jpeg/make_sampling.py).
TEST(DecodeSampled, MinoltaSampling) {
    const std::vector<uint8_t> bytes = Encode(kKinds[5], 1344, 1008);
    for (const int32_t N : {1, 7, 100, 333, 800, 1344})
        ExpectSameAsFullDecode(bytes, N, "Y 2x2, chroma 1x2, 1344x1008");
    const std::vector<uint8_t> file =
        testing_support::ReadFile(testing_support::Fixture("jpeg/sampling_2x2_1x2_1x2.jpg"));
    for (const int32_t N : {1, 7, 100, 143, 144, 191, 192, 333, 800, 1344})
        ExpectSameAsFullDecode(file, N, "sampling_2x2_1x2_1x2.jpg");
}

// The committed files of unusual kinds (Adobe RGB, CMYK, YCCK, three scans, two components,
// arithmetic, a cut file) and every converted file of the damaged corpus.
TEST(DecodeSampled, CommittedFiles) {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"jpeg", "bad"})
        for (const auto& entry :
             std::filesystem::directory_iterator(testing_support::Fixture(folder)))
            if (entry.is_regular_file() && entry.path().extension() == ".jpg")
                files.push_back(entry.path());
    for (const std::filesystem::path& path : files) {
        const std::vector<uint8_t> bytes = testing_support::ReadFile(path.string());
        TJPEGImage header;
        try {
            header = LoadJpegFromBytes(bytes);
            TJPEGImage full = LoadJpegFromBytes(bytes);
            (void)DecodeJpeg(full);
        } catch (const std::exception&) {
            continue; // the bad-input tests cover the files that fail
        }
        if (header.Width() == 0)
            continue;
        for (const int32_t N : {1, 7, 100, 333})
            ExpectSameAsFullDecode(bytes, N, path.filename().string());
    }
}

// A damaged picture fails as damaged whatever the size asked for: a target above the raster limit
// is not made before the picture is decoded.
TEST(DecodeSampled, DamagedPictureAtAHugeSizeFailsAsDamaged) {
    for (const char* name : {"unknown_marker_in_scan.jpg", "undefined_huffman_table.jpg",
                             "no_quantization_table.jpg"}) {
        const std::vector<uint8_t> bytes =
            testing_support::ReadFile(testing_support::Fixture(std::string("bad/") + name));
        for (const int32_t N : {100, 20000}) {
            TJPEGImage picture = LoadJpegFromBytes(bytes);
            const TScaledSize wh = ScaledSize(picture.Width(), picture.Height(), N);
            EXPECT_THROW((void)ScaleImage(picture, wh.w, wh.h), EJPEG) << name << " at " << N;
        }
    }
}
