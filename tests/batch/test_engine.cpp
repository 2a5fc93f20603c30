// The engine's seam for codecs: a format the program does not have, added by the test itself as
// a decoder and an encoder of a few lines, converts a folder through the same planner and engine
// as JPEG does, and mixes with JPEG in both directions.

#include "batch/Engine.h"
#include "batch/Geometry.h"
#include "batch/Plan.h"
#include "platform/Errors.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

using testing_support::FileNames;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Binary PPM ("P6 W H 255\n" and RGB bytes), the plainest picture there is.
std::vector<uint8_t> PpmOf(const TBitmap& raster) {
    // RasterOfPpm counts on the single newline that ends the header. A 40 x 20 raster gets 13
    // header bytes: 3 for the magic line, 6 for the sides, 4 for the maximum.
    const std::string header =
        "P6\n" + std::to_string(raster.Width()) + " " + std::to_string(raster.Height()) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // Rows go out Stride() bytes each, so the file is plain RGB only while a stride is three bytes
    // a pixel without padding; RasterOfPpm copies the same length back.
    for (int32_t y = 0; y < raster.Height(); ++y)
        bytes.insert(bytes.end(), raster.ScanLine(y), raster.ScanLine(y) + raster.Stride());
    return bytes;
}

TBitmap RasterOfPpm(const std::vector<uint8_t>& bytes) {
    int w = 0, h = 0, max = 0, used = 0;
    // sscanf needs a terminated string, which the file's bytes are not. 64 bytes hold any header
    // PpmOf writes, and a shorter file is copied whole.
    const std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    // %n is not counted in the return value, so 3 means that width, height and maximum were all
    // read. For a 40 x 20 picture used becomes 12.
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
        throw Exception("not a PPM");
    TBitmap raster = TBitmap::Uninitialized(w, h);
    // Steps over one byte only, the newline after the maximum: 12 + 1 = 13. Skipping all white
    // space could swallow pixels, whose bytes may have the same values.
    const uint8_t* pixels = bytes.data() + used + 1;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(raster.ScanLine(y), pixels + y * raster.Stride(), raster.Stride());
    return raster;
}

class TPpmPicture : public IPicture {
public:
    // The raster is read from the member, since the parameter has been moved from by then, so
    // m_bytes must stay declared before m_raster. A bad header throws here, and the picture counts
    // as decoded from the start.
    explicit TPpmPicture(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes)), m_raster(RasterOfPpm(m_bytes)) {}
    int32_t Width() const override { return m_raster.Width(); }
    int32_t Height() const override { return m_raster.Height(); }
    bool MultiScan() const override { return false; }
    uint64_t MemoryNeed() const override { return m_bytes.size(); }
    int Components() const override { return 3; }
    int Orientation() const override { return 1; }
    std::span<const uint8_t> IccProfile() const override { return {}; }
    std::vector<uint8_t> MetadataSource() const override { return {}; }
    void SetCmykConversion(TCmykConversion) override {}
    const TBitmap& Decode() override { return m_raster; }
    bool Decoded() const override { return true; }
    TBitmap DecodeSampled(int32_t w, int32_t h) override { return StretchRaster(m_raster, w, h); }
    const std::optional<TPictureWarning>& Warning() const override { return m_warning; }

private:
    std::vector<uint8_t> m_bytes;
    TBitmap m_raster;
    std::optional<TPictureWarning> m_warning;
};

class TPpmEncoder : public IEncoder {
public:
    std::vector<uint8_t> Encode(const TBitmap& raster, const TEncodeSettings&,
                                const TResultExtras&) const override {
        // A raster without pixels gives an empty result, not a header alone.
        return raster.HasPixels() ? PpmOf(raster) : std::vector<uint8_t>();
    }
    std::size_t MetadataRoom(TMetadataKind) const override { return 0; }
    // Cuts at the last dot, so "c.jpg" becomes "c.ppm"; a name without a dot is kept whole,
    // because rfind then gives npos.
    std::string ResultName(const std::string& sourceName) const override {
        return sourceName.substr(0, sourceName.rfind('.')) + ".ppm";
    }
};

