// The command line's results for shops: boxes and crops, the attention crop, name templates,
// several sizes from one decoding, and a target file size.

#include "batch/Attention.h"
#include "batch/Convert.h"
#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "batch/Plan.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::MakeRaster;
using testing_support::Psnr;
using testing_support::TempDir;

TEST(ShopGeometry, BoxesAndCropsByTable) {
    struct TCase {
        int32_t W, H, w, h;
        TGravity gravity;
        TScaledSize fit;
        TRect crop;
    };
    const TCase cases[] = {
        // A landscape picture in a landscape, a portrait and a square box.
        {4000, 3000, 800, 600, TGravity::Centre, {800, 600}, {0, 0, 4000, 3000}},
        {4000, 3000, 300, 600, TGravity::Centre, {300, 225}, {1250, 0, 2750, 3000}},
        {4000, 3000, 200, 200, TGravity::Centre, {200, 150}, {500, 0, 3500, 3000}},
        {4000, 3000, 200, 200, TGravity::West, {200, 150}, {0, 0, 3000, 3000}},
        {4000, 3000, 200, 200, TGravity::SouthEast, {200, 150}, {1000, 0, 4000, 3000}},
        // A portrait picture: the free side is its height.
        {3000, 4000, 200, 200, TGravity::North, {150, 200}, {0, 0, 3000, 3000}},
        {3000, 4000, 200, 200, TGravity::South, {150, 200}, {0, 1000, 3000, 4000}},
        {3000, 4000, 800, 600, TGravity::NorthWest, {450, 600}, {0, 0, 3000, 2250}},
        // One pixel wide or tall: the crop keeps at least one line, the fit may round to none.
        {1, 1000, 200, 200, TGravity::Centre, {0, 200}, {0, 499, 1, 500}},
        {1000, 1, 200, 100, TGravity::East, {200, 0}, {998, 0, 1000, 1}},
        {1, 1, 300, 200, TGravity::Centre, {200, 200}, {0, 0, 1, 1}},
        // Rounded with ties to even: 333 * 200 / 500 = 133.2, 125 * 600 / 800 = 93.75.
        {500, 333, 200, 300, TGravity::Centre, {200, 133}, {139, 0, 361, 333}},
        {800, 125, 600, 600, TGravity::Centre, {600, 94}, {337, 0, 462, 125}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " in " +
                     std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                     GravityName(c.gravity));
        EXPECT_EQ(BoxSize(c.W, c.H, c.w, c.h), c.fit);
        EXPECT_EQ(CropRect(c.W, c.H, c.w, c.h, c.gravity), c.crop);
    }
    // A square box is the longer-side rule exactly.
    for (const auto [W, H, N] : {std::array{4000, 3000, 800}, {333, 500, 100}, {7, 3, 2}})
        EXPECT_EQ(BoxSize(W, H, N, N), ScaledSize(W, H, N));
    EXPECT_EQ(CropRect(0, 10, 5, 5, TGravity::Centre), TRect{});
    for (const char* name : {"centre", "north", "southwest", "attention"})
        EXPECT_STREQ(GravityName(*GravityNamed(name)), name);
    EXPECT_EQ(GravityNamed("center"), TGravity::Centre);
    EXPECT_FALSE(GravityNamed("middle"));
}

// A rectangle of the turned picture holds the same pixels as its stored rectangle, turned.
TEST(ShopGeometry, StoredRectOfEveryOrientation) {
    const TBitmap stored = testing_support::Pattern(7, 5);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const TBitmap viewed = OrientRaster(stored, orientation);
        const TRect part{1, 2, viewed.Width() - 1, viewed.Height()};
        const TRect back = StoredRect(part, orientation, stored.Width(), stored.Height());
        EXPECT_TRUE(testing_support::SameRaster(OrientRaster(CropRaster(stored, back), orientation),
                                                CropRaster(viewed, part)));
    }
}

