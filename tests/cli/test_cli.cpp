// obralec-cli run as a process, for what only a process shows: the exit codes and texts of
// main, the file manager found on PATH, Ctrl+C on a terminal with its progress line, kill -9.
// The run's own outcomes are tested in-process, in test_run.cpp.

#include "batch/Jpeg.h"
#include "cli/CliFiles.h"
#include "cli/CliProcess.h"
#include "support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using cli_files::HiddenFiles;
using cli_files::WholeForDjpeg;
using cli_files::WriteJpeg;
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

// An argument with an escape sequence cannot recolour the terminal: the usage error shows it
// escaped.
TEST_F(Cli, UsageErrorShowsControlCharactersEscaped) {
    const Result usage = Run({"--size", "\x1b[2J"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err.find('\x1b'), std::string::npos) << usage.err;
    EXPECT_NE(usage.err.find("„\\x1b[2J“"), std::string::npos) << usage.err;
}

// A message stream whose reader has gone (obralec-cli | head -1), or that was closed from the
// start, ends the messages but not the run: every picture is converted, into results untouched
// by any message, and the exit status is the run's. A bad picture comes first and a cut one
// after it, so that messages come before the other results and between them.
TEST_F(Cli, ClosedMessageStreamsStopNoPicture) {
    WriteFile(m_work / "a.jpg", std::string("not a picture"));
    std::vector<uint8_t> cut = EncodeJpeg(cli_files::Pattern(300, 200), 90, false);
    cut.resize(cut.size() * 2 / 3);
    WriteFile(m_work / "b.jpg", cut);
    for (const char* name : {"c.jpg", "d.jpg", "e.jpg"})
        WriteJpeg(m_work / name, 300, 200);
    const std::vector<std::string> args = {"-k", "-j", "2"};
    const Result reference = Run(args);
    ASSERT_EQ(reference.exitCode, 1);
    ASSERT_NE(reference.err, "");
    const std::set<std::string> names = testing_support::FileNames(ResultFolder());
    ASSERT_EQ(names, (std::set<std::string>{"b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    std::map<std::string, std::vector<uint8_t>> results;
    for (const std::string& name : names)
        results[name] = ReadFile(ResultFolder() + "/" + name);

    enum class To { File, PipeWithoutReader, Closed };
    const struct {
        const char* title;
        To out, err;
    } cases[] = {
        {"stdout's reader gone", To::PipeWithoutReader, To::File},
        {"stderr's reader gone", To::File, To::PipeWithoutReader},
        {"both readers gone", To::PipeWithoutReader, To::PipeWithoutReader},
        {"stderr closed", To::File, To::Closed},
        {"stdout and stderr closed", To::Closed, To::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(ResultFolder());
        std::vector<int> ours;
        const auto output = [&](To to, const std::string& path) {
            if (to == To::File)
                return cli_process::Output{path};
            if (to == To::Closed)
                return cli_process::Output{};
            int ends[2];
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]);
            ours.push_back(ends[1]);
            return cli_process::Output{"", ends[1]};
        };
        const std::string outPath = m_io / "out", errPath = m_io / "err";
        ::unlink(errPath.c_str());
        const pid_t pid =
            Spawn(args, m_work.Path(), output(c.out, outPath), output(c.err, errPath));
        for (const int fd : ours)
            ::close(fd);
        EXPECT_EQ(ExitCode(pid), 1);
        ASSERT_EQ(testing_support::FileNames(ResultFolder()), names);
        for (const std::string& name : names)
            EXPECT_TRUE(ReadFile(ResultFolder() + "/" + name) == results[name]) << name;
        if (c.out == To::File) {
            EXPECT_EQ(Text(outPath), reference.out);
        }
        if (c.err == To::File) {
            EXPECT_EQ(Text(errPath), reference.err);
        }
    }
}

class CliOpen : public Cli {
protected:
    void SetUp() override {
        fs::create_directory(m_io / "bin");
        WriteFile(m_io / "bin/xdg-open",
                  std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s|\\n' \"$a\"; done > "
                              "\"$RECORD.part\"\nmv \"$RECORD.part\" \"$RECORD\"\n"));
        fs::permissions(m_io / "bin/xdg-open", fs::perms::owner_all);
        // A session of the test's own, where nothing but xdg-open opens folders.
        m_env = {"PATH=" + (m_io / "bin") + ":/usr/bin:/bin", "RECORD=" + (m_io / "record"),
                 "HOME=" + m_io.Path(), "XDG_CONFIG_DIRS=" + (m_io / "etc"),
                 "XDG_DATA_DIRS=" + (m_io / "share")};
        m_folder = m_work / "two words";
        fs::create_directory(m_folder);
        WriteJpeg(m_folder + "/a.jpg", 40, 30);
    }
    // What the opener recorded; it runs on after the program has ended, so it is waited for.
    std::string Record() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!FileExists(m_io / "record") && std::chrono::steady_clock::now() < deadline)
            ::usleep(20000);
        return Text(m_io / "record");
    }
    std::vector<std::string> m_env;
    std::string m_folder;
};

