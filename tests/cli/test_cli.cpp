// obralec-cli run as a process: its exit codes, its messages and the files it writes.

#include "batch/Geometry.h"
#include "batch/Jpeg.h"
#include "cli/CliProcess.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/JpegMarkers.h"
#include "support/LibjpegReference.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

using cli_process::ExitCode;
using cli_process::Result;
using cli_process::Spawn;
using cli_process::Text;

class Cli : public ::testing::Test {
protected:
    // The folder the program runs in; its output goes to files beside it.
    TempDir m_work;
    TempDir m_io;

    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return RunIn(m_work.Path(), args, env);
    }
    Result RunIn(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
        return cli_process::Run(args, cwd, m_io.Path(), env);
    }
    std::string ResultFolder() const { return m_work / "vysledek_obralec"; }
};

TBitmap Pattern(int32_t w, int32_t h) {
    TBitmap raster = TBitmap::Uninitialized(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            raster.SetPixel(
                x, y, {static_cast<uint8_t>(255 * x / w), static_cast<uint8_t>(255 * y / h), 90});
    return raster;
}

void WriteJpeg(const std::string& path, int32_t w, int32_t h, bool progressive = false) {
    WriteFile(path, EncodeJpeg(Pattern(w, h), 90, progressive));
}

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

TEST_F(Cli, HelpAndVersion) {
    const Result help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Použití: obralec-cli [--size N]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--background BARVA"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Result version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "obralec-cli " OBRALEC_VERSION "\n");
}

TEST_F(Cli, WrongArgumentsExitWithTwoAndTouchNothing) {
    WriteJpeg(m_work / "a.jpg", 40, 30);
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"-x"},
        {"--size"},
        {"one", "two"},
        {"--background", "green"},
        {"--background", "#12345"},
        {"--background", "#12345G"},
        {"--open=yes"},
        {"--square=1"},
        {"--quality"},
        {"--quality", "abc"},
        {"--quality", "500"},
        {"--size", "800px"},
        {"--size", "0"},
        {"--size", "abc"},
        {"--size", "-5"},
        {"-j", "0"},
        {"--jobs", "x"},
        {"-o"},
        {"--output="},
        {"--auto-orient=yes"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("obralec-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("obralec-cli --help"), std::string::npos);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(ResultFolder()));
    }
}

TEST_F(Cli, DefaultsConvertTheCurrentFolder) {
    WriteJpeg(m_work / "a.jpg", 200, 150);
    WriteJpeg(m_work / "B.JPG", 90, 120, true);
    WriteFile(m_work / "c.png", std::string("not listed"));

    const Result r = Run({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Hotovo, převedeno obrázků: 2 (" + ResultFolder() + ")\n");
    EXPECT_EQ(r.err, "");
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

TEST_F(Cli, OptionsReachTheConversion) {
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

TEST_F(Cli, BackgroundIsDrawn) {
    WriteJpeg(m_work / "wide.jpg", 200, 50);
    ASSERT_EQ(Run({"--background", "#FF0000"}).exitCode, 0);
    const TRgb corner = CornerPixel(ResultFolder() + "/wide.jpg");
    EXPECT_GT(corner.r, 240);
    EXPECT_LT(corner.g, 15);
    EXPECT_LT(corner.b, 15);
}

TEST_F(Cli, FolderArgumentWithUnusualNames) {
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

// A folder or an argument with an escape sequence in its name cannot recolour the terminal: the
// summary, the usage error and the error text show it escaped.
TEST_F(Cli, ControlCharactersOfNamesAreShownEscaped) {
    const std::string name = "\x1b[31mred\x07";
    fs::create_directory(m_work / name);
    WriteJpeg(m_work / name + "/a.jpg", 30, 20);
    const Result done = Run({name});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "Hotovo, převedeno obrázků: 1 (" + m_work.Path() +
                            "/\\x1b[31mred\\x07/vysledek_obralec)\n");

    const Result usage = Run({"--size", "\x1b[2J"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << usage.err;
    EXPECT_NE(usage.err.find("„\\x1b[2J“"), std::string::npos) << usage.err;

    const Result missing = Run({"\x1b]0;gone\x07"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

// A bad picture between two good ones: without --keep-going the run stops at it, naming it;
// with it the bad one is reported and the others are converted, and the exit status says so.
TEST_F(Cli, KeepGoingSkipsAPictureThatFails) {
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

TEST_F(Cli, NoPicturesIsAFailureWithTheWindowsMessage) {
    WriteFile(m_work / "d.jpeg", std::string("not matched"));
    const Result r = Run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Ve vybraném umístění nejsou žádné obrázky.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(ResultFolder()));
}

// Each failure names what it concerns: the picture, or else the folder; a bare code of the
// system's is followed by the system's own explanation.
TEST_F(Cli, FailuresPrintTheErrorBoxText) {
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

class CliOpen : public Cli {
protected:
    void SetUp() override {
        fs::create_directory(m_io / "bin");
        WriteFile(
            m_io / "bin/xdg-open",
            std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s|\\n' \"$a\" >> \"$RECORD\"; "
                        "done\n"));
        fs::permissions(m_io / "bin/xdg-open", fs::perms::owner_all);
        m_env = {"PATH=" + (m_io / "bin") + ":/usr/bin:/bin", "RECORD=" + (m_io / "record")};
        m_folder = m_work / "two words";
        fs::create_directory(m_folder);
        WriteJpeg(m_folder + "/a.jpg", 40, 30);
    }
    std::vector<std::string> m_env;
    std::string m_folder;
};

TEST_F(CliOpen, OpenAsksTheFileManagerOnceWithTheResultFolder) {
    const Result r = Run({"--open", m_folder}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Text(m_io / "record"), m_folder + "/vysledek_obralec|\n");
}

TEST_F(CliOpen, WithoutOpenNothingIsAsked) {
    ASSERT_EQ(Run({m_folder}, m_env).exitCode, 0);
    EXPECT_FALSE(FileExists(m_io / "record"));
}

TEST_F(CliOpen, WithoutXdgOpenTheFolderIsPrinted) {
    const Result r = Run({"--open", m_folder}, {"PATH=" + m_io.Path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Složka s výsledkem: " + m_folder + "/vysledek_obralec\n"),
              std::string::npos)
        << r.out;
}

// Ctrl+C on a terminal: stderr is a pseudo-terminal, so the progress bar is drawn, and the
// interrupt is sent once the bar shows that the first picture is done. With J jobs, the pictures
// started by then (at most 4 per job ahead of the writer) are finished and written, in order,
// and no other starts; a second Ctrl+C ends the program at once. Every result written is whole.
namespace {
std::vector<std::string> HiddenFiles(const std::string& folder);
} // namespace

struct Interrupt {
    const char* jobs;
    int interrupts;
};

class CliInterrupt : public CliOpen, public testing::WithParamInterface<Interrupt> {};

TEST_P(CliInterrupt, FinishesThePicturesInProgressThenStops) {
    const Interrupt param = GetParam();
    const int jobs = std::stoi(param.jobs);
    // More pictures than the run may start ahead of its writer (4 per job) before the interrupt.
    const int kPictures = 10;
    const auto name = [](int i) { return (i < 10 ? "0" : "") + std::to_string(i) + ".jpg"; };
    for (int i = 1; i <= kPictures; ++i)
        WriteJpeg(m_work / name(i), 2400, 1800);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const pid_t pid = Spawn({"--open", "--size", "800", "-j", param.jobs}, m_work.Path(),
                            m_io / "out", slave, m_env);

    std::string terminal;
    int interrupted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // the program ended and closed the terminal
            terminal.append(buffer, static_cast<std::size_t>(n));
        }
        if (interrupted < param.interrupts && terminal.find("] 1/10 02.jpg") != std::string::npos) {
            kill(pid, SIGINT);
            ++interrupted;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(master);
    EXPECT_EQ(ExitCode(pid), 130) << terminal;
    ASSERT_EQ(interrupted, param.interrupts) << terminal;
    EXPECT_NE(terminal.find("] 0/10 01.jpg"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Ruším, jakmile budou hotové převáděné obrázky"), std::string::npos)
        << terminal;

    // The results are a prefix of the list, each complete.
    const std::string out = Text(m_io / "out");
    int written = 0;
    for (int i = 1; i <= kPictures; ++i) {
        const std::string path = ResultFolder() + "/" + name(i);
        if (!FileExists(path))
            break;
        ++written;
        TJPEGImage picture = LoadJpeg(path);
        EXPECT_EQ(DecodeJpeg(picture).Height(), 800);
    }
    std::size_t visible = 0;
    for (const auto& entry : fs::directory_iterator(ResultFolder()))
        visible += entry.path().filename().string().front() != '.';
    EXPECT_EQ(visible, static_cast<std::size_t>(written));
    EXPECT_FALSE(FileExists(m_io / "record"));
    if (param.interrupts == 2) {
        // Ended at once, between two writes: nothing is left beside the results.
        EXPECT_EQ(out, "");
        EXPECT_EQ(HiddenFiles(ResultFolder()), std::vector<std::string>{});
        return;
    }
    EXPECT_GE(written, 1);
    // Started before the interrupt at the most: the one written, and 4 per job ahead of it.
    EXPECT_LE(written, 1 + 4 * jobs);
    const std::string skipped =
        written < kPictures ? ", vynechaných: " + std::to_string(kPictures - written) : "";
    EXPECT_EQ(out, "Zrušeno, převedeno obrázků: " + std::to_string(written) + " z 10" + skipped +
                       " (" + ResultFolder() + ")\n");
}

INSTANTIATE_TEST_SUITE_P(Jobs, CliInterrupt,
                         testing::Values(Interrupt{"1", 1}, Interrupt{"2", 1}, Interrupt{"2", 2}),
                         [](const testing::TestParamInfo<Interrupt>& info) {
                             return std::string("jobs") + info.param.jobs + "_interrupts" +
                                    std::to_string(info.param.interrupts);
                         });

namespace {

// djpeg reads the file to its end without a warning (a cut or torn file gives "Premature end of
// JPEG file" or an error).
bool WholeForDjpeg(const std::string& path, const std::string& scratch) {
    const std::string command = "djpeg -outfile /dev/null '" + path + "' 2> '" + scratch + "'";
    return std::system(command.c_str()) == 0 && Text(scratch).empty();
}

std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.')
            names.push_back(name);
    }
    return names;
}

} // namespace

// kill -9 at a dozen moments of a run over 12-megapixel pictures: under each name there is the
// earlier result or the new one, whole, and the next run removes what the killed ones left.
TEST_F(Cli, KilledRunNeverLeavesATornResult) {
    const std::vector<std::string> names = {"1.jpg", "2.jpg", "3.jpg"};
    for (const std::string& name : names)
        WriteJpeg(m_work / name, 4000, 3000);
    const std::vector<std::string> convert = {"--size", "1200", "--quality", "95"};
    // How long a whole run takes, timed on a copy, so that the kills fall across all of it.
    const std::string timing = m_io / "timing";
    fs::create_directory(timing);
    for (const std::string& name : names)
        fs::copy_file(m_work / name, timing + "/" + name);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunIn(timing, convert).exitCode, 0);
    const auto runTime = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(Run({"--size", "300"}).exitCode, 0);
    std::map<std::string, std::vector<uint8_t>> earlier;
    for (const std::string& name : names)
        earlier[name] = ReadFile(ResultFolder() + "/" + name);

    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
    for (int kill = 0; kill < 12; ++kill) {
        const pid_t pid =
            Spawn({"--size", "1200", "--quality", "95"}, m_work.Path(), m_io / "out", m_io / "err");
        ::usleep(static_cast<useconds_t>(moment(random)));
        ::kill(pid, SIGKILL);
        ExitCode(pid);
        for (const std::string& name : names) {
            SCOPED_TRACE(testing::Message() << "kill " << kill << ", " << name);
            const std::string path = ResultFolder() + "/" + name;
            ASSERT_TRUE(FileExists(path));
            const std::vector<uint8_t> bytes = ReadFile(path);
            if (bytes == earlier[name])
                continue;
            EXPECT_TRUE(WholeForDjpeg(path, m_io / "djpeg")) << Text(m_io / "djpeg");
            EXPECT_EQ(LoadJpeg(path).Width(), 1200);
        }
    }
    ASSERT_EQ(Run(convert).exitCode, 0);
    EXPECT_EQ(HiddenFiles(ResultFolder()), std::vector<std::string>{});
    for (const std::string& name : names)
        EXPECT_TRUE(WholeForDjpeg(ResultFolder() + "/" + name, m_io / "djpeg")) << name;
}

// Results on a small disk, converted again larger until it is full: the run fails with the
// write error, every result it did not replace is the earlier one byte for byte, and nothing is
// left beside them.
TEST_F(Cli, FullDiskKeepsTheEarlierResults) {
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
    EXPECT_EQ(r.err.size(), std::string("a.jpg: Stream write error.\n").size()) << r.err;
    EXPECT_TRUE(r.err.ends_with(".jpg: Stream write error.\n")) << r.err;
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
TEST_F(Cli, AutoOrientAppliesEachOrientation) {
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
TEST_F(Cli, OutputFolderTakesTheResults) {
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

    // A missing parent is not made: the error names the output folder.
    const Result deep = Run({"--output", "chybi/male", "karta"});
    EXPECT_EQ(deep.exitCode, 1);
    EXPECT_EQ(deep.err.rfind(m_work / "chybi/male: ", 0), 0u) << deep.err;
    EXPECT_FALSE(FileExists(m_work / "chybi"));
}

// The source folder as output, however it is spelled, would have the results replace their
// sources: refused with exit 2 before anything is written.
TEST_F(Cli, OutputFolderThatIsTheSourceIsRefused) {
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
TEST_F(Cli, JobsWriteWhatOneJobWrites) {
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
        for (const char* jobs : {"1", "2", "3"}) {
            SCOPED_TRACE(jobs);
            fs::remove_all(ResultFolder());
            std::vector<std::string> args = options;
            args.insert(args.end(), {"--size", "500", "-j", jobs});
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