// Grey everywhere but a noisy, colourful patch in one corner: the crop goes where the patch is,
// on either free side; a picture of one colour keeps the centre.
TEST(ShopAttention, CropGoesToTheDetail) {
    const auto patch = [](int32_t W, int32_t H, bool right, bool bottom) {
        return MakeRaster(W, H, [=](int32_t x, int32_t y) {
            const bool inX = right ? x >= W - W / 5 : x < W / 5;
            const bool inY = bottom ? y >= H - H / 5 : y < H / 5;
            if (inX && inY)
                return (x * 7 + y * 13) % 3 == 0 ? TRgb{230, 40, 20} : TRgb{20, 60, 200};
            return TRgb{128, 128, 128};
        });
    };
    const TBitmap wide = patch(400, 200, true, false);
    const TRect centred = CropRect(400, 200, 100, 100, TGravity::Centre);
    EXPECT_EQ(AttentionCrop(wide, 1, 400, 200, centred), (TRect{200, 0, 400, 200}));
    const TBitmap tall = patch(200, 400, false, true);
    EXPECT_EQ(AttentionCrop(tall, 1, 200, 400, CropRect(200, 400, 100, 100, TGravity::Centre)),
              (TRect{0, 200, 200, 400}));
    // Turned: the stored picture's right is the viewed picture's bottom (orientation 6 turns it
    // a quarter clockwise, so its top goes right and its right goes down).
    EXPECT_EQ(AttentionCrop(wide, 6, 200, 400, CropRect(200, 400, 100, 100, TGravity::Centre)),
              (TRect{0, 200, 200, 400}));
    const TBitmap flat = MakeRaster(400, 200, [](int32_t, int32_t) { return TRgb{9, 9, 9}; });
    EXPECT_EQ(AttentionCrop(flat, 1, 400, 200, centred), centred);
}

TEST(ShopNames, TemplatesAndTheirRefusals) {
    TConvertSettings settings;
    settings.sizes = {{200, 200, true}, {1600, 1600, false}};
    struct TCase {
        const char* source;
        const char* format;
        const char* nameTemplate;
        int size;
        const char* result;
    };
    const TCase cases[] = {
        {"IMG_0001.JPG", "jpeg", "", -1, "IMG_0001.JPG"},
        {"IMG_0001.JPG", "jpeg", "{name}.{ext}", -1, "IMG_0001.JPG"},
        {"IMG_0001.JPG", "webp", "{name}_{size}.{ext}", 0, "IMG_0001_200x200.webp"},
        {"IMG_0001.HEIC", "jpeg", "{name}_{size}.{ext}", 1, "IMG_0001_1600.jpg"},
        {"a.b.png", "avif", "{name}-{w}x{h}.{ext}", 0, "a.b-200x200.avif"},
        {"photo", "jpeg", "{name}.{ext}", -1, "photo.jpg"},
        {"x.txt", "png", "{name}.{ext}", -1, "x.txt.png"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.nameTemplate);
        TConvertSettings at = settings;
        at.format = c.format;
        at.nameTemplate = c.nameTemplate;
        at.square = true;
        const std::optional<uint16_t> size =
            c.size < 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(c.size));
        EXPECT_EQ(ResultNameOf("/folder/" + std::string(c.source), at, TCodecs::AllFormats(), size),
                  c.result);
    }
    for (const char* refused :
         {"", "{name}/{size}.jpg", ".{name}.jpg", "{name}_{width}.jpg", "{name}_{size"})
        EXPECT_TRUE(NameTemplateRefusal(refused)) << refused;
    EXPECT_FALSE(NameTemplateRefusal("{name}_{w}x{h}.{ext}"));
    // {w} and {h} need the picture's header only where the result's sides are not fixed.
    TConvertSettings sides;
    sides.nameTemplate = "{name}_{w}.jpg";
    EXPECT_TRUE(TemplateNeedsSides(TConvertSettings{.square = false, .nameTemplate = "{w}"}));
    EXPECT_FALSE(TemplateNeedsSides(sides)); // on the square
    EXPECT_FALSE(TemplateNeedsSides(
        TConvertSettings{.square = false, .crop = TGravity::Centre, .nameTemplate = "{w}"}));
}

