#include "batch/Convert.h"
#include "batch/FileList.h"
#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "batch/ProcessFolder.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/IntText.h"
#include "support/LibjpegReference.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::FileNames;
using testing_support::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::WriteJpeg;
using Names = std::set<std::string>;

namespace {

struct Settings {
    std::string size = "40";
    bool square = false;
    TColor background = clWhite;
    int32_t quality = 85;
};

// The bytes one baseline picture must come out as with the settings given (a decimal size),
// made by libjpeg's own tools.
std::vector<uint8_t> ExpectedOutput(const std::string& input, const Settings& s) {
    return testing_support::LibjpegReference(
        input, {std::stoi(s.size), s.square, ColorToRgb(s.background), s.quality, false});
}

struct Size {
    int32_t w, h;
    friend bool operator==(const Size&, const Size&) = default;
};
std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << s.w << "x" << s.h;
}

Size SizeOf(const std::string& path) {
    const TJPEGImage picture = LoadJpeg(path);
    return {picture.Width(), picture.Height()};
}

// The window's file list as the run sees it: names of its folder, listed at the first request and
// again when pointed at another folder, which then becomes the current directory, as the
// working-directory window's choice of a folder does.
class FakeList {
public:
    explicit FakeList(std::string folder) : m_folder(std::move(folder)) {}

    void SetDirectory(const std::string& folder) {
        SetCurrentDir(folder);
        m_folder = GetCurrentDir();
        if (m_built)
            m_names = ListJpegFiles(m_folder, kPictureMask);
    }
    const std::string& Directory() const { return m_folder; }
    int Count() {
        if (!m_built) {
            m_built = true;
            m_names = ListJpegFiles(m_folder, kPictureMask);
        }
        return static_cast<int>(m_names.size());
    }
    std::string Item(int index) {
        Count();
        return m_names.at(static_cast<std::size_t>(index));
    }

private:
    std::string m_folder;
    bool m_built = false;
    std::vector<std::string> m_names;
};

// The window's part of a run: the file list, the settings, the cancel request, the progress bar
// and the shell, all recorded.
class FakeHost : public IBatchHost {
public:
    explicit FakeHost(const std::string& folder) : list(folder) {}

    FakeList list;
    Settings settings;
    bool cancel = false;
    bool openOption = false;
    std::vector<std::string> opened;
    std::vector<std::string> progress; // "max 3", "pos 1", ...
    int eventPasses = 0;
    // Runs inside each event pass with the number of pictures finished so far.
    std::function<void(FakeHost&, int)> onEvents;

    // The run starts in its working folder, as the window's does.
    std::string WorkingFolder() override {
        SetCurrentDir(list.Directory());
        return GetCurrentDir();
    }
    int FileCount() override { return list.Count(); }
    std::string FileItem(int index) override { return list.Item(index); }
    std::string SizeText() override { return settings.size; }
    bool SquareOption() override { return settings.square; }
    TColor BackgroundColor() override { return settings.background; }
    int32_t Quality() override { return settings.quality; }
    bool CancelRequested() override { return cancel; }
    void ClearCancelRequest() override { cancel = false; }
    void SetProgressMax(int max) override { progress.push_back("max " + std::to_string(max)); }
    void SetProgressPosition(int position) override {
        progress.push_back("pos " + std::to_string(position));
        m_finished = position;
    }
    void ProcessPendingEvents() override {
        ++eventPasses;
        if (onEvents)
            onEvents(*this, m_finished);
    }
    bool OpenResultOption() override { return openOption; }
    void OpenFolder(const std::string& path) override { opened.push_back(path); }

    // Three threads whatever the machine, so that pictures are converted ahead of their turn
    // here too.
    int jobs = 3;
    int Jobs() override { return jobs; }
    // Waiting for every picture that can be converted ahead to be converted makes the run's
    // course the same on every machine: at each turn the pictures ahead hold results of the
    // settings and files of the turn before.
    bool quiet = true;
    void AwaitConversion(IConversionWait& wait) override {
        while (!wait.Done() || (quiet && !wait.Quiet()))
            wait.Block();
    }

private:
    int m_finished = 0;
};

struct Picture {
    const char* name;
    int32_t w, h;
};
// Landscape, portrait, square, and one smaller than N = 40 that must be enlarged.
const Picture kPictures[] = {
    {"a.jpg", 80, 60}, {"B.JPG", 60, 80}, {"c.Jpg", 50, 50}, {"d.jpg", 20, 10}};

void WritePictures(const TempDir& dir) {
    for (const Picture& p : kPictures)
        WriteJpeg(dir / p.name, p.w, p.h);
    WriteFile(dir / "notes.txt", std::string("not a picture"));
}

} // namespace

