// The other formats as a user meets them: fixtures made by other tools (ImageMagick, cwebp,
// heif-enc), converted by obralec-cli, and the results read back by other decoders (dwebp,
// heif-convert, ImageMagick). Each result is compared with the source's own decode, by those
// tools, scaled the same way; transparency must be laid onto the background or kept as the
// result's format and the square say.

#include "CliProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

// The pictures converted at --size 320 from 640 x 480: every side halved exactly.
constexpr int kWidth = 320, kHeight = 240;
constexpr const char* kBackground = "#20c040";
constexpr uint8_t kBackgroundRgb[3] = {0x20, 0xc0, 0x40};

bool Shell(const std::string& command) {
    return std::system(("cd /tmp && (" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

bool HasTools() {
    return Shell("command -v convert && command -v cwebp && command -v dwebp && "
                 "command -v heif-enc && command -v heif-convert");
}

// A picture read from a PAM file, as RGBA.
struct TRgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    bool Opaque() const {
        for (std::size_t i = 3; i < px.size(); i += 4)
            if (px[i] != 255)
                return false;
        return true;
    }
};

TRgba ReadPam(const std::string& path) {
    const std::string text = cli_process::Text(path);
    TRgba image;
    std::istringstream header(text);
    std::string word;
    int depth = 0, maxval = 0;
    header >> word;
    if (word != "P7")
        return image;
    while (header >> word && word != "ENDHDR") {
        if (word == "WIDTH")
            header >> image.w;
        else if (word == "HEIGHT")
            header >> image.h;
        else if (word == "DEPTH")
            header >> depth;
        else if (word == "MAXVAL")
            header >> maxval;
        else if (word == "TUPLTYPE")
            header >> word;
    }
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    const std::size_t count = std::size_t(image.w) * std::size_t(image.h);
    if (maxval != 255 || depth < 1 || depth > 4 || text.size() < start + count * depth)
        return TRgba{};
    image.px.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* in = reinterpret_cast<const uint8_t*>(text.data() + start + i * depth);
        const bool colour = depth >= 3;
        for (int c = 0; c < 3; ++c)
            image.px[4 * i + c] = in[colour ? c : 0];
        image.px[4 * i + 3] = depth == 2 || depth == 4 ? in[depth - 1] : 255;
    }
    return image;
}

// The command that decodes a picture file into an 8-bit PAM, by the tool of its kind.
std::string DecodeCommand(const std::string& in, const std::string& pam) {
    const std::string ext = in.substr(in.rfind('.') + 1);
    if (ext == "webp")
        return "dwebp -quiet -pam " + in + " -o " + pam;
    if (ext == "heic" || ext == "avif")
        return "heif-convert " + in + " " + pam + ".png && convert " + pam +
               ".png -depth 8 pam:" + pam;
    return "convert '" + in + "[0]' -colorspace sRGB -depth 8 pam:" + pam;
}

// Each pixel laid onto rgb by its opacity, as 8-bit colours.
std::vector<uint8_t> Flattened(const TRgba& image, const uint8_t* rgb) {
    std::vector<uint8_t> out(image.px.size() / 4 * 3);
    for (std::size_t i = 0; i < out.size() / 3; ++i) {
        const unsigned a = image.px[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            out[3 * i + c] =
                static_cast<uint8_t>((image.px[4 * i + c] * a + rgb[c] * (255 - a) + 127) / 255);
    }
    return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::vector<uint8_t> AlphaOf(const TRgba& image) {
    std::vector<uint8_t> alpha;
    for (std::size_t i = 3; i < image.px.size(); i += 4)
        alpha.push_back(image.px[i]);
    return alpha;
}

enum class TAlpha {
    None,      // an opaque source
    Flattened, // laid onto the background: the result is opaque
    Kept,      // the result carries the source's opacity
};

struct TFormatCase {
    const char* name;
    // Made in the folder from smooth.png (opaque) or alpha.png (a soft transparent edge).
    const char* source;
    const char* make;
    std::vector<std::string> options;
    const char* result;
    TAlpha alpha;
    bool square = false;
};

const TFormatCase kCases[] = {
    {"png_rgb8", "a.png", "cp smooth.png a.png", {}, "a.jpg", TAlpha::None},
    {"png_rgb16", "a.png", "convert smooth.png -depth 16 PNG48:a.png", {}, "a.jpg", TAlpha::None},
    {"png_palette",
     "a.png",
     "convert smooth.png +dither -colors 200 PNG8:a.png",
     {},
     "a.jpg",
     TAlpha::None},
    {"png_gray8",
     "a.png",
     "convert smooth.png -colorspace Gray -depth 8 a.png",
     {},
     "a.jpg",
     TAlpha::None},
    {"png_gray_alpha16_to_png",
     "a.png",
     "convert alpha.png -colorspace Gray -depth 16 a.png",
     {"--format", "png"},
     "a.png",
     TAlpha::Kept},
    {"png_rgba_interlaced_to_webp",
     "a.png",
     "convert alpha.png -interlace PNG PNG32:a.png",
     {"--format", "webp"},
     "a.webp",
     TAlpha::Kept},
    // Its hard edge against the background would be blurred by JPEG's halved colour detail, not
    // by the decoding: a PNG square is laid onto the background without loss.
    {"png_palette_trns_square",
     "a.png",
     "convert alpha.png -channel A -threshold 50% +channel +dither PNG8:a.png",
     {"--format", "png", "--square"},
     "a.png",
     TAlpha::Flattened,
     true},
    {"png_rgba_square_to_png",
     "a.png",
     "cp alpha.png a.png",
     {"--format", "png", "--square"},
     "a.png",
     TAlpha::Flattened,
     true},
    {"webp_lossy", "a.webp", "cwebp -quiet -q 95 smooth.png -o a.webp", {}, "a.jpg", TAlpha::None},
    {"webp_lossless_alpha_to_png",
     "a.webp",
     "cwebp -quiet -lossless -exact alpha.png -o a.webp",
     {"--format", "png"},
     "a.png",
     TAlpha::Kept},
    {"webp_lossy_alpha_to_avif",
     "a.webp",
     "cwebp -quiet -q 95 -alpha_q 100 alpha.png -o a.webp",
     {"--format", "avif"},
     "a.avif",
     TAlpha::Kept},
    {"webp_alpha_to_jpeg",
     "a.webp",
     "cwebp -quiet -q 95 alpha.png -o a.webp",
     {},
     "a.jpg",
     TAlpha::Flattened},
    {"heic",
     "IMG_0001.HEIC",
     "heif-enc -q 90 smooth.png -o IMG_0001.HEIC",
     {},
     "IMG_0001.jpg",
     TAlpha::None},
    {"heic_to_webp",
     "a.heic",
     "heif-enc -q 90 smooth.png -o a.heic",
     {"--format", "webp"},
     "a.webp",
     TAlpha::None},
    {"avif_alpha_to_webp",
     "a.avif",
     "heif-enc -A -q 90 alpha.png -o a.avif",
     {"--format", "webp"},
     "a.webp",
     TAlpha::Kept},
    {"avif_alpha_to_jpeg",
     "a.avif",
     "heif-enc -A -q 90 alpha.png -o a.avif",
     {},
     "a.jpg",
     TAlpha::Flattened},
    {"avif_to_avif",
     "a.avif",
     "heif-enc -A -q 90 smooth.png -o a.avif",
     {"--format", "avif"},
     "a.avif",
     TAlpha::None},
    {"tiff_rgb8_to_webp",
     "a.tif",
     "convert smooth.png -depth 8 a.tif",
     {"--format", "webp"},
     "a.webp",
     TAlpha::None},
    {"tiff_rgb16", "a.tiff", "convert smooth.png -depth 16 a.tiff", {}, "a.jpg", TAlpha::None},
    {"tiff_gray8",
     "a.tif",
     "convert smooth.png -colorspace Gray -depth 8 a.tif",
     {},
     "a.jpg",
     TAlpha::None},
    {"tiff_gray16",
     "a.tif",
     "convert smooth.png -colorspace Gray -depth 16 a.tif",
     {},
     "a.jpg",
     TAlpha::None},
    {"tiff_cmyk8",
     "a.tif",
     "convert smooth.png -colorspace CMYK -depth 8 a.tif",
     {},
     "a.jpg",
     TAlpha::None},
    {"tiff_cmyk16",
     "a.tif",
     "convert smooth.png -colorspace CMYK -depth 16 a.tif",
     {},
     "a.jpg",
     TAlpha::None},
    {"tiff_rgba_to_png",
     "a.tif",
     "convert alpha.png -depth 8 a.tif",
     {"--format", "png"},
     "a.png",
     TAlpha::Kept},
    {"tiff_tiled_lzw",
     "a.tif",
     "convert smooth.png -depth 8 -compress lzw -define tiff:tile-geometry=128x128 a.tif",
     {},
     "a.jpg",
     TAlpha::None},
    {"tiff_two_pages",
     "a.tif",
     "convert smooth.png -depth 8 \\( smooth.png -negate \\) a.tif",
     {},
     "a.jpg",
     TAlpha::None},
    {"jpeg_to_avif",
     "a.jpg",
     "convert smooth.png -quality 95 a.jpg",
     {"--format", "avif"},
     "a.avif",
     TAlpha::None},
};

class FormatsCli : public testing::TestWithParam<TFormatCase> {};

TEST_P(FormatsCli, ResultIsTheSourcesOwnDecodeScaled) {
    if (!HasTools())
        GTEST_SKIP() << "needs ImageMagick, webp and libheif-examples";
    const TFormatCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in";
    const std::string work = dir.Path();
    ASSERT_EQ(std::system(("mkdir " + in).c_str()), 0);
    // Smooth colours, so that the sampling's half-pixel choices and the coding's losses stay far
    // below the bound; the alpha version fades out to the corners.
    ASSERT_TRUE(Shell("cd " + in +
                      " && convert -size 480x640 gradient:'#e83010'-'#1030e8' -rotate 90 "
                      "\\( -size 640x480 radial-gradient:'#ffffff'-'#406040' \\) "
                      "-compose multiply -composite -depth 8 PNG24:smooth.png"
                      " && convert smooth.png \\( -size 640x480 radial-gradient:white-black "
                      "-level 0,60% \\) -alpha off -compose copy_opacity -composite "
                      "PNG32:alpha.png"));
    ASSERT_TRUE(Shell("cd " + in + " && " + c.make)) << c.make;
    ASSERT_TRUE(Shell(DecodeCommand(in + "/" + c.source, work + "/source.pam")));
    const std::string geometry = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    // ImageMagick's nearest-neighbour sampling at this offset takes the pixel of each 2 x 2
    // block that the program takes, the lower right one.
    ASSERT_TRUE(Shell("convert " + work + "/source.pam -define sample:offset=75 -sample " +
                      geometry + "! pam:" + work + "/expected.pam"));
    ASSERT_TRUE(Shell("cd " + in + " && rm -f smooth.png alpha.png"));

    std::vector<std::string> args = {
        "--mask",       "all",       "--size",    "320", "-o",         work + "/results",
        "--background", kBackground, "--quality", "95",  "--no-square"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const cli_process::Result run = cli_process::Run(args, in, work);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testing_support::FileNames(work + "/results"), std::set<std::string>{c.result});
    ASSERT_TRUE(Shell(DecodeCommand(work + "/results/" + c.result, work + "/result.pam")));
    const TRgba result = ReadPam(work + "/result.pam");
    TRgba expected = ReadPam(work + "/expected.pam");
    ASSERT_EQ(expected.w, kWidth);
    if (c.alpha == TAlpha::Flattened) {
        EXPECT_FALSE(expected.Opaque()) << "the fixture has no transparency";
    }
    if (c.square) {
        // The expected picture centred on the square's background.
        TRgba square{kWidth, kWidth, std::vector<uint8_t>(std::size_t(kWidth) * kWidth * 4)};
        const std::vector<uint8_t> flat = Flattened(expected, kBackgroundRgb);
        const int top = (kWidth - kHeight) / 2;
        for (int y = 0; y < kWidth; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &square.px[4 * (std::size_t(y) * kWidth + x)];
                const bool inside = y >= top && y < top + kHeight;
                for (int k = 0; k < 3; ++k)
                    p[k] = inside ? flat[3 * (std::size_t(y - top) * kWidth + x) + k]
                                  : kBackgroundRgb[k];
                p[3] = 255;
            }
        expected = square;
    }
    ASSERT_EQ(result.w, expected.w);
    ASSERT_EQ(result.h, expected.h);
    if (c.alpha == TAlpha::Kept) {
        EXPECT_FALSE(result.Opaque()) << "the result lost its transparency";
        EXPECT_GE(Psnr(AlphaOf(result), AlphaOf(expected)), 35.0);
        const uint8_t white[3] = {255, 255, 255};
        EXPECT_GE(Psnr(Flattened(result, white), Flattened(expected, white)), 35.0);
    } else {
        EXPECT_TRUE(result.Opaque());
        EXPECT_GE(Psnr(Flattened(result, kBackgroundRgb), Flattened(expected, kBackgroundRgb)),
                  35.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FormatsCli, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TFormatCase>& info) {
                             return std::string(info.param.name);
                         });

// Two pictures that would give one result are refused before anything is written.
TEST(FormatsCliRun, SourcesOfOneResultNameAreRefusedBeforeAnyWrite) {
    if (!HasTools())
        GTEST_SKIP() << "needs ImageMagick, webp and libheif-examples";
    TempDir dir;
    ASSERT_TRUE(Shell("cd " + dir.Path() +
                      " && convert -size 40x30 xc:red a.png && "
                      "convert -size 40x30 xc:blue a.jpg && convert -size 40x30 xc:blue b.jpg"));
    const cli_process::Result run = cli_process::Run({"--mask", "all"}, dir.Path(), dir.Path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("„a.jpg“ a „a.png“ by měly stejný výsledek „" + dir.Path() +
                           "/vysledek_obralec/a.jpg“; nic nebylo zapsáno"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(testing_support::FileExists(dir / "vysledek_obralec/b.jpg"));
    // With another format the names differ from every source's.
    const cli_process::Result webp =
        cli_process::Run({"--mask", "*.png;*.jpg", "--format", "webp"}, dir.Path(), dir.Path());
    EXPECT_EQ(webp.exitCode, 2);
    EXPECT_NE(webp.err.find("by měly stejný výsledek"), std::string::npos) << webp.err;
}

// A plain run takes *.jpg alone and says at the end how many pictures of the formats read the
// mask left out, and which mask takes them.
TEST(FormatsCliRun, HintCountsThePicturesTheMaskLeftOutAndNamesMaskAll) {
    if (!HasTools())
        GTEST_SKIP() << "needs ImageMagick, webp and libheif-examples";
    TempDir dir;
    ASSERT_TRUE(Shell("cd " + dir.Path() +
                      " && convert -size 40x30 xc:red a.jpg && convert -size 40x30 xc:red b.PNG"
                      " && convert -size 40x30 xc:red c.jpeg && convert -size 40x30 xc:red d.tif"
                      " && heif-enc -q 50 b.PNG -o e.HEIC && echo text > notes.txt"));
    const cli_process::Result run = cli_process::Run({"--size", "20"}, dir.Path(), dir.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testing_support::FileNames(dir / "vysledek_obralec"), std::set<std::string>{"a.jpg"});
    EXPECT_NE(run.err.find("varování: obrázků jiných přípon nebo formátů, které maska vynechala: "
                           "4 (převede je --mask all)"),
              std::string::npos)
        << run.err;
    const cli_process::Result all =
        cli_process::Run({"--size", "20", "--mask", "all"}, dir.Path(), dir.Path());
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err.find("varování"), std::string::npos) << all.err;
    EXPECT_EQ(testing_support::FileNames(dir / "vysledek_obralec"),
              (std::set<std::string>{"a.jpg", "b.jpg", "c.jpeg", "d.jpg", "e.jpg"}));
}

// An animated WebP or PNG (APNG), made by its format's own tool, gives its first frame, with a
// warning.
TEST(FormatsCliRun, AnimationsGiveTheirFirstFrameWithAWarning) {
    if (!HasTools() || !Shell("command -v img2webp") || !Shell("command -v apngasm"))
        GTEST_SKIP() << "needs ImageMagick, webp, libheif-examples and apngasm";
    // Two frames, red then blue, animated by the format's own tool.
    const struct {
        const char* name;
        const char* animate;
        const char* kind;
    } cases[] = {
        {"anim.webp", "img2webp -lossless f1.png f2.png -o anim.webp", "WebP"},
        {"anim.png", "apngasm anim.png f1.png f2.png >/dev/null", "APNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(Shell("cd " + dir.Path() +
                          " && convert -size 64x48 xc:'#ff0000' PNG24:f1.png"
                          " && convert -size 64x48 xc:'#0000ff' PNG24:f2.png && " +
                          c.animate + " && rm f1.png f2.png"));
        const cli_process::Result run =
            cli_process::Run({"--mask", "all", "--no-square", "--size", "32", "--format", "png"},
                             dir.Path(), dir.Path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("varování: " + std::string(c.name) +
                               ": animovaný obrázek, převádí se jen jeho první snímek (" + c.kind +
                               ")"),
                  std::string::npos)
            << run.err;
        ASSERT_TRUE(Shell(DecodeCommand(dir / "vysledek_obralec/anim.png", dir / "result.pam")));
        const TRgba result = ReadPam(dir / "result.pam");
        ASSERT_EQ(result.w, 32);
        EXPECT_EQ(result.px[0], 255);
        EXPECT_EQ(result.px[2], 0);
    }
}

// What a PNG, WebP and AVIF result carries of its picture, as exiftool reads it back: the profile
// with --keep-icc, EXIF (its dimensions the result's) and XMP with --keep-exif.
TEST(FormatsCliRun, ResultsOfEveryFormatCarryProfileAndMetadata) {
    if (!HasTools() || !Shell("command -v exiftool"))
        GTEST_SKIP() << "needs ImageMagick, webp, libheif-examples and exiftool";
    TempDir dir;
    const std::string profile = "/usr/share/color/icc/ghostscript/a98.icc";
    if (!testing_support::FileExists(profile))
        GTEST_SKIP() << "no A98 profile at " << profile;
    ASSERT_TRUE(Shell("cd " + dir.Path() +
                      " && mkdir in && convert -size 200x150 "
                      "gradient:red-blue -profile " +
                      profile +
                      " -quality 90 in/a.jpg"
                      " && exiftool -q -overwrite_original -Make=Obralec -XMP-dc:Title=Titulek "
                      "in/a.jpg"));
    for (const char* format : {"png", "webp", "avif"}) {
        SCOPED_TRACE(format);
        const cli_process::Result run =
            cli_process::Run({"--format", format, "--no-square", "--size", "100", "--keep-icc",
                              "--keep-exif", "-o", dir / format, "in"},
                             dir.Path(), dir.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string result = dir / (std::string(format) + "/a." + format);
        ASSERT_EQ(std::system(("exiftool -s -s -s -ICC_Profile:ProfileDescription -IFD0:Make "
                               "-ExifIFD:ExifImageWidth -XMP-dc:Title " +
                               result + " > " + dir / "tags")
                                  .c_str()),
                  0);
        EXPECT_EQ(cli_process::Text(dir / "tags"),
                  "Artifex Software A98 ICC Profile\nObralec\n100\nTitulek\n");
    }
}

// Hostile and damaged files of every format: a clear error naming the picture, no result, and
// the run goes on with -k.
TEST(FormatsCliRun, DamagedFilesOfEachFormatFailClearly) {
    if (!HasTools())
        GTEST_SKIP() << "needs ImageMagick, webp and libheif-examples";
    TempDir dir;
    ASSERT_TRUE(Shell("cd " + dir.Path() +
                      " && convert -size 300x200 plasma: -depth 8 PNG24:p.png"
                      " && cwebp -quiet p.png -o w.webp && heif-enc -q 50 p.png -o h.heic"
                      " && convert p.png t.tif && convert p.png good.jpg"
                      " && for f in p.png w.webp h.heic t.tif; do"
                      "  head -c 300 $f > cut_$f; rm $f; done"));
    const cli_process::Result run =
        cli_process::Run({"--mask", "all", "-k"}, dir.Path(), dir.Path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const auto FormatOf = [](const std::string& name) {
        return name.ends_with("webp") ? "WebP" : name.ends_with("heic") ? "HEIF" : "TIFF";
    };
    for (const char* name : {"cut_w.webp", "cut_h.heic", "cut_t.tif"})
        EXPECT_NE(run.err.find(std::string(name) + ": " + FormatOf(name) + " error: "),
                  std::string::npos)
            << name << "\n"
            << run.err;
    // A PNG that ends early keeps the rows it has, as a truncated JPEG does, with a warning.
    EXPECT_NE(run.err.find("cut_p.png"), std::string::npos) << run.err;
    const std::set<std::string> written = testing_support::FileNames(dir / "vysledek_obralec");
    EXPECT_TRUE(written.count("good.jpg"));
    for (const char* name : {"cut_w.jpg", "cut_h.jpg", "cut_t.jpg"})
        EXPECT_FALSE(written.count(name)) << name;
}

} // namespace
