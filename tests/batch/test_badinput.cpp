// Every file of the bad-input corpus through the batch's conversion of one picture, square on.
// Each either fails at the step and with the exact message its manifest line gives, writing
// nothing, or comes out as a complete N x N picture; the input is never changed.

#include "BadInputCorpus.h"
#include "batch/Convert.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <set>
#include <typeinfo>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kSize = 100;

// The most derived of the program's exception classes that the corpus can raise.
std::string ClassName(const std::exception& e) {
    if (dynamic_cast<const EJPEG*>(&e))
        return "EJPEG";
    if (dynamic_cast<const EOutOfResources*>(&e))
        return "EOutOfResources";
    if (dynamic_cast<const EFOpenError*>(&e))
        return "EFOpenError";
    if (dynamic_cast<const EReadError*>(&e))
        return "EReadError";
    if (dynamic_cast<const EStreamError*>(&e))
        return "EStreamError";
    if (dynamic_cast<const EZeroDivide*>(&e))
        return "EZeroDivide";
    if (dynamic_cast<const EInvalidOp*>(&e))
        return "EInvalidOp";
    return std::string("foreign ") + typeid(e).name();
}

struct Outcome {
    std::string stage = "-", errorClass = "-", message = "-";
    bool multiScan = false;
};

// As the batch converts one picture (ConvertPicture, then WriteResult), the output under the
// result folder. The step that failed: reading the header before the settings are asked for,
// the size rule's division, or everything after it up to the writing.
Outcome Convert(const std::string& input, const std::string& output) {
    Outcome outcome;
    bool headerRead = false;
    const auto settings = [&] {
        headerRead = true;
        TConvertSettings s;
        s.size = kSize;
        s.background = 0x000000FF;
        return s;
    };
    try {
        const TConvertedPicture picture = ConvertPicture(input, TDecodeOptions{}, settings);
        outcome.multiScan = LoadJpeg(input).MultiScan();
        WriteResult(input, TFolder(DirName(output), false), BaseName(output), picture);
    } catch (const std::exception& e) {
        const bool division =
            dynamic_cast<const EZeroDivide*>(&e) || dynamic_cast<const EInvalidOp*>(&e);
        outcome.stage = !headerRead ? "LoadJpeg" : division ? "ScaledSize" : "ScaleImage";
        outcome.errorClass = ClassName(e);
        outcome.message = e.what();
    }
    return outcome;
}

} // namespace

TEST(BadInput, ManifestNamesEveryFileOfTheCorpus) {
    std::set<std::string> listed, present;
    for (const auto& c : bad_input::ReadManifest()) {
        EXPECT_TRUE(listed.insert(c.name).second) << c.name << " twice in the manifest";
        if (c.source == "file")
            present.insert(c.name);
    }
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(Fixture("bad"))) {
        if (entry.path().extension() == ".jpg")
            files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, present);
}

TEST(BadInput, EveryCaseFailsCleanlyOrConvertsThroughTheCore) {
    for (const auto& c : bad_input::ReadManifest()) {
        SCOPED_TRACE(c.name + ": " + c.description);
        if (!bad_input::Available(c)) {
            std::printf("skipped %s: %s is not as the case needs it here\n", c.name.c_str(),
                        c.source.c_str());
            continue;
        }
        TempDir dir;
        bad_input::Place(c, dir.Path());
        fs::create_directory(dir / "vysledek_obralec");
        const auto before = bad_input::Snapshot(dir.Path(), "vysledek_obralec");
        const std::string input = dir / c.name, output = dir / ("vysledek_obralec/" + c.name);

        const Outcome outcome = Convert(input, output);
        EXPECT_EQ(outcome.stage, c.stage);
        EXPECT_EQ(outcome.errorClass, c.errorClass);
        EXPECT_EQ(outcome.message, bad_input::Substitute(c.message, input));
        if (c.Fails()) {
            EXPECT_FALSE(FileExists(output)) << "an output for a picture that failed";
        } else {
            ASSERT_TRUE(FileExists(output));
            TJPEGImage result = LoadJpeg(output);
            EXPECT_EQ(result.Width(), kSize);
            EXPECT_EQ(result.Height(), kSize);
            EXPECT_EQ(result.MultiScan(), outcome.multiScan);
            EXPECT_EQ(DecodeJpeg(result).Width(), kSize);
        }
        EXPECT_EQ(bad_input::Snapshot(dir.Path(), "vysledek_obralec"), before)
            << "the input was changed";
    }
}
