// What a result carries of its picture: the ICC profile, the pixels converted to sRGB, the EXIF,
// XMP and IPTC made true for the result, the modification time. Converted through the batch
// (ConvertPicture, WriteResult); the metadata is read back by exiftool, the profile's effect on
// the pixels computed by LittleCMS here and the results decoded by djpeg.

#include "batch/Convert.h"
#include "platform/FileSystem.h"
#include "support/LibjpegReference.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// What a shell command prints on its standard output.
std::string Output(const std::string& command) {
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // If the shell cannot be started, the caller gets an empty text, the same as from a command
    // that printed nothing.
    if (!pipe)
        return text;
    char buffer[4096];
    // Reads until fread returns 0, appending by count because the buffer is not terminated and may
    // hold zero bytes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// exiftool's reading of a file: "Group:Tag" to its value, numbers as numbers (-n).
std::map<std::string, std::string> ExifTool(const std::string& path) {
    // The key carries the group, so one tag name in two places stays apart, as with
    // GPS:GPSLatitude and XMP-exif:GPSLatitude. Where a whole key repeats, the later line replaces
    // the earlier.
    std::map<std::string, std::string> tags;
    // The path stands between single quotes in the shell command, so it must not contain one
    // itself.
    const std::string text = Output("exiftool -n -S -a -G1 '" + path + "'");
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline makes find return npos; the minimum turns that into the
        // text's end, and the step to end + 1 then finishes the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const auto close = line.find("] ");
        const auto colon = line.find(": ");
        if (line.empty() || line[0] != '[' || close == std::string::npos ||
            colon == std::string::npos)
            continue;
        // For "[IFD0] Orientation: 6" the bracket closes at 5 and the colon is at 18: the group is
        // the 4 characters from 1, the tag the 18 - 5 - 2 = 11 characters from 7, and the value
        // starts at 20.
        tags[line.substr(1, close - 1) + ":" + line.substr(close + 2, colon - close - 2)] =
            line.substr(colon + 2);
    }
    return tags;
}

// The ICC profile of a file as exiftool extracts it (empty for none).
std::vector<uint8_t> ExifToolProfile(const std::string& path, const TempDir& scratch) {
    const std::string out = scratch / "profile.icc";
    std::remove(out.c_str());
    // The shell's redirection creates the file even when exiftool prints nothing, so a picture
    // without a profile reads back as no bytes. The earlier output is removed first, so that it
    // cannot be taken for this picture's.
    std::system(("exiftool -b -ICC_Profile '" + path + "' > '" + out + "'").c_str());
    return ReadFile(out);
}

// LittleCMS's profile handle is a plain void pointer, so the unique_ptr over void needs this
// deleter to close it. A null handle is never passed here, since unique_ptr skips its deleter for
// null.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

std::vector<uint8_t> Save(const Profile& profile) {
    // Saving without an IO handler writes nothing and returns the size needed; the second call
    // fills a buffer of that size. A failure is recorded without ending the test, because a
    // function that returns a value cannot use the fatal assertions.
    cmsUInt32Number size = cmsSaveProfileToIOhandler(profile.get(), nullptr);
    std::vector<uint8_t> bytes(size);
    if (size == 0 || !cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        ADD_FAILURE() << "LittleCMS could not save the profile";
    return bytes;
}

// Adobe RGB (1998) made by LittleCMS: its white point, primaries and gamma 563/256. Tone curves
// of many points make a profile larger than one marker holds.
std::vector<uint8_t> AdobeRgbProfile(int curvePoints = 0) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curve = nullptr;
    // Zero asks for a pure gamma curve. Any other count has to be at least 2, since the table
    // below divides by curvePoints - 1.
    if (curvePoints == 0) {
        curve = cmsBuildGamma(nullptr, 563.0 / 256);
    } else {
        // The samples run over the whole range, both ends included: with 40000 points, index 0
        // gives 0 and index 39999 gives 39999 / 39999 = 1.
        std::vector<cmsFloat32Number> values(static_cast<std::size_t>(curvePoints));
        for (int i = 0; i < curvePoints; ++i)
            values[std::size_t(i)] =
                static_cast<cmsFloat32Number>(std::pow(double(i) / (curvePoints - 1), 563.0 / 256));
        curve = cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(curvePoints),
                                                values.data());
    }
    // One curve serves red, green and blue, so it is freed once and not three times. The profile
    // keeps copies of its own, which is why the curve may go before the profile is saved.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return Save(profile);
}