// Writes a JPEG of the raster at quality 95.
void WriteRasterJpeg(const std::string& path, const TBitmap& raster) {
    testing_support::WriteFile(path, EncodeJpeg(raster, 95, false));
}

// The picture of a result's bytes.
TBitmap Decoded(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    const std::string path = dir / "decoded.jpg";
    testing_support::WriteFile(path, bytes);
    const std::unique_ptr<IPicture> picture = TCodecs::Builtin().Load(path, {});
    const TBitmap& raster = picture->Decode();
    return CropRaster(raster, {0, 0, raster.Width(), raster.Height()});
}

// The same JPEG with an EXIF orientation: its APP1 segment after SOI.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, uint8_t orientation) {
    const std::vector<uint8_t> app1 = {
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'M', 'M',         0, 42, 0, 0, 0, 8,
        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   orientation, 0, 0,  0, 0, 0, 0};
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// Every size of one decoding against a conversion at that size alone: nearest-neighbour gives
// the same bytes, turned or not, cropped or not; a filter works from the decoding of the largest
// and stays within 40 dB of the separate conversion.
TEST(ShopSizes, SeveralSizesFromOneDecodingAgainstSeparateRuns) {
    TempDir dir;
    const std::string plain = dir / "plain.jpg";
    const std::string turned = dir / "turned.jpg";
    WriteRasterJpeg(plain, testing_support::Smooth(640, 400));
    testing_support::WriteFile(
        turned, WithOrientation(EncodeJpeg(testing_support::Smooth(640, 400), 95, false), 6));
    TConvertSettings base;
    base.square = false;
    base.autoOrient = true;
    base.sizes = {{50, 50, true}, {160, 90, true}, {300, 300, false}};
    const std::vector<uint16_t> all = {0, 1, 2};
    struct TCase {
        const char* name;
        TFilter filter;
        std::optional<TGravity> crop;
        double psnr; // 0: the same bytes
    };
    const TCase cases[] = {
        {"nearest", TFilter::Nearest, std::nullopt, 0},
        {"nearest cropped", TFilter::Nearest, TGravity::NorthEast, 0},
        {"lanczos3", TFilter::Lanczos3, std::nullopt, 40},
        {"lanczos3 cropped", TFilter::Lanczos3, TGravity::Centre, 40},
        {"lanczos3 attention", TFilter::Lanczos3, TGravity::Attention, 40},
        {"nearest attention", TFilter::Nearest, TGravity::Attention, 0},
    };
    for (const std::string& input : {plain, turned})
        for (const TCase& c : cases) {
            SCOPED_TRACE(input + " " + c.name);
            TConvertSettings settings = base;
            settings.filter = c.filter;
            settings.crop = c.crop;
            const std::vector<TConvertedPicture> together = ConvertPictureSizes(
                input, {}, [&] { return settings; }, all);
            ASSERT_EQ(together.size(), 3u);
            for (std::size_t k = 0; k < all.size(); ++k) {
                const TConvertSettings alone = SettingsAtSize(settings, settings.sizes[k]);
                const TConvertedPicture separate = ConvertPicture(input, {}, [&] { return alone; });
                EXPECT_EQ(together[k].width, separate.width) << k;
                EXPECT_EQ(together[k].height, separate.height) << k;
                if (c.psnr == 0)
                    EXPECT_TRUE(together[k].bytes == separate.bytes) << k;
                else
                    EXPECT_GE(Psnr(Decoded(dir, together[k].bytes), Decoded(dir, separate.bytes)),
                              c.psnr)
                        << k;
            }
        }
    // A crop is the part CropRect names of the picture as it is viewed, sampled as a stretch of
    // that part samples.
    {
        TConvertSettings settings = base;
        settings.crop = TGravity::NorthEast;
        const std::vector<TConvertedPicture> cropped = ConvertPictureSizes(
            turned, {}, [&] { return settings; }, all);
        const std::unique_ptr<IPicture> picture = TCodecs::Builtin().Load(turned, {});
        const TBitmap viewed = OrientRaster(picture->Decode(), 6);
        const TBitmap expected = StretchRaster(
            CropRaster(viewed, CropRect(400, 640, 160, 90, TGravity::NorthEast)), 160, 90);
        EXPECT_TRUE(cropped[1].bytes == EncodeJpeg(expected, settings.quality, false));
    }
    // Turned a quarter: the 160 x 90 box takes the picture's 400 x 640 as 56 x 90.
    TConvertSettings settings = base;
    const std::vector<TConvertedPicture> sides = ConvertPictureSizes(
        turned, {}, [&] { return settings; }, all);
    EXPECT_EQ(sides[1].width, 56);
    EXPECT_EQ(sides[1].height, 90);
    EXPECT_EQ(sides[2].width, 188);
    EXPECT_EQ(sides[2].height, 300);
}