TEST_F(CliOpen, OpenAsksTheFileManagerOnceWithTheResultFolder) {
    const Result r = Run({"--open", m_folder}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Record(), m_folder + "/vysledek_obralec|\n");
}

TEST_F(CliOpen, WithoutOpenNothingIsAsked) {
    ASSERT_EQ(Run({m_folder}, m_env).exitCode, 0);
    EXPECT_FALSE(FileExists(m_io / "record"));
}

// The file manager starts with SIGPIPE as programs expect it: what the run does about a reader
// that goes away is not handed down to it.
TEST_F(CliOpen, FileManagerStartsWithSigpipeNotIgnored) {
    WriteFile(m_io / "bin/xdg-open",
              std::string("#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > "
                          "\"$RECORD.part\"\nmv \"$RECORD.part\" \"$RECORD\"\n"));
    fs::permissions(m_io / "bin/xdg-open", fs::perms::owner_all);
    const Result r = Run({"--open", m_folder}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ignored = Record();
    ASSERT_FALSE(ignored.empty());
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

TEST_F(CliOpen, WithoutXdgOpenTheFolderIsPrinted) {
    const Result r = Run({"--open", m_folder}, {"PATH=" + m_io.Path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Složka s výsledkem: " + m_folder + "/vysledek_obralec\n"),
              std::string::npos)
        << r.out;
}

// The program prints its summary and ends while the file manager it started runs on (one that
// stays until the test lets it go); it is not the program's child any more.
TEST_F(CliOpen, EndsWhileTheFileManagerRunsOn) {
    WriteFile(m_io / "bin/xdg-open",
              std::string("#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$RECORD\"\n"
                          "for i in $(seq 1500); do [ -e \"$RECORD.release\" ] && break; "
                          "[ -d \"${RECORD%/*}\" ] || exit 0; "
                          "sleep 0.02; done\ntouch \"$RECORD.finished\"\n"));
    fs::permissions(m_io / "bin/xdg-open", fs::perms::owner_all);
    const Result r = Run({"--open", m_folder}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Hotovo, převedeno obrázků: 1"), std::string::npos) << r.out;
    EXPECT_EQ(Record(), m_folder + "/vysledek_obralec\n");
    EXPECT_FALSE(FileExists(m_io / "record.finished"));
    WriteFile(m_io / "record.release", "");
}

// Where the session's handler for folders is obralec's own entry, the next file manager it
// lists gets the folder, and xdg-open (which would start obralec) is not asked; where obralec
// is the only one, the folder is printed.
TEST_F(CliOpen, ObralecAsTheFoldersHandlerIsPassedOver) {
    fs::create_directories(m_io / ".config");
    fs::create_directories(m_io / "share/applications");
    WriteFile(m_io / ".config/mimeapps.list",
              std::string("[Default Applications]\ninode/directory=cz.obralec.Obralec.desktop\n"));
    WriteFile(m_io / "share/applications/cz.obralec.Obralec.desktop",
              std::string("[Desktop Entry]\nType=Application\nName=obralec\nExec=sh %f\n"
                          "MimeType=inode/directory;\n"));
    Result r = Run({"--open", m_folder}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Složka s výsledkem: " + m_folder + "/vysledek_obralec\n"),
              std::string::npos)
        << r.out;

    WriteFile(m_io / "bin/manager",
              std::string("#!/bin/sh\nprintf 'manager %s\\n' \"$*\" > \"$RECORD\"\n"));
    fs::permissions(m_io / "bin/manager", fs::perms::owner_all);
    WriteFile(m_io / "share/applications/manager.desktop",
              std::string("[Desktop Entry]\nType=Application\nName=Soubory\n"
                          "Exec=manager --window %U\nMimeType=inode/directory;\n"));
    r = Run({"--open", m_folder}, m_env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("Složka s výsledkem"), std::string::npos) << r.out;
    EXPECT_EQ(Record(), "manager --window " + m_folder + "/vysledek_obralec\n");
}

// Ctrl+C on a terminal: stderr is a pseudo-terminal, so the progress bar is drawn, and the
// interrupt is sent once the bar shows pictures done (results are shown a batch at a time). With
// J jobs, the pictures started by then (at most 4 per job ahead of the writer) are finished and
// written, in order, and no other starts; a second Ctrl+C ends the program at once, leaving what
// was not committed unnamed. Every result written is whole.
struct Interrupt {
    const char* jobs;
    int interrupts;
};

class CliInterrupt : public CliOpen, public testing::WithParamInterface<Interrupt> {};

TEST_P(CliInterrupt, FinishesThePicturesInProgressThenStops) {
    const Interrupt param = GetParam();
    // Many more pictures than the run converts in a batch's time and starts ahead of its writer
    // (4 per job) before the interrupt.
    const int kPictures = 40;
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
    int shownDone = 0;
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
        // A line that counts pictures done.
        if (interrupted < param.interrupts && shownDone == 0) {
            for (std::size_t at = terminal.find("] "); at != std::string::npos;
                 at = terminal.find("] ", at + 2))
                if (const int done = std::atoi(terminal.c_str() + at + 2); done > 0) {
                    shownDone = done;
                    break;
                }
        }
        // The second Ctrl+C waits for the handler's answer to the first: two sent at once may
        // reach the program as one.
        const bool answered = terminal.find("Ruším, jakmile") != std::string::npos;
        if (interrupted < param.interrupts && shownDone > 0 && (interrupted == 0 || answered)) {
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
    EXPECT_NE(terminal.find("] 0/40 01.jpg"), std::string::npos) << terminal;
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
    EXPECT_GE(written, shownDone);
    // Not one started after the interrupt: far from all.
    EXPECT_LT(written, kPictures);
    const std::string skipped =
        written < kPictures ? ", vynechaných: " + std::to_string(kPictures - written) : "";
    EXPECT_EQ(out, "Zrušeno, převedeno obrázků: " + std::to_string(written) + " z 40" + skipped +
                       " (" + ResultFolder() + ")\n");
}

INSTANTIATE_TEST_SUITE_P(Jobs, CliInterrupt,
                         testing::Values(Interrupt{"1", 1}, Interrupt{"2", 1}, Interrupt{"2", 2}),
                         [](const testing::TestParamInfo<Interrupt>& info) {
                             return std::string("jobs") + info.param.jobs + "_interrupts" +
                                    std::to_string(info.param.interrupts);
                         });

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

// A result folder that another user linked in a shared sticky folder: root's run is refused
// before any picture and nothing behind the link changes; the link's owner running the program
// has the results go into the folder it leads to. Needs root and runuser.
TEST(CliSharedFolder, ResultFolderLinkedByAnotherUser) {
    const std::string cli = OBRALEC_CLI;
    if (::geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and runuser";
    if (std::system(("runuser -u nobody -- test -x '" + cli + "'").c_str()) != 0)
        GTEST_SKIP() << "the built program is out of another user's reach here";
    char base[] = "/tmp/obralec-shared-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    const std::string shared = base, pictures = shared + "/pictures", theirs = shared + "/theirs";
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directory(pictures);
    ASSERT_EQ(::chmod(pictures.c_str(), 01777), 0);
    WriteJpeg(pictures + "/a.jpg", 80, 60);
    ASSERT_EQ(::chmod((pictures + "/a.jpg").c_str(), 0644), 0);
    const std::string stale = ".thesis.odt.4999999-0.tmp";
    ASSERT_EQ(std::system(("runuser -u nobody -- sh -c 'mkdir " + theirs + " && echo precious > " +
                           theirs + "/a.jpg && echo thesis > " + theirs + "/" + stale +
                           " && ln -s " + theirs + " " + pictures + "/vysledek_obralec'")
                              .c_str()),
              0);
    const auto before = testing_support::FileNames(theirs);

    const int refused = std::system(
        ("'" + cli + "' '" + pictures + "' >" + shared + "/out 2>" + shared + "/err").c_str());
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1);
    EXPECT_EQ(cli_process::Text(shared + "/err"),
              pictures + "/vysledek_obralec: Cannot create file \"" + pictures +
                  "/vysledek_obralec\". Permission denied.\n");
    EXPECT_EQ(testing_support::FileNames(theirs), before);
    EXPECT_EQ(cli_process::Text(theirs + "/a.jpg"), "precious\n");

    const int followed = std::system(
        ("runuser -u nobody -- '" + cli + "' '" + pictures + "' >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(followed) && WEXITSTATUS(followed) == 0);
    EXPECT_EQ(LoadJpeg(theirs + "/a.jpg").Width(), 100);
    EXPECT_TRUE(fs::exists(theirs + "/" + stale));
    fs::remove_all(shared);
}

// A run with a filter, as a user types it: the results are the filtered size, the report names
// the filter of each, and a run without the option still names nearest.
TEST_F(Cli, FilteredRunAndItsReport) {
    WriteJpeg(m_work / "a.jpg", 400, 300);
    WriteJpeg(m_work / "b.jpg", 300, 400, true);
    const Result filtered = Run({"--filter", "lanczos3", "--sharpen", "--linear", "--size", "80",
                                 "--no-square", "--report", m_io / "report"});
    ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
    const std::string report = Text(m_io / "report");
    EXPECT_EQ(report.find("\"filter\":\"nearest\""), std::string::npos) << report;
    std::size_t lines = 0;
    for (std::size_t at = report.find("\"filter\":\"lanczos3\""); at != std::string::npos;
         at = report.find("\"filter\":\"lanczos3\"", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << report;
    EXPECT_EQ(LoadJpeg(ResultFolder() + "/a.jpg").Width(), 80);
    EXPECT_EQ(LoadJpeg(ResultFolder() + "/b.jpg").Height(), 80);
    EXPECT_TRUE(WholeForDjpeg(ResultFolder() + "/b.jpg", m_io / "djpeg"));
    ASSERT_EQ(Run({"--report", m_io / "plain"}).exitCode, 0);
    EXPECT_NE(Text(m_io / "plain").find("\"filter\":\"nearest\""), std::string::npos);
}
