// The command line's run in-process: RunCommand called as obralec-cli would call it, with its
// output caught in memory: its exit codes, its messages and the files it writes.

#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "cli/CliFiles.h"
#include "cli/CliProcess.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Run.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/JpegMarkers.h"
#include "support/LibjpegReference.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <variant>

namespace fs = std::filesystem;
using cli_files::HiddenFiles;
using cli_files::MemoryStream;
using cli_files::WholeForDjpeg;
using cli_files::WriteJpeg;
using cli_process::Result;
using cli_process::Text;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The current directory the test moves to, put back at the end of the scope.
class KeptCurrentDir {
public:
    KeptCurrentDir() : m_saved(fs::current_path()) {}
    ~KeptCurrentDir() { fs::current_path(m_saved); }
    KeptCurrentDir(const KeptCurrentDir&) = delete;
    KeptCurrentDir& operator=(const KeptCurrentDir&) = delete;

private:
    fs::path m_saved;
};

class CliRun : public ::testing::Test {
protected:
    // The folder the program runs in.
    TempDir m_work;
    TempDir m_io;

    Result Run(const std::vector<std::string>& args) { return RunIn(m_work.Path(), args); }
    // The arguments parsed and run in cwd as obralec-cli would run them.
    Result RunIn(const std::string& cwd, const std::vector<std::string>& args,
                 const TInterruptState& interrupt = TInterruptState()) {
        const auto parsed = ParseArguments(args);
        if (const auto* error = std::get_if<CliUsageError>(&parsed)) {
            ADD_FAILURE() << "refused: " << error->message;
            return {};
        }
        const KeptCurrentDir kept;
        fs::current_path(cwd);
        MemoryStream out, err;
        Result r;
        TCliStreams streams{TStream::Borrow(out.File()), TStream::Borrow(err.File())};
        r.exitCode = RunCommand(std::get<CliCommand>(parsed).options, streams, interrupt);
        // A run never moves the process: two runs in one process could not race.
        EXPECT_EQ(fs::current_path(), fs::path(cwd));
        r.out = out.Text();
        r.err = err.Text();
        return r;
    }
    std::string ResultFolder() const { return m_work / "vysledek_obralec"; }
};

struct Expected {
    int32_t size;
    bool square;
    TColor background;
    uint8_t quality;
};

// libjpeg's own tools convert the input as the program must.
std::vector<uint8_t> ExpectedOutput(const std::string& input, const Expected& e,
                                    bool progressive = false) {
    return testing_support::LibjpegReference(
        input, {e.size, e.square, ColorToRgb(e.background), e.quality, progressive});
}

TRgb CornerPixel(const std::string& path) {
    TJPEGImage picture = LoadJpeg(path);
    return DecodeJpeg(picture).Pixel(0, 0);
}

} // namespace

TEST_F(CliRun, DefaultsConvertTheCurrentFolder) {
    WriteJpeg(m_work / "a.jpg", 200, 150);
    WriteJpeg(m_work / "B.JPG", 90, 120, true);
    WriteFile(m_work / "c.png", std::string("not listed"));

    const Result r = Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 2 (" + ResultFolder() + ")\n");
    // The picture of another format is named by the hint alone.
    EXPECT_EQ(r.err, "varování: obrázků jiných přípon nebo formátů, které maska vynechala: 1 "
                     "(převede je --mask all)\n");
    for (const auto& [name, progressive] : {std::pair{"a.jpg", false}, {"B.JPG", true}}) {
        const std::string out = ResultFolder() + "/" + name;
        EXPECT_EQ(ReadFile(out),
                  ExpectedOutput(m_work / name, {100, true, clWhite, 85}, progressive))
            << name;
        const TRgb corner = CornerPixel(out);
        EXPECT_GT(std::min({corner.r, corner.g, corner.b}), 240) << name;
    }
    EXPECT_TRUE(LoadJpeg(ResultFolder() + "/B.JPG").MultiScan());
    EXPECT_FALSE(FileExists(ResultFolder() + "/c.png"));
}