// The result fits its target and the next quality step up would not; the quality is reported.
// A target nothing reaches writes quality 1 with a note; one the picture fits at its quality
// costs nothing.
TEST(ShopTarget, HighestQualityThatFits) {
    TempDir dir;
    const std::string input = dir / "a.jpg";
    WriteRasterJpeg(input, testing_support::Pattern(400, 300));
    const TCodecs& all = TCodecs::AllFormats();
    for (const char* format : {"jpeg", "webp", "avif"}) {
        TConvertSettings settings;
        settings.square = false;
        settings.size = 300;
        settings.quality = 90;
        settings.format = format;
        const auto sizeAt = [&](int quality) {
            TConvertSettings at = settings;
            at.quality = static_cast<uint8_t>(quality);
            at.targetBytes = 0;
            return ConvertPicture(
                       input, {}, [&] { return at; }, nullptr, all)
                .length;
        };
        const std::size_t full = sizeAt(90);
        const std::size_t lowest = sizeAt(1);
        for (const std::size_t target : {(full + lowest) / 2, (full + 3 * lowest) / 4}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(target));
            settings.targetBytes = target;
            const TConvertedPicture fitted = ConvertPicture(
                input, {}, [&] { return settings; }, nullptr, all);
            ASSERT_GE(fitted.quality, 1);
            ASSERT_LT(fitted.quality, 90);
            EXPECT_LE(fitted.length, target);
            EXPECT_EQ(fitted.length, sizeAt(fitted.quality));
            EXPECT_GT(sizeAt(fitted.quality + 1), target);
            EXPECT_TRUE(fitted.notes.empty());
        }
        settings.targetBytes = lowest - 1;
        const TConvertedPicture over = ConvertPicture(
            input, {}, [&] { return settings; }, nullptr, all);
        EXPECT_EQ(over.quality, 1);
        EXPECT_EQ(over.length, lowest);
        ASSERT_EQ(over.notes.size(), 1u);
        settings.targetBytes = full;
        EXPECT_EQ(ConvertPicture(
                      input, {}, [&] { return settings; }, nullptr, all)
                      .quality,
                  90);
    }
    // PNG's bytes do not depend on the quality: one encoding, which fits or not.
    TConvertSettings png;
    png.square = false;
    png.size = 300;
    png.format = "png";
    png.targetBytes = 1000;
    const TConvertedPicture lossless = ConvertPicture(
        input, {}, [&] { return png; }, nullptr, all);
    EXPECT_EQ(lossless.quality, 0);
    EXPECT_GT(lossless.length, 1000u);
    EXPECT_EQ(lossless.notes.size(), 1u);
    png.targetBytes = lossless.length;
    EXPECT_TRUE(ConvertPicture(
                    input, {}, [&] { return png; }, nullptr, all)
                    .notes.empty());
}