TEST(ProcessFolder, ConvertsEveryPictureWithOrWithoutTheSquare) {
    struct Case {
        bool square;
        Size expected[4];
    };
    const Case cases[] = {
        {false, {{40, 30}, {30, 40}, {40, 40}, {40, 20}}},
        {true, {{40, 40}, {40, 40}, {40, 40}, {40, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.square ? "square" : "no square");
        TempDir dir;
        WritePictures(dir);
        FakeHost host(dir.Path());
        host.settings.square = c.square;
        host.settings.background = clRed;
        fs::current_path("/");

        EXPECT_EQ(ProcessFolder(host), TRunEnd::Normal);

        const std::string result = dir / "vysledek_obralec";
        EXPECT_EQ(FileNames(result), (Names{"a.jpg", "B.JPG", "c.Jpg", "d.jpg"}));
        for (std::size_t i = 0; i < std::size(kPictures); ++i) {
            const std::string out = result + "/" + kPictures[i].name;
            EXPECT_EQ(SizeOf(out), c.expected[i]) << kPictures[i].name;
            EXPECT_EQ(ReadFile(out), ExpectedOutput(dir / kPictures[i].name, host.settings))
                << kPictures[i].name;
        }
        EXPECT_EQ(host.progress, (std::vector<std::string>{"pos 0", "max 4", "pos 1", "pos 2",
                                                           "pos 3", "pos 4", "pos 0"}));
        EXPECT_EQ(host.eventPasses, 4);
        EXPECT_EQ(GetCurrentDir(), dir.Path());
        EXPECT_TRUE(host.opened.empty());
    }
}

TEST(ProcessFolder, SquareShowsTheBackgroundAroundThePicture) {
    TempDir dir;
    WriteFile(dir / "wide.jpg", EncodeJpeg(Pattern(400, 100), 95, false));
    FakeHost host(dir.Path());
    host.settings = {"100", true, clRed, 95};
    ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);

    TJPEGImage out = LoadJpeg(dir / "vysledek_obralec/wide.jpg");
    const TBitmap& pixels = DecodeJpeg(out);
    ASSERT_EQ(pixels.Width(), 100);
    // 100 x 25 centred: rows 37 to 61 hold the picture, the rest is red.
    for (const int32_t y : {0, 20, 80, 99}) {
        const TRgb c = pixels.Pixel(50, y);
        EXPECT_GT(c.r, 230) << y;
        EXPECT_LT(c.g, 25) << y;
        EXPECT_LT(c.b, 25) << y;
    }
    EXPECT_LT(pixels.Pixel(2, 49).r, 60); // the left edge of the pattern is dark red
}

TEST(ProcessFolder, SecondRunReplacesTheFirstsResultsAndLeavesOthers) {
    TempDir dir;
    WritePictures(dir);
    {
        FakeHost first(dir.Path());
        ASSERT_EQ(ProcessFolder(first), TRunEnd::Normal);
    }
    WriteFile(dir / "vysledek_obralec/keep.txt", std::string("mine"));

    FakeHost second(dir.Path());
    second.settings.size = "20";
    ASSERT_EQ(ProcessFolder(second), TRunEnd::Normal);
    EXPECT_EQ(second.list.Count(), 4); // the result folder is no input
    EXPECT_EQ(FileNames(dir / "vysledek_obralec"),
              (Names{"a.jpg", "B.JPG", "c.Jpg", "d.jpg", "keep.txt"}));
    EXPECT_EQ(SizeOf(dir / "vysledek_obralec/a.jpg"), (Size{20, 15}));
    EXPECT_EQ(ReadFile(dir / "vysledek_obralec/keep.txt").size(), 4u);
}

TEST(ProcessFolder, CancelStopsBeforeTheNextPictureAndTheNextRunStartsClear) {
    TempDir dir;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"})
        WriteJpeg(dir / name, 30, 20);
    FakeHost host(dir.Path());
    host.openOption = true;
    host.onEvents = [](FakeHost& h, int finished) {
        if (finished == 2)
            h.cancel = true; // the cancel button, clicked during the second picture
    };

    EXPECT_EQ(ProcessFolder(host), TRunEnd::Cancelled);
    EXPECT_EQ(FileNames(dir / "vysledek_obralec"), (Names{"1.jpg", "2.jpg"}));
    EXPECT_TRUE(host.opened.empty());
    EXPECT_EQ(host.progress.back(), "pos 2");

    host.onEvents = nullptr;
    ASSERT_TRUE(host.cancel);
    EXPECT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_EQ(FileNames(dir / "vysledek_obralec").size(), 5u);
    EXPECT_EQ(host.opened, (std::vector<std::string>{dir / "vysledek_obralec"}));
}

TEST(ProcessFolder, SizeZeroWritesEmptyFiles) {
    TempDir dir;
    WritePictures(dir);
    for (const bool square : {false, true}) {
        FakeHost host(dir.Path());
        host.settings.size = "0";
        host.settings.square = square;
        ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
        for (const Picture& p : kPictures)
            EXPECT_EQ(fs::file_size(dir / ("vysledek_obralec/" + std::string(p.name))), 0u)
                << p.name;
    }
}

TEST(ProcessFolder, ProgressiveInputGivesProgressiveOutput) {
    TempDir dir;
    WriteJpeg(dir / "base.jpg", 64, 48, false);
    WriteJpeg(dir / "prog.jpg", 64, 48, true);
    for (const bool square : {false, true}) {
        FakeHost host(dir.Path());
        host.settings.square = square;
        ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
        EXPECT_FALSE(LoadJpeg(dir / "vysledek_obralec/base.jpg").MultiScan());
        EXPECT_TRUE(LoadJpeg(dir / "vysledek_obralec/prog.jpg").MultiScan());
    }
}

// libjpeg's own tools as the reference: a picture converted at its own size without the square is
// decoded and encoded again exactly as djpeg and cjpeg do it with the float DCT, baseline tables
// at the quality, and cjpeg's progression for a multi-scan input.
std::vector<uint8_t> LibjpegToolsOutput(const std::string& input, int quality, bool progressive) {
    return testing_support::Cjpeg(testing_support::DjpegFile(input), quality, progressive);
}

TEST(ProcessFolder, OwnSizeWithoutSquareIsWhatLibjpegsToolsGive) {
    const struct {
        const char* name;
        int32_t w, h;
        bool progressive;
        int32_t quality;
    } cases[] = {
        {"landscape.jpg", 64, 48, false, 85}, {"portrait.jpg", 37, 53, false, 85},
        {"odd.jpg", 17, 9, true, 85},         {"low.jpg", 40, 40, false, 12},
        {"full.jpg", 33, 21, true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteJpeg(dir / c.name, c.w, c.h, c.progressive);
        FakeHost host(dir.Path());
        host.settings = {std::to_string(std::max(c.w, c.h)), false, clWhite, c.quality};
        ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
        EXPECT_EQ(ReadFile(dir / (std::string("vysledek_obralec/") + c.name)),
                  LibjpegToolsOutput(dir / c.name, c.quality, c.progressive));
    }
    // A camera-like file: 4:2:0 from libjpeg's own encoder.
    for (const char* fixture : {"baseline.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        fs::copy_file(testing_support::Fixture(std::string("jpeg/") + fixture), dir / fixture);
        const TJPEGImage picture = LoadJpeg(dir / fixture);
        FakeHost host(dir.Path());
        host.settings = {std::to_string(std::max(picture.Width(), picture.Height())), false,
                         clWhite, 85};
        ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
        EXPECT_EQ(ReadFile(dir / (std::string("vysledek_obralec/") + fixture)),
                  LibjpegToolsOutput(dir / fixture, 85, picture.MultiScan()));
    }
}

TEST(ProcessFolder, SettingsChangedBetweenPicturesApplyFromTheNextPicture) {
    TempDir dir;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"})
        WriteJpeg(dir / name, 60, 40);
    // Per picture, as the user leaves them just before it starts. A quality typed outside
    // 1..100 reaches the encoder as its low byte (300 -> 44, 256 -> 0, which encodes as 1).
    const Settings perPicture[] = {
        {"40", false, clWhite, 85}, {"24", true, clBlue, 85},     {"24", true, clRed, 300},
        {"$10", false, clRed, 256}, {" +30", true, clBlack, 100},
    };
    FakeHost host(dir.Path());
    host.onEvents = [&](FakeHost& h, int finished) { h.settings = perPicture[finished]; };
    ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);

    const Size sizes[] = {{40, 27}, {24, 24}, {24, 24}, {16, 11}, {30, 30}};
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::to_string(i + 1) + ".jpg";
        Settings expected = perPicture[i];
        expected.size = std::to_string(sizes[i].w > sizes[i].h ? sizes[i].w : sizes[i].h);
        const std::string out = dir / ("vysledek_obralec/" + name);
        EXPECT_EQ(SizeOf(out), sizes[i]) << name;
        EXPECT_EQ(ReadFile(out), ExpectedOutput(dir / name, expected)) << name;
    }
}

// A run killed when a result is whole in its temporary file but not yet renamed: every name holds
// its earlier result, and the next run clears away what the dead one left.
TEST(ProcessFolder, KilledRunLeavesEarlierResultsAndTheNextRunCleansUp) {
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg"})
        WriteJpeg(dir / name, 80, 60);
    {
        FakeHost host(dir.Path());
        host.settings.size = "20";
        ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
    }
    const std::string result = dir / "vysledek_obralec";
    const std::vector<uint8_t> earlierA = ReadFile(result + "/a.jpg");
    const std::vector<uint8_t> earlierB = ReadFile(result + "/b.jpg");

    for (const int dieAtRename : {1, 2}) {
        SCOPED_TRACE(dieAtRename);
        const int status = testing_support::RunInChild([&] {
            int renames = 0;
            write_faults::SetWriteHook([&](write_faults::WriteStage stage) {
                if (stage == write_faults::WriteStage::BeforeRename && ++renames == dieAtRename)
                    _exit(42);
                return 0;
            });
            FakeHost host(dir.Path());
            host.settings.size = "40";
            ProcessFolder(host);
        });
        ASSERT_EQ(status, 42);
        EXPECT_EQ(SizeOf(result + "/a.jpg"), (dieAtRename == 1 ? Size{20, 15} : Size{40, 30}));
        EXPECT_EQ(ReadFile(result + "/b.jpg"), earlierB);
        EXPECT_EQ(FileNames(result).size(), 3u) << "the dead run's temporary file";
    }
    EXPECT_NE(ReadFile(result + "/a.jpg"), earlierA);

    FakeHost host(dir.Path());
    host.settings.size = "40";
    ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_EQ(FileNames(result), (Names{"a.jpg", "b.jpg"}));
    EXPECT_EQ(SizeOf(result + "/b.jpg"), (Size{40, 30}));
}

// A host that takes a failure as reported lets the run go on with the next picture.
TEST(ProcessFolder, HostThatGoesOnPastAFailureGetsTheOtherPictures) {
    TempDir dir;
    WriteJpeg(dir / "a.jpg", 40, 30);
    WriteFile(dir / "b.jpg", std::string("not a picture"));
    WriteJpeg(dir / "c.jpg", 30, 40);
    struct GoingOn : FakeHost {
        using FakeHost::FakeHost;
        std::vector<std::string> failures;
        bool PictureFailed(const std::string& name, const std::exception& error) override {
            failures.push_back(name + ": " + error.what());
            return true;
        }
    } host(dir.Path());
    host.openOption = true;
    EXPECT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_EQ(host.failures, std::vector<std::string>{"b.jpg: JPEG error #53"});
    EXPECT_EQ(FileNames(dir / "vysledek_obralec"), (Names{"a.jpg", "c.jpg"}));
    EXPECT_EQ(host.progress,
              (std::vector<std::string>{"pos 0", "max 3", "pos 1", "pos 2", "pos 3", "pos 0"}));
    EXPECT_EQ(host.opened.size(), 1u);

    // The window's host keeps the rule that a failure ends the run.
    FakeHost stopping(dir.Path());
    EXPECT_THROW_MSG(ProcessFolder(stopping), EJPEG, "JPEG error #53");
}

TEST(ProcessFolder, FolderChangeDuringTheRunDoesNotRedirectIt) {
    TempDir a, b;
    for (const char* name : {"a1.jpg", "a2.jpg", "a3.jpg"})
        WriteJpeg(a / name, 30, 20);
    for (const char* name : {"b1.jpg", "b2.jpg", "b3.jpg"})
        WriteJpeg(b / name, 30, 20);
    FakeHost host(a.Path());
    host.openOption = true;
    host.onEvents = [&](FakeHost& h, int finished) {
        if (finished == 1)
            h.list.SetDirectory(b.Path()); // the working-directory window, between pictures
    };

    ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_EQ(FileNames(a / "vysledek_obralec"), (Names{"a1.jpg", "a2.jpg", "a3.jpg"}));
    EXPECT_FALSE(FileExists(b / "vysledek_obralec"));
    EXPECT_EQ(host.opened, (std::vector<std::string>{a / "vysledek_obralec"}));
    EXPECT_EQ(GetCurrentDir(), b.Path()); // the list's change of folder still moved it
    EXPECT_EQ(host.list.Item(0), "b1.jpg");
}

namespace {

struct FailureCase {
    const char* title;
    std::function<void(const TempDir&, FakeHost&)> arrange;
    std::function<bool(const Exception&)> isExpectedClass;
    std::string message; // "<dir>" stands for the working folder
    Names written;       // the result folder's content afterwards; absent when "-"
};

template <class T> std::function<bool(const Exception&)> Is() {
    return [](const Exception& e) { return dynamic_cast<const T*>(&e) != nullptr; };
}

void ThreeGood(const TempDir& dir) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WriteJpeg(dir / name, 30, 20);
}

const FailureCase kFailures[] = {
    {"size text not a number",
     [](const TempDir& d, FakeHost& h) {
         ThreeGood(d);
         h.settings.size = "abc";
     },
     Is<EConvertError>(),
     "'abc' is not a valid integer value",
     {}},
    {"size text with a trailing blank",
     [](const TempDir& d, FakeHost& h) {
         ThreeGood(d);
         h.settings.size = "12 ";
     },
     Is<EConvertError>(),
     "'12 ' is not a valid integer value",
     {}},
    {"negative size",
     [](const TempDir& d, FakeHost& h) {
         ThreeGood(d);
         h.settings.size = "-5";
         h.settings.square = true;
     },
     Is<EConvertError>(),
     "'-5' is not a valid size",
     {}},
    {"empty input after a good one",
     [](const TempDir& d, FakeHost&) {
         WriteJpeg(d / "a.jpg", 30, 20);
         WriteFile(d / "b.jpg", std::vector<uint8_t>{});
         WriteJpeg(d / "c.jpg", 30, 20);
     },
     Is<EZeroDivide>(),
     "Floating point division by zero",
     {"a.jpg"}},
    {"empty input at size 0",
     [](const TempDir& d, FakeHost& h) {
         WriteFile(d / "a.jpg", std::vector<uint8_t>{});
         h.settings.size = "0";
     },
     Is<EInvalidOp>(),
     "Invalid floating point operation",
     {}},
    {"input that is not a JPEG",
     [](const TempDir& d, FakeHost&) { WriteFile(d / "a.jpg", std::string("plain text")); },
     Is<EJPEG>(),
     "JPEG error #53",
     {}},
    {"input removed after the list was built",
     [](const TempDir& d, FakeHost& h) {
         ThreeGood(d);
         h.list.Count();
         fs::remove(d / "b.jpg");
     },
     Is<EFOpenError>(),
     "Cannot open file \"<dir>/b.jpg\". No such file or directory",
     {"a.jpg"}},
    {"picture data that cannot be decoded",
     [](const TempDir& d, FakeHost&) {
         ThreeGood(d);
         fs::copy_file(testing_support::Fixture("jpeg/two_components.jpg"), d / "b.jpg",
                       fs::copy_options::overwrite_existing);
     },
     Is<EJPEG>(),
     "JPEG error #27",
     {"a.jpg"}},
    {"raster too large for memory",
     [](const TempDir& d, FakeHost& h) {
         ThreeGood(d);
         h.settings.size = "30000";
     },
     Is<EOutOfResources>(),
     "Out of system resources",
     {}},
    {"output name taken by a folder",
     [](const TempDir& d, FakeHost&) {
         ThreeGood(d);
         fs::create_directories(d / "vysledek_obralec/b.jpg");
     },
     Is<EFCreateError>(),
     "Cannot create file \"<dir>/vysledek_obralec/b.jpg\". Is a directory",
     {"a.jpg", "b.jpg"}},
    {"a file in the way of the result folder",
     [](const TempDir& d, FakeHost&) {
         ThreeGood(d);
         WriteFile(d / "vysledek_obralec", std::string("in the way"));
     },
     Is<EInOutError>(),
     "I/O error 183",
     {"-"}},
    {"working folder removed",
     [](const TempDir& d, FakeHost& h) {
         fs::create_directory(d / "sub");
         WriteJpeg(d / "sub/a.jpg", 30, 20);
         h.list.SetDirectory(d / "sub");
         h.list.Count();
         fs::remove_all(d / "sub");
     },
     Is<EInOutError>(),
     "File not found",
     {"-"}},
};

} // namespace