TEST_F(CliRun, OptionsReachTheConversion) {
    struct Case {
        std::vector<std::string> args;
        Expected expected;
    };
    const Case cases[] = {
        {{"--size", "50", "--no-square"}, {50, false, clWhite, 85}},
        {{"--size=$40", "--no-square", "--square"}, {64, true, clWhite, 85}},
        {{"--background", "#FF0000"}, {100, true, clRed, 85}},
        {{"--background", "255"}, {100, true, clRed, 85}},
        {{"--background", "$FF0000"}, {100, true, clBlue, 85}},
        {{"--background", "-16777201"}, {100, true, clBtnFace, 85}},
        {{"--quality", "40"}, {100, true, clWhite, 40}},
        {{"--quality", "100"}, {100, true, clWhite, 100}},
        {{"--quality", "1"}, {100, true, clWhite, 1}},
    };
    WriteJpeg(m_work / "a.jpg", 200, 150);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        fs::remove_all(ResultFolder());
        const Result r = Run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(ResultFolder() + "/a.jpg"),
                  ExpectedOutput(m_work / "a.jpg", c.expected));
    }
}

TEST_F(CliRun, BackgroundIsDrawn) {
    WriteJpeg(m_work / "wide.jpg", 200, 50);
    ASSERT_EQ(Run({"--background", "#FF0000"}).exitCode, 0);
    const TRgb corner = CornerPixel(ResultFolder() + "/wide.jpg");
    EXPECT_GT(corner.r, 240);
    EXPECT_LT(corner.g, 15);
    EXPECT_LT(corner.b, 15);
}