// A CMYK profile of LittleCMS's making: a table from ink to Lab, each ink taking its share of
// the light and the black taking it all.
int CmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    // Inks come as 0 to 65535 and are scaled to 0 to 1. Each ink takes light from one channel:
    // full cyan leaves r = 0, while full yellow still leaves b = 0.1. Full black makes all three 0
    // whatever the other inks are.
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const double r = (1 - c) * (1 - k), g = (1 - m) * (1 - k), b = (1 - 0.9 * y) * (1 - k);
    const cmsCIEXYZ xyz{0.4124 * r + 0.3576 * g + 0.1805 * b, 0.2126 * r + 0.7152 * g + 0.0722 * b,
                        0.0193 * r + 0.1192 * g + 0.9505 * b};
    // Lab is reckoned against the D50 white, the one ICC profiles use for their connection space.
    // The TRUE at the end tells LittleCMS to go on sampling; FALSE would stop it.
    cmsCIELab lab;
    cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// Builds a profile with a table in one direction only, from ink to Lab. That is enough for it to
// be the source of a transform, which is all the tests ask of it; it could not serve as a
// destination.
std::vector<uint8_t> CmykProfile() {
    const Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 2.1);
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points for each of four inks make 9 * 9 * 9 * 9 = 6561 nodes of three values, each
    // filled by one call of CmykToLab. LittleCMS interpolates between them.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, CmykToLab, nullptr, 0);
    // The pipeline owns the stage from here on, so freeing the pipeline frees both. Writing the
    // tag stores a copy, which lets the pipeline go before Save.
    cmsPipelineInsertStage(table, cmsAT_BEGIN, clut);
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    return Save(profile);
}