TEST(ProcessFolder, EachFailureEndsTheRunWithItsMessage) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        FakeHost host(dir.Path());
        host.openOption = true;
        c.arrange(dir, host);
        std::string message = c.message;
        if (const auto at = message.find("<dir>"); at != std::string::npos)
            message.replace(at, 5, dir.Path());
        try {
            ProcessFolder(host);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_TRUE(c.isExpectedClass(e)) << typeid(e).name();
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_TRUE(host.opened.empty());
        const std::string result = dir / "vysledek_obralec";
        if (c.written == Names{"-"})
            EXPECT_FALSE(DirectoryExists(result));
        else
            EXPECT_EQ(FileNames(result), c.written);
    }
}

TEST(ProcessFolder, OutputThatIsItsOwnInputIsRefusedAndTheSourceKept) {
    struct Case {
        const char* title;
        std::function<void(const TempDir&)> arrange;
    };
    const Case cases[] = {
        {"result folder linked to the working folder",
         [](const TempDir& d) { fs::create_directory_symlink(".", d / "vysledek_obralec"); }},
        {"result file hard-linked to its source",
         [](const TempDir& d) {
             fs::create_directory(d / "vysledek_obralec");
             fs::create_hard_link(d / "a.jpg", d / "vysledek_obralec/a.jpg");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        ThreeGood(dir);
        const std::vector<uint8_t> source = ReadFile(dir / "a.jpg");
        c.arrange(dir);
        FakeHost host(dir.Path());
        EXPECT_THROW_MSG(ProcessFolder(host), EFCreateError,
                         "Cannot create file \"" + dir / "vysledek_obralec/a.jpg" +
                             "\". File exists");
        EXPECT_EQ(ReadFile(dir / "a.jpg"), source);
        EXPECT_EQ(ReadFile(dir / "b.jpg"), source); // the run stopped at the first picture
    }
}

// ---- The result folder: links, stale files, a swap during the run --------------------------

namespace {

std::string DeadTemp(const std::string& base) {
    static const int dead = testing_support::DeadPid();
    return "." + base + "." + std::to_string(dead) + "-0.tmp";
}

// A folder of another program's files, with a stale temporary file of a picture's name.
Names PlantForeignFolder(const std::string& folder) {
    fs::create_directory(folder);
    WriteFile(folder + "/precious.jpg", std::string("someone's picture"));
    WriteFile(folder + "/a.jpg", std::string("someone's a.jpg"));
    WriteFile(folder + "/" + DeadTemp("thesis.odt"), std::string("another program's file"));
    WriteFile(folder + "/" + DeadTemp("a.jpg"), std::string("half a result"));
    return FileNames(folder);
}

} // namespace

TEST(ProcessFolder, ResultFolderLinkedByAnotherUserIsRefusedAndNothingBehindItChanges) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    WriteJpeg(dir / "a.jpg", 80, 60);
    const std::string target = dir / "target";
    PlantForeignFolder(target);
    const auto before = testing_support::ReadFile(target + "/a.jpg");
    fs::create_directory_symlink(target, dir / "vysledek_obralec");

    struct Case {
        const char* what;
        uid_t linkOwner, targetOwner;
    };
    for (const Case& c :
         {Case{"link of another user", kNobody, 0}, Case{"folder of another user", 0, kNobody}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::lchown((dir / "vysledek_obralec").c_str(), c.linkOwner, 0), 0);
        ASSERT_EQ(::chown(target.c_str(), c.targetOwner, 0), 0);
        const Names planted = FileNames(target);
        FakeHost host(dir.Path());
        EXPECT_THROW_MSG(ProcessFolder(host), EFCreateError,
                         "Cannot create file \"" + dir / "vysledek_obralec" +
                             "\". Permission denied");
        EXPECT_EQ(FileNames(target), planted);
        EXPECT_EQ(ReadFile(target + "/a.jpg"), before);
    }

    // A link and a folder of the user's own are followed; only this run's stale files go.
    ASSERT_EQ(::lchown((dir / "vysledek_obralec").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
    FakeHost host(dir.Path());
    EXPECT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_EQ(FileNames(target), (Names{"a.jpg", "precious.jpg", DeadTemp("thesis.odt")}));
    EXPECT_EQ(SizeOf(target + "/a.jpg"), (Size{40, 30}));
}

TEST(ProcessFolder, ResultFolderSwappedForALinkDuringTheRunWritesNothingOutsideIt) {
    TempDir dir;
    WritePictures(dir);
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    FakeHost host(dir.Path());
    host.onEvents = [&](FakeHost&, int finished) {
        if (finished != 1)
            return;
        fs::rename(dir / "vysledek_obralec", dir / "moved");
        fs::create_directory_symlink(elsewhere, dir / "vysledek_obralec");
    };
    EXPECT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_TRUE(FileNames(elsewhere).empty());
    EXPECT_EQ(FileNames(dir / "moved"), (Names{"a.jpg", "B.JPG", "c.Jpg", "d.jpg"}));
}

TEST(ProcessFolder, OnlyTheStaleFilesOfThisRunsPicturesAreRemoved) {
    TempDir dir;
    WriteJpeg(dir / "a.jpg", 80, 60);
    PlantForeignFolder(dir / "vysledek_obralec");
    FakeHost host(dir.Path());
    EXPECT_EQ(ProcessFolder(host), TRunEnd::Normal);
    EXPECT_EQ(FileNames(dir / "vysledek_obralec"),
              (Names{"a.jpg", "precious.jpg", DeadTemp("thesis.odt")}));
}

// ---- Pictures converted ahead of their turn -------------------------------------------------

namespace {

TConvertSettings Parsed(const Settings& s) {
    TConvertSettings settings;
    settings.size = StrToInt(s.size);
    settings.square = s.square;
    settings.background = s.background;
    settings.quality = static_cast<uint8_t>(s.quality & 0xFF);
    return settings;
}

// What converting the picture alone gives: its bytes, or its failure's message.
struct Alone {
    std::vector<uint8_t> bytes;
    std::string failure;
};
Alone ConvertAlone(const std::string& input, const Settings& s) {
    try {
        return {ConvertPicture(input, {}, [&s] { return Parsed(s); }).bytes, {}};
    } catch (const std::exception& e) {
        return {{}, e.what()};
    }
}

// A host that reports every failure and goes on.
struct ReportingHost : FakeHost {
    using FakeHost::FakeHost;
    std::vector<std::string> failures;
    bool PictureFailed(const std::string& name, const std::exception& error) override {
        failures.push_back(name + ": " + error.what());
        return true;
    }
};

// Every picture of the folder (a copy of it is converted) comes out as converting it alone
// gives, with the pictures ahead converted by one, two and three threads; the failures in
// order, with their messages.
void ExpectWhatEachAloneGives(const fs::path& source) {
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), dir / entry.path().filename().string());
    const Settings combinations[] = {{"100", true, clRed, 85}, {"37", false, clWhite, 50}};
    for (const Settings& settings : combinations) {
        for (const int jobs : {1, 2, 3}) {
            SCOPED_TRACE(source.string() + ", size " + settings.size + ", jobs " +
                         std::to_string(jobs));
            ReportingHost host(dir.Path());
            host.settings = settings;
            host.jobs = jobs;
            ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
            std::vector<std::string> failures;
            for (int i = 0; i < host.list.Count(); ++i) {
                const std::string name = host.list.Item(i);
                const Alone alone = ConvertAlone(dir / name, settings);
                if (!alone.failure.empty()) {
                    failures.push_back(name + ": " + alone.failure);
                    continue;
                }
                EXPECT_EQ(ReadFile(dir / ("vysledek_obralec/" + name)), alone.bytes) << name;
            }
            EXPECT_EQ(host.failures, failures);
        }
    }
}

} // namespace

TEST(ProcessFolder, EveryPictureIsWhatConvertingItAloneGives) {
    ExpectWhatEachAloneGives(testing_support::Fixture("jpeg"));
    ExpectWhatEachAloneGives(testing_support::Fixture("bad"));
}

// By hand over a collection of real photos (its folders are copied, nothing is written there):
//   OBRALEC_PICTURES=/path/to/photos build/tests/test_batch --gtest_filter='*TheHostsPictures*'
TEST(ProcessFolder, EveryPictureOfTheHostsPicturesIsWhatConvertingItAloneGives) {
    const char* root = std::getenv("OBRALEC_PICTURES");
    if (!root || !*root)
        GTEST_SKIP() << "OBRALEC_PICTURES names no folder";
    std::vector<fs::path> folders{root};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory())
            folders.push_back(entry.path());
    for (const fs::path& folder : folders)
        ExpectWhatEachAloneGives(folder);
}