// Counts the encodings of the JPEG encoder it passes them to.
class TCountingEncoder : public IEncoder {
public:
    explicit TCountingEncoder(int& count) : m_count(count) {}
    std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings& settings,
                                const TResultExtras& extras) const override {
        ++m_count;
        return Jpeg().Encode(raster, settings, extras);
    }
    std::size_t MetadataRoom(TMetadataKind kind) const override {
        return Jpeg().MetadataRoom(kind);
    }
    std::string ResultName(const std::string& sourceName) const override {
        return Jpeg().ResultName(sourceName);
    }

private:
    static const IEncoder& Jpeg() { return TCodecs::Builtin().EncoderFor("jpeg"); }
    int& m_count;
};

// Whatever the target and the quality, the search encodes at most 7 times.
TEST(ShopTarget, AtMostSevenEncodings) {
    TempDir dir;
    const std::string input = dir / "a.jpg";
    WriteRasterJpeg(input, testing_support::Pattern(200, 150));
    int count = 0;
    TCodecs codecs = TCodecs::Builtin();
    codecs.AddEncoder("counting", std::make_shared<TCountingEncoder>(count));
    for (const int quality : {1, 2, 50, 64, 65, 85, 100})
        for (const uint64_t target : {1u, 2000u, 5000u, 9000u, 20000u, 1000000u}) {
            TConvertSettings settings;
            settings.square = false;
            settings.size = 150;
            settings.format = "counting";
            settings.quality = static_cast<uint8_t>(quality);
            settings.targetBytes = target;
            count = 0;
            const TConvertedPicture result = ConvertPicture(
                input, {}, [&] { return settings; }, nullptr, codecs);
            EXPECT_LE(count, 7) << quality << " " << target;
            EXPECT_GE(result.quality, 1);
            EXPECT_LE(result.quality, quality);
        }
}

// Each picture gives one job entry per size, neighbours in the job, named by the template; a
// template that gives two results one name is found by the clash rule.
TEST(ShopPlan, EachSizeIsAnEntryOfItsOwn) {
    TempDir dir;
    testing_support::WriteJpeg(dir / "a.jpg", 40, 30);
    testing_support::WriteJpeg(dir / "b.jpg", 30, 40);
    TConvertSettings settings;
    settings.format = "webp";
    settings.sizes = {{20, 20, true}, {10, 10, false}};
    settings.nameTemplate = "{name}_{size}.{ext}";
    const TPlan plan =
        PlanFolder(dir.Path(), {"a.jpg", "b.jpg"}, "", settings, TCodecs::AllFormats());
    std::vector<std::string> names;
    for (const TJobPicture& picture : plan.job.pictures)
        names.push_back(std::string(picture.Name()) + "@" + std::to_string(picture.size));
    EXPECT_EQ(names, (std::vector<std::string>{"a_20x20.webp@0", "a_10.webp@1", "b_20x20.webp@0",
                                               "b_10.webp@1"}));
    EXPECT_FALSE(FindResultClash(plan.job));
    settings.nameTemplate = "{size}.{ext}";
    EXPECT_TRUE(FindResultClash(
        PlanFolder(dir.Path(), {"a.jpg", "b.jpg"}, "", settings, TCodecs::AllFormats()).job));
    // {w} and {h} from each picture's header where the sides are not fixed.
    settings.square = false;
    settings.nameTemplate = "{name}_{w}x{h}.{ext}";
    const TPlan sided =
        PlanFolder(dir.Path(), {"a.jpg", "b.jpg"}, "", settings, TCodecs::AllFormats());
    EXPECT_EQ(sided.job.pictures[0].Name(), "a_20x15.webp");
    EXPECT_EQ(sided.job.pictures[3].Name(), "b_8x10.webp");
}

} // namespace