// PPM is added after the built-in codecs, so JPEG stays the first decoder and its refusal is the
// one expected for an unknown file.
TCodecs WithPpm() {
    TCodecs codecs = TCodecs::Builtin();
    TDecoderEntry ppm;
    ppm.name = "ppm";
    ppm.headBytes = 2;
    ppm.sniff = [](std::span<const uint8_t> head) {
        return head.size() == 2 && head[0] == 'P' && head[1] == '6';
    };
    ppm.load = [](std::vector<uint8_t> bytes, const TDecodeOptions&) {
        return std::unique_ptr<IPicture>(std::make_unique<TPpmPicture>(std::move(bytes)));
    };
    ppm.refuse = [] { throw Exception("not a PPM"); };
    codecs.AddDecoder(std::move(ppm));
    codecs.AddEncoder("ppm", std::make_shared<TPpmEncoder>());
    return codecs;
}

class RecordingHost : public IJobHost {
public:
    bool CancelRequested() override { return false; }
    void Written(std::size_t index, const TConvertedPicture&, uint32_t) override {
        written.push_back(index);
    }
    bool Failed(std::size_t, const std::exception& error) override {
        failures.push_back(error.what());
        return true;
    }
    std::vector<std::size_t> written;
    std::vector<std::string> failures;
};

} // namespace

TEST(EngineSeam, ASecondCodecConvertsAFolderThroughTheSameEngine) {
    const TCodecs codecs = WithPpm();
    TempDir dir;
    // Named by their extensions, recognised by their bytes: the JPEG named .ppm is read as JPEG.
    WriteFile(dir / "a.ppm", PpmOf(Pattern(40, 20)));
    WriteFile(dir / "b.ppm", testing_support::PatternJpeg(30, 60));
    WriteFile(dir / "c.jpg", PpmOf(Pattern(10, 10)));
    WriteFile(dir / "d.ppm", std::string("P5 neither"));

    struct Case {
        const char* format;
        std::set<std::string> results;
    };
    const Case cases[] = {{"ppm", {"a.ppm", "b.ppm", "c.ppm"}},
                          {"jpeg", {"a.ppm", "b.ppm", "c.jpg"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Both rounds write to the same folder; without this the second would still find c.ppm
        // from the first, and the names would not match.
        std::filesystem::remove_all(dir / "vysledek_obralec");
        TConvertSettings settings;
        // The longer side becomes 20 and the shape is kept: 40 x 20 gives 20 x 10, 30 x 60 gives
        // 10 x 20, and 10 x 10 grows to 20 x 20.
        settings.size = 20;
        settings.square = false;
        settings.format = c.format;
        TPlan plan = PlanTree(dir.Path(), "*.ppm;*.jpg", false, "", settings, codecs);
        // d.ppm is planned too, since the mask goes by names; it is the fourth picture, index 3,
        // and is refused only in the run.
        ASSERT_EQ(plan.job.pictures.size(), 4u);
        RecordingHost host;
        ASSERT_EQ(RunJob(plan.job, host), TRunEnd::Normal);
        EXPECT_EQ(host.written, (std::vector<std::size_t>{0, 1, 2}));
        // The file no decoder takes is refused as the first decoder, JPEG, refuses it.
        EXPECT_EQ(host.failures, std::vector<std::string>{"JPEG error #53"});
        EXPECT_EQ(FileNames(dir / "vysledek_obralec"), c.results);

        // Every result read back through the codecs: each picture at its size, and the PPM's
        // pixels exactly those of the nearest-neighbour stretch.
        const std::string results = dir / "vysledek_obralec/";
        const auto size = [&](const std::string& name) {
            const auto picture = codecs.Load(results + name, {});
            return TScaledSize{picture->Width(), picture->Height()};
        };
        EXPECT_EQ(size("a.ppm"), (TScaledSize{20, 10}));
        EXPECT_EQ(size("b.ppm"), (TScaledSize{10, 20}));
        const std::string fromPpm = std::string(c.format) == "ppm" ? "c.ppm" : "c.jpg";
        EXPECT_EQ(size(fromPpm), (TScaledSize{20, 20}));
        // JPEG is lossy, so only the ppm round can be compared byte for byte.
        if (std::string(c.format) == "ppm") {
            EXPECT_EQ(ReadFile(results + "a.ppm"), PpmOf(StretchRaster(Pattern(40, 20), 20, 10)));
        }
    }
}