namespace {

// A change the user makes at the yield point before a picture, and what the run does with it.
struct Change {
    const char* what;
    std::function<void(FakeHost&, const TempDir& other)> make;
    // The run keeps to the folder it started in: a new working folder changes nothing of it.
    bool changesResults = true;
};

const Settings kBefore = {"40", true, clWhite, 85};

const Change kChanges[] = {
    {"size", [](FakeHost& h, const TempDir&) { h.settings.size = "24"; }},
    {"square", [](FakeHost& h, const TempDir&) { h.settings.square = false; }},
    {"colour", [](FakeHost& h, const TempDir&) { h.settings.background = clRed; }},
    {"quality", [](FakeHost& h, const TempDir&) { h.settings.quality = 30; }},
    {"quality typed beyond 100", [](FakeHost& h, const TempDir&) { h.settings.quality = 300; }},
    {"working folder", [](FakeHost& h, const TempDir& other) { h.list.SetDirectory(other.Path()); },
     false},
};

constexpr int kPictureCount = 5;

std::string NameOf(int picture) {
    return std::to_string(picture) + ".jpg";
}

} // namespace

// Picture k (1 = the first) and the later ones get the setting changed just before picture k,
// the earlier ones the setting before, though the later ones were converted ahead meanwhile.
TEST(ProcessFolder, SettingChangedBeforePictureKAppliesFromPictureK) {
    for (const Change& change : kChanges) {
        for (const int k : {1, 3, kPictureCount}) {
            SCOPED_TRACE(std::string(change.what) + " changed before picture " + std::to_string(k));
            TempDir dir, other;
            for (int p = 1; p <= kPictureCount; ++p) {
                WriteJpeg(dir / NameOf(p), 50 + p, 40);
                WriteJpeg(other / NameOf(p), 30, 60);
            }
            FakeHost host(dir.Path());
            host.settings = kBefore;
            host.onEvents = [&](FakeHost& h, int finished) {
                if (finished == k - 1)
                    change.make(h, other);
            };
            FakeHost after(dir.Path());
            after.settings = kBefore;
            change.make(after, other);
            ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
            for (int p = 1; p <= kPictureCount; ++p) {
                const Settings& expected =
                    p >= k && change.changesResults ? after.settings : kBefore;
                EXPECT_EQ(ReadFile(dir / ("vysledek_obralec/" + NameOf(p))),
                          ConvertAlone(dir / NameOf(p), expected).bytes)
                    << NameOf(p);
            }
            EXPECT_EQ(FileNames(dir / "vysledek_obralec").size(),
                      static_cast<std::size_t>(kPictureCount));
            EXPECT_FALSE(FileExists(other / "vysledek_obralec"));
        }
    }
}