// The picture with the profile written into it as APP2 chunks after SOI, as cameras write it.
std::vector<uint8_t> WithProfile(const std::vector<uint8_t>& jpeg,
                                 const std::vector<uint8_t>& profile) {
    // The largest piece that fits one marker: its two-byte length counts itself (2), the ICC
    // header (14) and the data, and 2 + 14 + 65519 = 65535.
    constexpr std::size_t kChunk = 65519;
    // Rounded up: 65519 bytes take one chunk and 65520 take two. An empty profile gives no chunk
    // and leaves the picture as it was. The count is written as one byte, so it must not pass 255.
    const std::size_t count = (profile.size() + kChunk - 1) / kChunk;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = std::min(kChunk, profile.size() - i * kChunk);
        const std::size_t length = 2 + 14 + size;
        out.insert(out.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        const char tag[] = "ICC_PROFILE";
        // The array's size includes the terminating zero, which belongs to the identifier: 12
        // bytes, and with the chunk's number and the count the 14 reckoned above.
        out.insert(out.end(), tag, tag + sizeof tag);
        // Chunks are numbered from 1, not 0; a reader joins them by this number and checks them
        // against the count.
        out.push_back(uint8_t(i + 1));
        out.push_back(uint8_t(count));
        out.insert(out.end(), profile.begin() + std::ptrdiff_t(i * kChunk),
                   profile.begin() + std::ptrdiff_t(i * kChunk + size));
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Flat squares of side `patch` in colours of every hue, strong and pale: JPEG keeps a flat block
// as it is, to a level, so that converted and unconverted results compare closely.
TBitmap Patches(int32_t w, int32_t h, int32_t patch) {
    return testing_support::MakeRaster(w, h, [patch](int32_t x, int32_t y) {
        // Each square's colour follows from its number. With patch 32, pixel (40, 70) is in column
        // 1, row 2, so i = 1 + 7 * 2 = 15 and the colour is (45, 45, 85). Numbers do not repeat
        // while a row has at most 7 squares. The channels stay within 20 and 239, away from the
        // ends where values would be clipped.
        const int i = x / patch + 7 * (y / patch);
        return TRgb{static_cast<uint8_t>(40 + (i * 67) % 200),
                    static_cast<uint8_t>(30 + (i * 113) % 210),
                    static_cast<uint8_t>(20 + (i * 151) % 220)};
    });
}

// One picture converted and written as the batch does it.
class Converter {
public:
    // The path is the same out/a.jpg for every conversion of one Converter, so whatever a test
    // needs of a result has to be read before the next conversion.
    struct Converted {
        std::string path;
        std::vector<std::string> notes;
        int orientation = 1;
    };

    // Replaces the input and converts it. The other overload leaves the file alone, which lets a
    // test run one picture under several settings or keep a modification time it has set.
    Converted Convert(const std::vector<uint8_t>& input, const TConvertSettings& settings) {
        WriteFile(Input(), input);
        return Convert(settings);
    }
    // The input as it is now.
    Converted Convert(const TConvertSettings& settings) {
        TDecodeOptions decoding;
        // Both options need the profile, one to copy it and the other to convert by it. The
        // decoder is told separately from the settings, so the two have to agree here.
        decoding.readIccProfile = settings.keepIcc || settings.toSrgb;
        const TConvertedPicture picture =
            ConvertPicture(Input(), decoding, [&settings] { return settings; });
        const TFolder results = OpenResultFolder(m_dir / "out");
        WriteResult(Input(), results, "a.jpg", picture);
        return {m_dir / "out/a.jpg", picture.notes, picture.orientation};
    }
    std::string Input() const { return m_dir / "a.jpg"; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
};

TConvertSettings Settings(int32_t size, bool square = false) {
    TConvertSettings settings;
    settings.size = size;
    settings.square = square;
    // The highest quality keeps coding losses small enough for the comparisons below that allow a
    // difference of one level.
    settings.quality = 100;
    return settings;
}

// ---- --keep-icc ----------------------------------------------------------------------------

TEST(KeepIcc, TheProfileIsWrittenUnchangedInEveryChunk) {
    const struct {
        const char* name;
        std::vector<uint8_t> profile;
        bool progressive;
    } cases[] = {
        {"one chunk", AdobeRgbProfile(), false},
        {"four chunks", AdobeRgbProfile(40000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty profile would equal the empty bytes of a result without one, and the check of
        // the kept profile would then prove nothing.
        ASSERT_GT(c.profile.size(), 0u);
        Converter converter;
        const auto input =
            WithProfile(testing_support::PatternJpeg(80, 60, c.progressive), c.profile);
        TConvertSettings settings = Settings(40, true);
        settings.keepIcc = true;
        const auto kept = converter.Convert(input, settings);
        EXPECT_EQ(ExifToolProfile(kept.path, converter.Dir()), c.profile);
        EXPECT_TRUE(kept.notes.empty());

        // Without the option the result is the window's: no profile, the same bytes as a run
        // that read no profile.
        const std::vector<uint8_t> keptBytes = ReadFile(kept.path);
        // The kept result's bytes were copied just above because the next conversion writes to the
        // same path.
        settings.keepIcc = false;
        const auto plain = converter.Convert(settings);
        EXPECT_TRUE(ExifToolProfile(plain.path, converter.Dir()).empty());
        // The input is replaced directly by the same picture without a profile, and the conversion
        // after it reads what is now there.
        WriteFile(converter.Input(), testing_support::PatternJpeg(80, 60, c.progressive));
        EXPECT_EQ(ReadFile(converter.Convert(settings).path), ReadFile(plain.path));
        // Guards against an option that does nothing: the kept profile has to show in the bytes.
        EXPECT_NE(keptBytes, ReadFile(plain.path));
    }
}

// A CMYK profile describes four inks and would be wrong for a result stored as RGB. The expected
// note, in Czech, says that the picture's profile is not for RGB and that the result goes without
// it.
TEST(KeepIcc, AProfileOfAnotherColourSpaceIsLeftOut) {
    Converter converter;
    TConvertSettings settings = Settings(32);
    settings.keepIcc = true;
    const auto cmyk = converter.Convert(
        WithProfile(ReadFile(testing_support::Fixture("jpeg/cmyk.jpg")), CmykProfile()), settings);
    EXPECT_TRUE(ExifToolProfile(cmyk.path, converter.Dir()).empty());
    EXPECT_EQ(cmyk.notes,
              std::vector<std::string>{"barevný profil obrázku není pro RGB, výsledek jej nemá"});
}

// ---- --srgb --------------------------------------------------------------------------------

// LittleCMS's own transform of the raster from the profile to sRGB, with the intent the manual
// page names.
TBitmap ToSrgb(const TBitmap& raster, const std::vector<uint8_t>& profile) {
    // The profile must be one for RGB, since the transform is made for three bytes a pixel on both
    // sides; the CMYK test below builds its own.
    const Profile in(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
    const Profile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform =
        cmsCreateTransform(in.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    TBitmap out = TBitmap::Uninitialized(raster.Width(), raster.Height());
    // Converted row by row through ScanLine, so nothing is assumed about how rows follow each
    // other in memory. Every pixel gets written, which makes the uninitialized bitmap sound.
    for (int32_t y = 0; y < raster.Height(); ++y)
        cmsDoTransform(transform, raster.ScanLine(y), out.ScanLine(y),
                       cmsUInt32Number(raster.Width()));
    cmsDeleteTransform(transform);
    return out;
}

TEST(Srgb, TheResultIsLittleCmsTransformOfThePlainResult) {
    const std::vector<uint8_t> profile = AdobeRgbProfile();
    // 32-pixel squares stay whole blocks of 16 at half the size.
    const auto input =
        WithProfile(testing_support::Cjpeg(Patches(128, 96, 32), 100, false), profile);
    // 128 is the picture's own width, so only the colours change; 64 also reduces it by half.
    for (const int32_t size : {128, 64}) {
        SCOPED_TRACE(size);
        Converter converter;
        TConvertSettings settings = Settings(size);
        // Decoded into memory at once, since the second conversion writes over the file.
        const TBitmap plain = testing_support::DjpegFile(converter.Convert(input, settings).path);
        settings.toSrgb = true;
        const auto converted = converter.Convert(settings);
        EXPECT_TRUE(converted.notes.empty());
        const TBitmap srgb = testing_support::DjpegFile(converted.path);
        // The plain result's pixels before coding (djpeg's decoding, sampled under each target
        // pixel's centre), converted by LittleCMS and coded as the encoder codes them (cjpeg
        // gives its bytes).
        const TBitmap decoded = testing_support::Djpeg(input);
        const int32_t w = size, h = size * 96 / 128;
        // Takes the source pixel under each target pixel's centre. At half the size, x = 15 reads
        // 31 * 128 / 128 = 31, the last column of the first square, and x = 16 reads 33, inside
        // the second. At full size every pixel reads itself.
        const TBitmap sampled = testing_support::MakeRaster(w, h, [&](int32_t x, int32_t y) {
            return decoded.Pixel((2 * x + 1) * decoded.Width() / (2 * w),
                                 (2 * y + 1) * decoded.Height() / (2 * h));
        });
        const TBitmap expected =
            testing_support::Djpeg(testing_support::Cjpeg(ToSrgb(sampled, profile), 100, false));
        EXPECT_LE(testing_support::Compare(srgb, expected).max, 1);
        // Adobe RGB's colours are stronger than sRGB's: the conversion moves them far.
        EXPECT_GT(testing_support::Compare(srgb, plain).max, 20);
    }
}

// The picture's CMYK samples as ink, read by libjpeg directly.
std::vector<uint8_t> CmykInk(const std::vector<uint8_t>& jpeg, int32_t* w, int32_t* h) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // libjpeg's standard error handler ends the whole process on a fatal error, so this is for
    // pictures known to decode, such as the fixtures.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    // The source reads straight from the vector, which must stay alive and unchanged until
    // decoding ends.
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set after the header is read, which fills in the defaults, and before decompression starts,
    // which fixes them. Asking for CMYK makes libjpeg turn YCCK into CMYK as well, so both
    // fixtures give four samples a pixel.
    cinfo.out_color_space = JCS_CMYK;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    *w = static_cast<int32_t>(cinfo.output_width);
    *h = static_cast<int32_t>(cinfo.output_height);
    std::vector<uint8_t> ink(std::size_t(*w) * std::size_t(*h) * 4);
    // Reading a row advances output_scanline, which both ends the loop and places the next row in
    // the buffer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = ink.data() + std::size_t(cinfo.output_scanline) * std::size_t(*w) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Adobe's applications store CMYK inverted.
    if (cinfo.saw_Adobe_marker)
        for (uint8_t& v : ink)
            v = static_cast<uint8_t>(255 - v);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ink;
}

TEST(Srgb, CmykAndYcckGoThroughTheirProfile) {
    const std::vector<uint8_t> profile = CmykProfile();
    for (const char* fixture : {"jpeg/cmyk.jpg", "jpeg/ycck.jpg"}) {
        SCOPED_TRACE(fixture);
        const std::vector<uint8_t> bytes = ReadFile(testing_support::Fixture(fixture));
        int32_t w = 0, h = 0;
        const std::vector<uint8_t> ink = CmykInk(bytes, &w, &h);
        const Profile in(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
        const Profile srgb(cmsCreate_sRGBProfile());
        // TYPE_CMYK_8 takes 0 as no ink and 255 as full ink, the sense in which CmykInk returns
        // its samples.
        cmsHTRANSFORM transform =
            cmsCreateTransform(in.get(), TYPE_CMYK_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        TBitmap expected = TBitmap::Uninitialized(w, h);
        for (int32_t y = 0; y < h; ++y)
            cmsDoTransform(transform, ink.data() + std::size_t(y) * std::size_t(w) * 4,
                           expected.ScanLine(y), cmsUInt32Number(w));
        cmsDeleteTransform(transform);

        Converter converter;
        // Asking for the longer side's own length keeps the picture's size, so the result can be
        // compared with the expected pixels one to one.
        TConvertSettings settings = Settings(std::max(w, h));
        settings.toSrgb = true;
        const auto converted = converter.Convert(WithProfile(bytes, profile), settings);
        EXPECT_TRUE(converted.notes.empty());
        // The converted pixels, coded as the encoder codes them (cjpeg gives its bytes).
        const TBitmap result = testing_support::DjpegFile(converted.path);
        // The expected pixels go through the same coding at quality 100, so that JPEG's own loss
        // falls on both sides and one level is enough to allow for.
        const auto difference = testing_support::Compare(
            result, testing_support::Djpeg(testing_support::Cjpeg(expected, 100, false)));
        EXPECT_LE(difference.max, 1);
        // The decoder's own conversion is far from the profile's.
        const TBitmap naive = testing_support::DjpegFile(converter.Convert(bytes, settings).path);
        // The mean is used here, not the maximum: a few stray pixels could push up a maximum,
        // while a mean above 5 needs a difference across the picture.
        EXPECT_GT(testing_support::Compare(naive, expected).mean, 5.0);
    }
}

TEST(Srgb, WithoutAUsableProfileThePictureIsTakenAsSrgb) {
    // The bytes have no ICC header to recognise, but WithProfile wraps them in a well-formed
    // chunk, so it is the profile that is refused and not the JPEG.
    std::vector<uint8_t> garbage(300, 0x5A);
    const auto rgb = testing_support::Cjpeg(Patches(64, 48, 16), 90, false);
    // In Czech: the picture's profile cannot be used and the picture is taken as sRGB. A picture
    // with no profile at all gets no such note, as the first case shows.
    const std::string refused = "barevný profil obrázku nelze použít, obrázek se bere jako sRGB";
    const struct {
        const char* name;
        std::vector<uint8_t> input;
        std::vector<std::string> notes;
    } cases[] = {
        {"no profile", rgb, {}},
        {"a profile LittleCMS refuses", WithProfile(rgb, garbage), {refused}},
        {"a CMYK profile on RGB", WithProfile(rgb, CmykProfile()), {refused}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Converter converter;
        TConvertSettings settings = Settings(32);
        // The reference is made from the picture without a profile and without the option. Every
        // case must then match it byte for byte, so a refused profile may not change even one
        // pixel.
        const std::vector<uint8_t> plain = ReadFile(converter.Convert(rgb, settings).path);
        settings.toSrgb = true;
        const auto converted = converter.Convert(c.input, settings);
        EXPECT_EQ(ReadFile(converted.path), plain);
        EXPECT_EQ(converted.notes, c.notes);
    }
}

// ---- --keep-exif, --strip-gps --------------------------------------------------------------

TEST(KeepExif, TheMetadataIsMadeTrueForTheResult) {
    const std::vector<uint8_t> input =
        ReadFile(testing_support::Fixture("jpeg/exif_gps_thumb.jpg"));
    {
        // The fixture as exiftool reads it.
        Converter converter;
        WriteFile(converter.Input(), input);
        const auto tags = ExifTool(converter.Input());
        // These must hold before anything is converted: without a thumbnail, an orientation other
        // than 1 and a location in the fixture, the checks below that they are removed or reset
        // would pass for nothing.
        ASSERT_EQ(tags.count("IFD1:ThumbnailImage"), 1u);
        ASSERT_EQ(tags.at("IFD0:Orientation"), "6");
        ASSERT_EQ(tags.count("GPS:GPSLatitude"), 1u);
    }
    // Orientation 6 means that the picture is stored lying on its side. Left so, it comes out 32
    // by 24 and must keep the 6; turned, it is 24 by 32 and must say 1, or a viewer would turn it
    // a second time.
    const struct {
        const char* name;
        bool square, autoOrient, stripGps;
        const char *width, *height, *orientation;
    } cases[] = {
        {"square, not turned", true, false, false, "32", "32", "6"},
        {"turned", false, true, false, "24", "32", "1"},
        {"not turned, without the location", false, false, true, "32", "24", "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Converter converter;
        TConvertSettings settings = Settings(32, c.square);
        settings.autoOrient = c.autoOrient;
        settings.keepExif = true;
        settings.stripGps = c.stripGps;
        const auto result = converter.Convert(input, settings);
        EXPECT_TRUE(result.notes.empty());
        const auto tags = ExifTool(result.path);
        EXPECT_EQ(tags.at("File:ImageWidth"), c.width);
        EXPECT_EQ(tags.at("File:ImageHeight"), c.height);
        // The EXIF block has size fields of its own, which would still give the source's size if
        // it were copied as it was.
        EXPECT_EQ(tags.at("ExifIFD:ExifImageWidth"), c.width);
        EXPECT_EQ(tags.at("ExifIFD:ExifImageHeight"), c.height);
        EXPECT_EQ(tags.at("IFD0:Orientation"), c.orientation);
        // The embedded thumbnail shows the picture as it was before conversion, so neither it nor
        // its offset may remain.
        EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0u);
        EXPECT_EQ(tags.count("IFD1:ThumbnailOffset"), 0u);
        // What the photographer's tools sort and credit by.
        EXPECT_EQ(tags.at("IFD0:Model"), "Test Phone");
        EXPECT_EQ(tags.at("IFD0:Copyright"), "Jana Testová");
        EXPECT_EQ(tags.at("ExifIFD:DateTimeOriginal"), "2024:07:14 10:30:00");
        EXPECT_EQ(tags.at("ExifIFD:ExposureTime"), "0.008");
        EXPECT_EQ(tags.at("XMP-dc:Creator"), "Jana Testová");
        EXPECT_EQ(tags.at("IPTC:Keywords"), "Praha");
        // The location is stored twice, in EXIF and in XMP, and stripping has to clear both;
        // without the option both must survive.
        const bool located = tags.count("GPS:GPSLatitude") == 1;
        EXPECT_EQ(located, !c.stripGps);
        EXPECT_EQ(tags.count("XMP-exif:GPSLatitude") == 1, !c.stripGps);
        if (located) {
            EXPECT_EQ(tags.at("GPS:GPSLatitude"), "50.0875");
        }
        // The pixels are those of a run without the option.
        settings.keepExif = false;
        // Only the metadata options are reset. Size, squareness and turning stay as they were, so
        // the two rasters can be compared pixel by pixel.
        settings.stripGps = false;
        const TBitmap withExif = testing_support::DjpegFile(result.path);
        EXPECT_TRUE(testing_support::SameRaster(
            withExif, testing_support::DjpegFile(converter.Convert(settings).path)));
    }
}

TEST(KeepExif, SrgbSaysSoAndAPictureWithoutMetadataGetsNone) {
    Converter converter;
    TConvertSettings settings = Settings(32);
    settings.keepExif = true;
    settings.toSrgb = true;
    const auto converted =
        converter.Convert(ReadFile(testing_support::Fixture("jpeg/exif_gps_thumb.jpg")), settings);
    // In EXIF the colour space value 1 stands for sRGB.
    EXPECT_EQ(ExifTool(converted.path).at("ExifIFD:ColorSpace"), "1");

    const auto bare = converter.Convert(testing_support::PatternJpeg(40, 30), settings);
    EXPECT_TRUE(bare.notes.empty());
    const auto tags = ExifTool(bare.path);
    // The groups let through come from the JPEG file itself or from exiftool's own reckoning. A
    // tag of any other group, such as IFD0 or XMP-dc, would mean that the conversion had made up
    // metadata.
    for (const auto& [key, value] : tags)
        EXPECT_TRUE(key.starts_with("File:") || key.starts_with("JFIF:") ||
                    key.starts_with("ExifTool:") || key.starts_with("System:") ||
                    key.starts_with("Composite:"))
            << key << " = " << value;
}

TEST(KeepExif, UnreadableMetadataIsLeftOutWithANote) {
    // An EXIF segment whose TIFF header says a byte order that is none.
    std::vector<uint8_t> input = testing_support::PatternJpeg(40, 30);
    // The segment is whole apart from its byte order: its length 0x0010 = 16 covers itself (2),
    // the Exif identifier (6) and the TIFF header (8). That header begins with XX where only II or
    // MM is valid.
    const uint8_t exif[] = {0xFF, 0xE1, 0x00, 0x10, 'E',  'x', 'i', 'f', 0,
                            0,    'X',  'X',  0x00, 0x2A, 0,   0,   0,   8};
    input.insert(input.begin() + 2, std::begin(exif), std::end(exif));
    Converter converter;
    TConvertSettings settings = Settings(32);
    settings.keepExif = true;
    const auto converted = converter.Convert(input, settings);
    // Fatal, because the next line reads the first note and would be out of range without it.
    ASSERT_EQ(converted.notes.size(), 1u);
    EXPECT_TRUE(converted.notes[0].starts_with("metadata nelze přečíst")) << converted.notes[0];
    EXPECT_EQ(ExifTool(converted.path).count("IFD0:Orientation"), 0u);
}

// ---- --keep-date ---------------------------------------------------------------------------

TEST(KeepDate, TheResultHasThePicturesModificationTime) {
    Converter converter;
    WriteFile(converter.Input(), testing_support::PatternJpeg(40, 30));
    // The first entry is the access time, the second the modification time. Only the second has a
    // nanosecond part, so a date kept to whole seconds, or taken from the wrong entry, is noticed.
    const struct timespec then[2] = {{981158400, 0}, {981158400, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, converter.Input().c_str(), then, 0), 0);
    TConvertSettings settings = Settings(20);
    struct stat result {};

    // Converted without passing the picture again, since writing the input would give it a new
    // modification time.
    const auto plain = converter.Convert(settings);
    ASSERT_EQ(::stat(plain.path.c_str(), &result), 0);
    // A result written just now has to be far newer than the date set; otherwise the check with
    // the option on could pass without anything having been kept.
    EXPECT_GT(result.st_mtim.tv_sec, then[1].tv_sec + 3600);

    settings.keepDate = true;
    const auto kept = converter.Convert(settings);
    ASSERT_EQ(::stat(kept.path.c_str(), &result), 0);
    EXPECT_EQ(result.st_mtim.tv_sec, then[1].tv_sec);
    EXPECT_EQ(result.st_mtim.tv_nsec, then[1].tv_nsec);
    // The date is the only difference.
    EXPECT_EQ(ReadFile(kept.path), ReadFile(plain.path));
}

} // namespace