TEST_F(CliRun, FolderArgumentWithUnusualNames) {
    const std::string folder = m_work / "my \"photos\" $HOME; ls";
    fs::create_directory(folder);
    WriteJpeg(folder + "/it's a pic.jpg", 30, 60);
    const Result r = Run({"--no-square", "--size", "20", "my \"photos\" $HOME; ls"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const TJPEGImage out = LoadJpeg(folder + "/vysledek_obralec/it's a pic.jpg");
    EXPECT_EQ(out.Width(), 10);
    EXPECT_EQ(out.Height(), 20);
    EXPECT_FALSE(FileExists(ResultFolder()));
}

// A folder with an escape sequence in its name cannot recolour the terminal: the summary and
// the error text show it escaped.
TEST_F(CliRun, ControlCharactersOfNamesAreShownEscaped) {
    const std::string name = "\x1b[31mred\x07";
    fs::create_directory(m_work / name);
    WriteJpeg(m_work / name + "/a.jpg", 30, 20);
    const Result done = Run({name});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "Hotovo, převedeno obrázků: 1 (" + m_work.Path() +
                            "/\\x1b[31mred\\x07/vysledek_obralec)\n");

    const Result missing = Run({"\x1b]0;gone\x07"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;

    // A name in another encoding: a raw 0x9B would be CSI to some terminals.
    const std::string raw = "\x9b"
                            "31mp\xf8\xedli\x9a";
    fs::create_directory(m_work / raw);
    WriteJpeg(m_work / raw + "/a.jpg", 30, 20);
    const Result rawDone = Run({raw});
    ASSERT_EQ(rawDone.exitCode, 0) << rawDone.err;
    EXPECT_EQ(rawDone.out, "Hotovo, převedeno obrázků: 1 (" + m_work.Path() +
                               "/\\x9b31mp\\xf8\\xedli\\x9a/vysledek_obralec)\n");
}

// A bad picture between two good ones: without --keep-going the run stops at it, naming it;
// with it the bad one is reported and the others are converted, and the exit status says so.
TEST_F(CliRun, KeepGoingSkipsAPictureThatFails) {
    WriteJpeg(m_work / "a.jpg", 40, 30);
    WriteFile(m_work / "b.jpg", std::string("not a picture"));
    WriteJpeg(m_work / "c.jpg", 30, 40);

    const Result stop = Run({});
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_EQ(stop.err, "b.jpg: JPEG error #53.\n");
    EXPECT_EQ(stop.out, "Zastaveno, převedeno obrázků: 1, chybných: 1, vynechaných: 1 (" +
                            ResultFolder() + ")\n");
    EXPECT_TRUE(FileExists(ResultFolder() + "/a.jpg"));
    EXPECT_FALSE(FileExists(ResultFolder() + "/c.jpg"));

    for (const char* option : {"--keep-going", "-k"}) {
        SCOPED_TRACE(option);
        fs::remove_all(ResultFolder());
        const Result r = Run({option});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "b.jpg: JPEG error #53.\n");
        EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 2, chybných: 1 (" + ResultFolder() + ")\n");
        EXPECT_EQ(testing_support::FileNames(ResultFolder()),
                  (std::set<std::string>{"a.jpg", "c.jpg"}));
        EXPECT_EQ(ReadFile(ResultFolder() + "/c.jpg"),
                  ExpectedOutput(m_work / "c.jpg", {100, true, clWhite, 85}));
    }
    fs::remove(m_work / "b.jpg");
    const Result clean = Run({"-k"});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out, "Hotovo, převedeno obrázků: 2 (" + ResultFolder() + ")\n");
}

TEST_F(CliRun, NoPicturesIsAFailureWithTheWindowsMessage) {
    WriteFile(m_work / "d.jpeg", std::string("not matched"));
    const Result r = Run({});
    EXPECT_EQ(r.exitCode, 1);
    // The window's message, and the file of another JPEG spelling that the list left out.
    EXPECT_EQ(r.err, "Ve vybraném umístění nejsou žádné obrázky.\n"
                     "varování: souborů s příponou .jpeg nebo .jpe, které maska vynechala: 1 "
                     "(převede je --mask '*.jpg;*.jpeg;*.jpe')\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(ResultFolder()));
}

// Each failure names what it concerns: the picture, or else the folder; a bare code of the
// system's is followed by the system's own explanation.
TEST_F(CliRun, FailuresPrintTheErrorBoxText) {
    struct Case {
        const char* title;
        std::function<void(const std::string&)> arrange;
        std::vector<std::string> args;
        std::string err; // "<dir>" stands for the working folder
        bool resultFolder;
    };
    const Case cases[] = {
        {"missing folder",
         [](const std::string&) {},
         {"missing"},
         "<dir>/missing: File not found. (No such file or directory)\n",
         false},
        {"empty input",
         [](const std::string& d) { WriteFile(d + "/a.jpg", std::vector<uint8_t>{}); },
         {},
         "a.jpg: Floating point division by zero.\n",
         true},
        {"not a JPEG",
         [](const std::string& d) { WriteFile(d + "/a.jpg", std::string("text")); },
         {},
         "a.jpg: JPEG error #53.\n",
         true},
        {"file in the way",
         [&](const std::string& d) {
             WriteJpeg(d + "/a.jpg", 40, 30);
             WriteFile(d + "/vysledek_obralec", std::string("x"));
         },
         {},
         "<dir>/vysledek_obralec: I/O error 183. (File exists)\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        c.arrange(dir.Path());
        const Result r = RunIn(dir.Path(), c.args);
        EXPECT_EQ(r.exitCode, 1);
        std::string err = c.err;
        if (const auto at = err.find("<dir>"); at != std::string::npos)
            err.replace(at, 5, dir.Path());
        EXPECT_EQ(r.err, err);
        // A picture's failure stops the run with its counts; a folder's ends it before any.
        EXPECT_EQ(r.out, c.resultFolder ? "Zastaveno, převedeno obrázků: 0, chybných: 1 (" +
                                              dir / "vysledek_obralec" + ")\n"
                                        : "");
        EXPECT_EQ(DirectoryExists(dir / "vysledek_obralec"), c.resultFolder);
        if (c.resultFolder) {
            EXPECT_TRUE(fs::is_empty(dir / "vysledek_obralec"));
        }
    }
}

// A cancel asked before the run starts: no picture starts, the result folder is made and stays
// empty, and the summary counts every picture as skipped.
TEST_F(CliRun, CancelBeforeTheFirstPictureWritesNothing) {
    WriteJpeg(m_work / "a.jpg", 40, 30);
    WriteJpeg(m_work / "b.jpg", 30, 40);
    TInterruptState interrupt;
    ASSERT_TRUE(interrupt.Interrupt());
    const Result r = RunIn(m_work.Path(), {}, interrupt);
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.out,
              "Zrušeno, převedeno obrázků: 0 z 2, vynechaných: 2 (" + ResultFolder() + ")\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(ResultFolder()));
}

// Results on a small disk, converted again larger until it is full: the run fails with the
// write error, every result it did not replace is the earlier one byte for byte, and nothing is
// left beside them.
TEST_F(CliRun, FullDiskKeepsTheEarlierResults) {
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    for (const std::string& name : names)
        WriteJpeg(m_work / name, 1600, 1200);
    fs::create_directory(ResultFolder());
    if (::mount("tmpfs", ResultFolder().c_str(), "tmpfs", 0, "size=600k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << strerror(errno);
    const auto unmount = [this] { ::umount2(ResultFolder().c_str(), MNT_DETACH); };
    struct Unmount {
        std::function<void()> run;
        ~Unmount() { run(); }
    } unmountAtEnd{unmount};

    ASSERT_EQ(Run({"--size", "200"}).exitCode, 0);
    std::map<std::string, std::vector<uint8_t>> earlier;
    for (const std::string& name : names)
        earlier[name] = ReadFile(ResultFolder() + "/" + name);

    const Result r = Run({"--size", "1600", "--quality", "100", "--no-square"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string message = ".jpg: Stream write error. (No space left on device)\n";
    EXPECT_EQ(r.err.size(), 1 + message.size()) << r.err;
    EXPECT_TRUE(r.err.ends_with(message)) << r.err;
    int replaced = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = ResultFolder() + "/" + name;
        if (ReadFile(path) == earlier[name])
            continue;
        ++replaced;
        EXPECT_TRUE(WholeForDjpeg(path, m_io / "djpeg")) << Text(m_io / "djpeg");
    }
    EXPECT_LT(replaced, static_cast<int>(names.size())) << "the disk never filled";
    EXPECT_EQ(HiddenFiles(ResultFolder()), std::vector<std::string>{});
}

// A write that fails is reported with the system's explanation of its errno after the error
// box's text, whether the run stops at the picture or goes on past it; nothing is left beside
// the results.
TEST_F(CliRun, WriteErrorsNameTheirCause) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WriteJpeg(m_work / name, 40, 30);
    const struct {
        int errnum;
        std::string cause;
    } causes[] = {
        {ENOSPC, "No space left on device"},
        {EIO, "Input/output error"},
        {EDQUOT, "Disk quota exceeded"},
    };
    for (const auto& c : causes) {
        SCOPED_TRACE(c.cause);
        for (const bool keepGoing : {false, true}) {
            fs::remove_all(ResultFolder());
            // The second write is b.jpg's: results are written in the list's order.
            const testing_support::ScopedWriteFault fault(
                testing_support::FailAt(write_faults::WriteStage::WritingTemp, c.errnum, 2));
            const Result r =
                Run(keepGoing ? std::vector<std::string>{"-k"} : std::vector<std::string>{});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "b.jpg: Stream write error. (" + c.cause + ")\n");
            EXPECT_EQ(r.out, (keepGoing ? "Hotovo, převedeno obrázků: 2, chybných: 1 ("
                                        : "Zastaveno, převedeno obrázků: 1, chybných: 1, "
                                          "vynechaných: 1 (") +
                                 ResultFolder() + ")\n");
            const std::set<std::string> written = keepGoing
                                                      ? std::set<std::string>{"a.jpg", "c.jpg"}
                                                      : std::set<std::string>{"a.jpg"};
            EXPECT_EQ(testing_support::FileNames(ResultFolder()), written);
            EXPECT_EQ(HiddenFiles(ResultFolder()), std::vector<std::string>{});
        }
    }
}

// ---- --output, --jobs, --auto-orient --------------------------------------------------------

namespace {

// A picture of six flat grey blocks of 16 x 16 pixels, two across and three down: luminance
// alone, in whole blocks of the encoder's grid, so that quality 100 keeps every pixel within a
// few levels and a turned or mirrored block shows at once.
constexpr int kBlock = 16;
constexpr uint8_t kGreys[3][2] = {{20, 60}, {100, 140}, {180, 220}};

TBitmap Blocks() {
    TBitmap raster = TBitmap::Uninitialized(2 * kBlock, 3 * kBlock);
    for (int32_t y = 0; y < raster.Height(); ++y)
        for (int32_t x = 0; x < raster.Width(); ++x) {
            const uint8_t g = kGreys[y / kBlock][x / kBlock];
            raster.SetPixel(x, y, {g, g, g});
        }
    return raster;
}

// An APP1 "Exif" segment whose first image directory holds the orientation, in either byte
// order, inserted after SOI.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, int orientation, bool motorola) {
    const auto u16 = [motorola](int v) -> std::vector<uint8_t> {
        const auto hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
        return motorola ? std::vector<uint8_t>{hi, lo} : std::vector<uint8_t>{lo, hi};
    };
    std::vector<uint8_t> tiff = {motorola ? uint8_t('M') : uint8_t('I'),
                                 motorola ? uint8_t('M') : uint8_t('I')};
    const auto append = [&tiff](const std::vector<uint8_t>& b) {
        tiff.insert(tiff.end(), b.begin(), b.end());
    };
    append(u16(42));
    append(motorola ? std::vector<uint8_t>{0, 0, 0, 8} : std::vector<uint8_t>{8, 0, 0, 0});
    append(u16(1));      // one entry
    append(u16(0x0112)); // orientation
    append(u16(3));      // SHORT
    append(motorola ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{1, 0, 0, 0});
    append(u16(orientation));
    append({0, 0});
    append({0, 0, 0, 0}); // no next directory
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const std::size_t length = app1.size() - 2;
    app1[2] = static_cast<uint8_t>(length >> 8);
    app1[3] = static_cast<uint8_t>(length);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// Every pixel of the decoded result is its block's grey, the blocks laid out as given
// (rows of letters: A B / C D / E F is the picture as stored).
void ExpectBlocks(const std::string& path, const std::vector<std::string>& layout) {
    TJPEGImage picture = LoadJpeg(path);
    const TBitmap& pixels = DecodeJpeg(picture);
    ASSERT_EQ(pixels.Width(), static_cast<int32_t>(layout[0].size()) * kBlock) << path;
    ASSERT_EQ(pixels.Height(), static_cast<int32_t>(layout.size()) * kBlock) << path;
    int wrong = 0;
    for (int32_t y = 0; y < pixels.Height(); ++y)
        for (int32_t x = 0; x < pixels.Width(); ++x) {
            const int letter =
                layout[static_cast<std::size_t>(y / kBlock)][static_cast<std::size_t>(x / kBlock)] -
                'A';
            const int want = kGreys[letter / 2][letter % 2];
            const TRgb got = pixels.Pixel(x, y);
            if (std::abs(got.r - want) > 4 || std::abs(got.g - want) > 4 ||
                std::abs(got.b - want) > 4)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << path;
}

std::map<std::string, std::vector<uint8_t>> FilesOf(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

} // namespace

// The eight orientations of one picture, each turned or mirrored as its tag says; without the
// option the tag is ignored, and the square is laid over the turned picture.
TEST_F(CliRun, AutoOrientAppliesEachOrientation) {
    const std::vector<uint8_t> stored = EncodeJpeg(Blocks(), 100, false);
    for (int o = 1; o <= 8; ++o)
        WriteFile(m_work / ("o" + std::to_string(o) + ".jpg"), WithOrientation(stored, o, o % 2));
    const Result r = Run({"--auto-orient", "--no-square", "--size", "48", "--quality", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> layouts[] = {
        {"AB", "CD", "EF"}, {"BA", "DC", "FE"}, {"FE", "DC", "BA"}, {"EF", "CD", "AB"},
        {"ACE", "BDF"},     {"ECA", "FDB"},     {"FDB", "ECA"},     {"BDF", "ACE"},
    };
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        ExpectBlocks(ResultFolder() + "/o" + std::to_string(o) + ".jpg", layouts[o - 1]);
        // The result carries no EXIF: a viewer must not turn it a second time.
        EXPECT_EQ(testing_support::CountMarkers(
                      ReadFile(ResultFolder() + "/o" + std::to_string(o) + ".jpg"), 0xE1),
                  0);
    }

    fs::remove_all(ResultFolder());
    ASSERT_EQ(Run({"--no-square", "--size", "48", "--quality", "100"}).exitCode, 0);
    ExpectBlocks(ResultFolder() + "/o6.jpg", {"AB", "CD", "EF"});

    // Turned to 48 x 32, scaled to 60 x 40 and centred on the 60 x 60 square.
    fs::remove_all(ResultFolder());
    ASSERT_EQ(Run({"--auto-orient", "--size", "60", "--quality", "100", "--background", "#000000"})
                  .exitCode,
              0);
    TJPEGImage square = LoadJpeg(ResultFolder() + "/o6.jpg");
    const TBitmap& pixels = DecodeJpeg(square);
    ASSERT_EQ(pixels.Width(), 60);
    ASSERT_EQ(pixels.Height(), 60);
    EXPECT_LE(pixels.Pixel(30, 4).r, 8);                  // the black band above
    EXPECT_NEAR(pixels.Pixel(5, 15).r, kGreys[2][0], 6);  // E, top left of the turned picture
    EXPECT_NEAR(pixels.Pixel(54, 44).r, kGreys[0][1], 6); // B, bottom right
    EXPECT_LE(pixels.Pixel(30, 55).r, 8);                 // the black band below
}

// -o: the results go to another folder, made when missing, with the same bytes as in
// vysledek_obralec; the source folder gets nothing.
TEST_F(CliRun, OutputFolderTakesTheResults) {
    const std::string source = m_work / "karta";
    fs::create_directory(source);
    WriteJpeg(source + "/a.jpg", 200, 150);
    WriteJpeg(source + "/b.jpg", 90, 120, true);

    for (const char* spelling : {"male", "male/"}) {
        SCOPED_TRACE(spelling);
        fs::remove_all(m_work / "male");
        const Result r = Run({"-o", spelling, "karta"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 2 (" + m_work / "male" + ")\n");
        EXPECT_EQ(ReadFile(m_work / "male/a.jpg"),
                  ExpectedOutput(source + "/a.jpg", {100, true, clWhite, 85}));
        EXPECT_EQ(ReadFile(m_work / "male/b.jpg"),
                  ExpectedOutput(source + "/b.jpg", {100, true, clWhite, 85}, true));
        EXPECT_EQ(testing_support::FileNames(source), (std::set<std::string>{"a.jpg", "b.jpg"}));
    }

    // In a folder of the user's, only what a killed run left of these pictures is cleaned up.
    const std::string dead = std::to_string(testing_support::DeadPid());
    WriteFile(m_work / ("male/.a.jpg." + dead + "-1.tmp"), std::string("torn"));
    WriteFile(m_work / ("male/.notes.txt." + dead + "-1.tmp"), std::string("someone else's"));
    ASSERT_EQ(Run({"-o", "male", "karta"}).exitCode, 0);
    EXPECT_EQ(HiddenFiles(m_work / "male"),
              std::vector<std::string>{".notes.txt." + dead + "-1.tmp"});

    // A missing parent is not made: a usage error that names -o and the missing folder.
    const struct {
        const char* spelling;
        const char* parent;
        const char* why;
    } deeper[] = {{"chybi/male", "chybi", "neexistuje"},
                  {"chybi/hloubeji/male", "chybi/hloubeji", "neexistuje"},
                  {"karta/a.jpg/male", "karta/a.jpg", "není složka"}};
    for (const auto& c : deeper) {
        SCOPED_TRACE(c.spelling);
        const Result deep = Run({"--output", c.spelling, "karta"});
        EXPECT_EQ(deep.exitCode, 2);
        EXPECT_EQ(deep.err, std::string("obralec-cli: výstupní složku -o „") + c.spelling +
                                "“ nelze vytvořit: „" + m_work / c.parent + "“ " + c.why + "\n");
        EXPECT_EQ(deep.out, "");
    }
    EXPECT_FALSE(FileExists(m_work / "chybi"));
}

// The source folder as output, however it is spelled, would have the results replace their
// sources: refused with exit 2 before anything is written.
TEST_F(CliRun, OutputFolderThatIsTheSourceIsRefused) {
    const std::string source = m_work / "karta";
    fs::create_directory(source);
    WriteJpeg(source + "/a.jpg", 200, 150);
    fs::create_directory_symlink(source, m_work / "odkaz");
    const std::vector<uint8_t> before = ReadFile(source + "/a.jpg");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-o", "karta", "karta"},
             {"-o", "./karta/", "karta"},
             {"-o", "odkaz", "karta"},
             {"-o", "karta/../karta", "odkaz"},
             {"-o", "."},
         }) {
        SCOPED_TRACE(args[1]);
        const Result r = RunIn(args.size() == 2 ? source : m_work.Path(), args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("je složka s obrázky"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(testing_support::FileNames(source), (std::set<std::string>{"a.jpg"}));
        EXPECT_EQ(ReadFile(source + "/a.jpg"), before);
    }
}

// Two jobs write what one writes, byte for byte, when the run stops at a bad picture in the
// middle and when it goes past it.
TEST_F(CliRun, JobsWriteWhatOneJobWrites) {
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"};
    const int32_t sides[][2] = {{900, 600}, {40, 30}, {0, 0}, {1200, 900}, {30, 40}, {300, 300}};
    for (int i = 0; i < 6; ++i) {
        if (sides[i][0] == 0)
            WriteFile(m_work / names[i], std::string("not a picture"));
        else
            WriteJpeg(m_work / names[i], sides[i][0], sides[i][1], i == 3);
    }
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-k"}}) {
        SCOPED_TRACE(options.empty() ? "stops" : "keeps going");
        std::map<std::string, std::vector<uint8_t>> reference;
        // A memory limit below every picture's need decodes each alone; one between them lets
        // the small ones go together.
        const std::vector<std::vector<std::string>> runs = {{"-j", "1"},
                                                            {"-j", "2"},
                                                            {"-j", "3"},
                                                            {"-j", "3", "--memory-limit", "1"},
                                                            {"-j", "3", "--memory-limit=3M"}};
        for (const std::vector<std::string>& run : runs) {
            SCOPED_TRACE(run.back());
            fs::remove_all(ResultFolder());
            std::vector<std::string> args = options;
            args.insert(args.end(), {"--size", "500"});
            args.insert(args.end(), run.begin(), run.end());
            const Result r = Run(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "c.jpg: JPEG error #53.\n");
            const auto files = FilesOf(ResultFolder());
            if (reference.empty())
                reference = files;
            EXPECT_EQ(files, reference);
            EXPECT_EQ(files.size(), options.empty() ? 2u : 5u);
        }
        EXPECT_EQ(reference["b.jpg"], ExpectedOutput(m_work / "b.jpg", {500, true, clWhite, 85}));
    }
}

// ---- what the results carry ------------------------------------------------------------------

namespace {

// The bytes with one more segment after SOI: its marker and payload.
std::vector<uint8_t> WithSegment(std::vector<uint8_t> jpeg, uint8_t marker,
                                 const std::vector<uint8_t>& payload) {
    const std::size_t length = payload.size() + 2;
    std::vector<uint8_t> segment = {0xFF, marker, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// One ICC_PROFILE chunk of a profile that says RGB in its header and is no profile otherwise
// (LittleCMS refuses it).
const std::vector<uint8_t> kFakeProfile = [] {
    std::vector<uint8_t> profile(200, 0x5A);
    std::copy_n("RGB ", 4, profile.begin() + 16);
    return profile;
}();

std::vector<uint8_t> IccChunk(const std::vector<uint8_t>& profile) {
    std::vector<uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    payload.insert(payload.end(), profile.begin(), profile.end());
    return payload;
}

} // namespace

// Each option reaches the conversion; a plain run of the same pictures carries nothing of them.
TEST_F(CliRun, MetadataOptionsReachTheConversion) {
    const std::vector<uint8_t> picture = EncodeJpeg(Blocks(), 100, false);
    WriteFile(m_work / "a.jpg",
              WithSegment(WithOrientation(picture, 6, false), 0xE2, IccChunk(kFakeProfile)));
    const struct timespec then[2] = {{981158400, 0}, {981158400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_work / "a.jpg").c_str(), then, 0), 0);

    const Result kept = Run({"--keep-icc", "--keep-exif", "--keep-date", "--auto-orient"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    const std::string result = ResultFolder() + "/a.jpg";
    const std::vector<uint8_t> bytes = ReadFile(result);
    const auto app2 = testing_support::SegmentsWith(testing_support::WalkJpegMarkers(bytes), 0xE2);
    ASSERT_EQ(app2.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(app2[0].payloadAt),
                                   bytes.begin() +
                                       std::ptrdiff_t(app2[0].payloadAt + app2[0].payloadSize)),
              IccChunk(kFakeProfile));
    EXPECT_EQ(testing_support::CountMarkers(bytes, 0xE1), 1);
    struct stat info {};
    ASSERT_EQ(::stat(result.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, then[1].tv_sec);

    fs::remove_all(ResultFolder());
    ASSERT_EQ(Run({"--auto-orient"}).exitCode, 0);
    const std::vector<uint8_t> plain = ReadFile(result);
    EXPECT_EQ(testing_support::CountMarkers(plain, 0xE1), 0);
    EXPECT_EQ(testing_support::CountMarkers(plain, 0xE2), 0);

    // The report says what each result carries.
    const Result reported = Run({"--keep-icc", "--keep-exif", "--keep-date", "--report", "-"});
    ASSERT_EQ(reported.exitCode, 0) << reported.err;
    EXPECT_NE(reported.out.find("\"carries\":[\"icc\",\"exif\",\"date\"]"), std::string::npos)
        << reported.out;
    const Result plainReport = Run({"--report", "-"});
    EXPECT_NE(plainReport.out.find("\"carries\":[]"), std::string::npos) << plainReport.out;
}

// A profile LittleCMS refuses is named with its picture, and the picture is converted as sRGB.
TEST_F(CliRun, ARefusedProfileIsAWarning) {
    const std::vector<uint8_t> picture = EncodeJpeg(Blocks(), 100, false);
    WriteFile(m_work / "a.jpg", WithSegment(picture, 0xE2, IccChunk(kFakeProfile)));
    WriteFile(m_work / "b.jpg", picture);
    const Result r = Run({"--srgb"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "varování: a.jpg: barevný profil obrázku nelze použít, obrázek se bere jako sRGB\n");
    EXPECT_EQ(ReadFile(ResultFolder() + "/a.jpg"), ReadFile(ResultFolder() + "/b.jpg"));
    const Result reported = Run({"--srgb", "--report", "-"});
    EXPECT_NE(reported.out.find("\"notes\":[\"barevný profil obrázku nelze použít, obrázek se "
                                "bere jako sRGB\"]"),
              std::string::npos)
        << reported.out;
}

// Pictures that viewers turn but the run did not: said once, at the end, with their count.
TEST_F(CliRun, UnappliedOrientationsAreSaidOnceAtTheEnd) {
    const std::vector<uint8_t> picture = EncodeJpeg(Blocks(), 100, false);
    WriteFile(m_work / "a.jpg", WithOrientation(picture, 6, false));
    WriteFile(m_work / "b.jpg", WithOrientation(picture, 1, false));
    WriteFile(m_work / "c.jpg", WithOrientation(picture, 3, true));
    WriteFile(m_work / "d.jpg", picture);
    const Result plain = Run({"-j", "2"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "varování: obrázků s orientací EXIF jinou než 1: 2; výsledky nejsou "
                         "otočené, otočí je --auto-orient\n");
    const Result turned = Run({"--auto-orient"});
    EXPECT_EQ(turned.exitCode, 0);
    EXPECT_EQ(turned.err, "");
}