// A picture's file replaced before its turn, after it was converted ahead: what is written is
// made from the file as it is at the turn; a picture that could not be read ahead but is
// repaired meanwhile is converted.
TEST(ProcessFolder, PictureFileReplacedBeforeItsTurnIsConvertedAnew) {
    for (const int k : {1, 3, kPictureCount}) {
        for (const bool brokenAhead : {false, true}) {
            SCOPED_TRACE("replaced before picture " + std::to_string(k) +
                         (brokenAhead ? ", broken before" : ""));
            TempDir dir, earlier;
            for (int p = 1; p <= kPictureCount; ++p) {
                if (brokenAhead && p >= k)
                    WriteFile(dir / NameOf(p), std::string("half copied"));
                else
                    WriteJpeg(dir / NameOf(p), 50 + p, 40);
            }
            FakeHost host(dir.Path());
            host.settings = kBefore;
            host.onEvents = [&](FakeHost&, int finished) {
                if (finished != k - 1)
                    return;
                for (int p = k; p <= kPictureCount; ++p)
                    WriteJpeg(dir / NameOf(p), 20 + p, 70);
            };
            ASSERT_EQ(ProcessFolder(host), TRunEnd::Normal);
            for (int p = 1; p <= kPictureCount; ++p)
                EXPECT_EQ(ReadFile(dir / ("vysledek_obralec/" + NameOf(p))),
                          ConvertAlone(dir / NameOf(p), kBefore).bytes)
                    << NameOf(p);
        }
    }
}

// A picture that fails in the middle fails at its own turn, with its message: every earlier
// result is written, no later one, and nothing else is left in the result folder.
TEST(ProcessFolder, FailureInTheMiddleComesAtItsTurnAfterTheEarlierResults) {
    constexpr int kCount = 7;
    constexpr int kFailing = 4;
    for (const int jobs : {1, 2, 3}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        for (int p = 1; p <= kCount; ++p) {
            if (p == kFailing)
                WriteFile(dir / NameOf(p), std::string("not a picture"));
            else
                WriteJpeg(dir / NameOf(p), 60, 40);
        }
        FakeHost host(dir.Path());
        host.jobs = jobs;
        host.openOption = true;
        EXPECT_THROW_MSG(ProcessFolder(host), EJPEG, "JPEG error #53");
        EXPECT_EQ(FileNames(dir / "vysledek_obralec"), (Names{"1.jpg", "2.jpg", "3.jpg"}));
        EXPECT_EQ(host.eventPasses, kFailing);
        EXPECT_EQ(host.progress.back(), "pos 3");
        EXPECT_TRUE(host.opened.empty());
    }
}

// Cancel pressed before picture k: exactly the k - 1 pictures before it are written, though
// later ones were converted ahead, and nothing else is left beside them; pressed twice, the
// request is cleared and the run goes on.
TEST(ProcessFolder, CancelBeforePictureKWritesExactlyTheEarlierPictures) {
    for (const int presses : {1, 2}) {
        for (const int k : {1, 3, kPictureCount}) {
            for (const bool quiet : {true, false}) {
                SCOPED_TRACE(std::to_string(presses) + " presses before picture " +
                             std::to_string(k) + (quiet ? "" : ", not waiting for the threads"));
                TempDir dir;
                for (int p = 1; p <= kPictureCount; ++p)
                    WriteJpeg(dir / NameOf(p), 300, 200, p % 2 == 0);
                FakeHost host(dir.Path());
                host.quiet = quiet;
                host.openOption = true;
                host.onEvents = [&](FakeHost& h, int finished) {
                    if (finished == k - 1)
                        for (int i = 0; i < presses; ++i)
                            h.cancel = !h.cancel;
                };
                const TRunEnd end = ProcessFolder(host);
                Names expected;
                const int written = presses == 1 ? k - 1 : kPictureCount;
                for (int p = 1; p <= written; ++p)
                    expected.insert(NameOf(p));
                EXPECT_EQ(end, presses == 1 ? TRunEnd::Cancelled : TRunEnd::Normal);
                EXPECT_EQ(FileNames(dir / "vysledek_obralec"), expected);
                EXPECT_EQ(host.opened.size(), presses == 1 ? 0u : 1u);
                // The bar as the last picture written left it (the cancel button sets it to 0 in
                // the window).
                const auto lastPosition = *std::find_if(
                    host.progress.rbegin(), host.progress.rend(),
                    [](const std::string& entry) { return entry.rfind("pos ", 0) == 0; });
                EXPECT_EQ(lastPosition, "pos " + std::to_string(presses == 1 ? k - 1 : 0));
            }
        }
    }
}
