/*
 * Checks how the settings are read from and written to an INI file, and where that file lies.
 * Loading is driven by a table of file contents, each with the settings expected from it;
 * expectations are built from the default settings by changing single fields. Saving is compared
 * byte for byte or by loading the result again, then made to fail through file permissions,
 * injected write faults and a child process that dies midway. The last tests choose the file's
 * folder, from the executable's real place or from per-user folders, and one runs a separate
 * program to prove it.
 */
#include "batch/ImageSetup.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace testing_support;
using write_faults::WriteStage;

namespace {

// The file a save of the default settings creates, byte for byte, with CRLF line ends. The order
// of the keys matters as well: the save writes them one after another, as the test with a failing
// third key shows.
const std::string kSixLines = "[imagesetup]\r\n"
                              "velikost_obrazku=100\r\n"
                              "barvapozadi=16777215\r\n"
                              "jpegkomprese=85\r\n"
                              "nevkladat=1\r\n"
                              "otevritvex=1\r\n";

// Starts from the default settings, so an expectation names just the fields that differ. A field
// left out is still compared, with its default.
TImageSetup With(const std::function<void(TImageSetup&)>& change) {
    TImageSetup setup;
    change(setup);
    return setup;
}

// ---- Loading --------------------------------------------------------------------------------

struct LoadCase {
    // Becomes part of the test's name, so googletest needs it unique and made of letters, digits
    // or underscores.
    const char* name;
    std::optional<std::string> file; // none: no settings file at all
    TImageSetup expected;
};

// One character more than a loaded value keeps: the case below expects 2047 back. It has to stay
// above the table, since globals of one source file are initialised in the order they are written.
const std::string kLong2048(2048, '7');

// A number that cannot be read (abc, an empty value, 2147483648, which is one above the 32-bit
// range) leaves the default. 0x32 and $32 are both hexadecimal, 3 * 16 + 2 = 50, while 012 is
// decimal 12, not octal. Switches are numbers too: 0 is false, 2 and -1 are true, and words such
// as false or no leave the default, true. The size is text, so abc and even an empty value are
// kept as they stand.
const LoadCase kLoadCases[] = {
    {"MissingFile", std::nullopt, {}},
    {"MissingSection", "[jine]\r\njpegkomprese=50\r\nnevkladat=0\r\n", {}},
    {"AllFiveLf",
     "[imagesetup]\nvelikost_obrazku=640\nbarvapozadi=0\njpegkomprese=70\nnevkladat=0\n"
     "otevritvex=0\n",
     With([](auto& s) {
         // All five values differ from their defaults, so a key that was not read would show.
         s.velikost_obrazku = "640";
         s.barvapozadi = 0;
         s.jpegkomprese = 70;
         s.nevkladat = false;
         s.otevritvex = false;
     })},
    // The quality comes back raw; limiting it to 1..100 is the quality box's business.
    {"Quality0", "[imagesetup]\r\njpegkomprese=0\r\n", With([](auto& s) { s.jpegkomprese = 0; })},
    {"Quality250", "[imagesetup]\r\njpegkomprese=250\r\n",
     With([](auto& s) { s.jpegkomprese = 250; })},
    {"QualityAbc", "[imagesetup]\r\njpegkomprese=abc\r\n", {}},
    {"QualityHex0x", "[imagesetup]\r\njpegkomprese=0x32\r\n",
     With([](auto& s) { s.jpegkomprese = 50; })},
    {"QualityHexDollar", "[imagesetup]\r\njpegkomprese=$32\r\n",
     With([](auto& s) { s.jpegkomprese = 50; })},
    {"QualityLeadingZero", "[imagesetup]\r\njpegkomprese=012\r\n",
     With([](auto& s) { s.jpegkomprese = 12; })},
    {"QualityEmpty", "[imagesetup]\r\njpegkomprese=\r\n", {}},
    {"QualityOutOfRange", "[imagesetup]\r\njpegkomprese=2147483648\r\n", {}},
    {"Boolean0", "[imagesetup]\r\nnevkladat=0\r\n", With([](auto& s) { s.nevkladat = false; })},
    {"Boolean2", "[imagesetup]\r\nnevkladat=2\r\notevritvex=0\r\n",
     With([](auto& s) { s.otevritvex = false; })},
    {"BooleanMinus1", "[imagesetup]\r\nnevkladat=-1\r\n", {}},
    {"BooleanFalseIsNoNumber", "[imagesetup]\r\nnevkladat=false\r\notevritvex=false\r\n", {}},
    {"BooleanNoIsNoNumber", "[imagesetup]\r\nnevkladat=no\r\n", {}},
    {"Colour255", "[imagesetup]\r\nbarvapozadi=255\r\n",
     With([](auto& s) { s.barvapozadi = clRed; })},
    {"ColourSystem", "[imagesetup]\r\nbarvapozadi=-16777201\r\n",
     With([](auto& s) { s.barvapozadi = clBtnFace; })},
    {"ColourGarbage", "[imagesetup]\r\nbarvapozadi=b\xC3\xadl\xC3\xa1\r\n", {}},
    {"SizeAbc", "[imagesetup]\r\nvelikost_obrazku=abc\r\n",
     With([](auto& s) { s.velikost_obrazku = "abc"; })},
    {"SizeEmpty", "[imagesetup]\r\nvelikost_obrazku=\r\n",
     With([](auto& s) { s.velikost_obrazku = ""; })},
    {"Size2048Characters", "[imagesetup]\r\nvelikost_obrazku=" + kLong2048 + "\r\n",
     With([](auto& s) { s.velikost_obrazku = kLong2048.substr(0, 2047); })},
    {"KeyInOtherCase", "[ImageSetup]\r\nJPEGKOMPRESE=40\r\nNevkladat=0\r\n", With([](auto& s) {
         // Section and key names match whatever their case.
         s.jpegkomprese = 40;
         s.nevkladat = false;
     })},
    {"QuotedValues", "[imagesetup]\r\nvelikost_obrazku=\" 320 \"\r\njpegkomprese='60'\r\n",
     With([](auto& s) {
         // One pair of quotes, double or single, is taken off; the blanks inside them belong to
         // the value.
         s.velikost_obrazku = " 320 ";
         s.jpegkomprese = 60;
     })},
    {"BlanksAroundEquals", "[imagesetup]\r\nvelikost_obrazku  =  640  \r\njpegkomprese = 75\r\n",
     With([](auto& s) {
         // Without quotes, the blanks around the key and the value are dropped.
         s.velikost_obrazku = "640";
         s.jpegkomprese = 75;
     })},
    {"SizeEndsAtNul", "[imagesetup]\r\nvelikost_obrazku=640\0junk\r\n"s,
     With([](auto& s) { s.velikost_obrazku = "640"; })},
    {"SizeEndsAtCr", "[imagesetup]\r\nvelikost_obrazku=640\rjunk\r\njpegkomprese=70\r\n",
     With([](auto& s) {
         // A lone CR ends the value but not the line: junk is skipped, and the key on the next
         // line is still found.
         s.velikost_obrazku = "640";
         s.jpegkomprese = 70;
     })},
};

// Adds nothing to the base; TEST_P needs a class of its own to tie the table to.
class LoadImageSetupCase : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadImageSetupCase, ReadsValuesOrDefaults) {
    TempDir dir;
    const std::string path = dir / "obralnik.ini";
    // With no contents given the file is not created, which is the first-start case.
    if (GetParam().file)
        WriteFile(path, *GetParam().file);
    EXPECT_EQ(LoadImageSetup(path), GetParam().expected);
    EXPECT_EQ(FileExists(path), GetParam().file.has_value()) << "loading created the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadImageSetupCase, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadImageSetup, DefaultsMatchTheWindowsFirstStart) {
    // Pinned as literals because the other expectations are built on the defaults: a changed
    // default would move both sides of those comparisons and go unnoticed there.
    const TImageSetup defaults;
    EXPECT_EQ(defaults.velikost_obrazku, "100");
    EXPECT_EQ(defaults.barvapozadi, clWhite);
    EXPECT_EQ(defaults.jpegkomprese, 85);
    EXPECT_TRUE(defaults.nevkladat);
    EXPECT_TRUE(defaults.otevritvex);
}

TEST(LoadImageSetup, HandEditedFile) {
    const TImageSetup setup = LoadImageSetup(Fixture("ini/handedited.ini"));
    // otevritvex is not named here, so it must come out as its default, true.
    EXPECT_EQ(setup, With([](auto& s) {
                  s.velikost_obrazku = "800";
                  s.barvapozadi = clBtnFace;
                  s.jpegkomprese = 80;
                  s.nevkladat = false;
              }));
}

// ---- Saving ---------------------------------------------------------------------------------

TEST(SaveImageSetup, MissingFileGetsExactlyTheSixLines) {
    TempDir dir;
    SaveImageSetup(dir / "obralnik.ini", TImageSetup{});
    EXPECT_EQ(ReadText(dir / "obralnik.ini"), kSixLines);
}

TEST(SaveImageSetup, WritesValuesAsTheyRoundTrip) {
    const TImageSetup setups[] = {
        With([](auto& s) {
            // Saving does not judge the values: a size that is no number and a quality of 500 are
            // written as they are.
            s.velikost_obrazku = "abc 12";
            s.barvapozadi = clBtnFace;
            s.jpegkomprese = 500;
            s.nevkladat = false;
            s.otevritvex = false;
        }),
        With([](auto& s) {
            s.velikost_obrazku = "";
            s.barvapozadi = 0;
            // The lowest 32-bit number, written as a difference because 2147483648 does not fit an
            // int.
            s.jpegkomprese = -2147483647 - 1;
        }),
        With([](auto& s) { s.velikost_obrazku = "\xC4\x8Dtverec"; }),
    };
    // A new folder for each round, so that no value can come from the file saved before.
    for (const auto& setup : setups) {
        TempDir dir;
        SaveImageSetup(dir / "obralnik.ini", setup);
        EXPECT_EQ(LoadImageSetup(dir / "obralnik.ini"), setup) << ReadText(dir / "obralnik.ini");
    }
    // The exact text is checked as well, since a mistake made alike in saving and loading would
    // survive the round trip. The system colour 0xFF00000F is written as a signed number,
    // -16777201.
    TempDir dir;
    SaveImageSetup(dir / "obralnik.ini", setups[0]);
    EXPECT_EQ(ReadText(dir / "obralnik.ini"), "[imagesetup]\r\n"
                                              "velikost_obrazku=abc 12\r\n"
                                              "barvapozadi=-16777201\r\n"
                                              "jpegkomprese=500\r\n"
                                              "nevkladat=0\r\n"
                                              "otevritvex=0\r\n");
}

TEST(SaveImageSetup, HandEditedFileChangesOnlyTheFiveValues) {
    TempDir dir;
    fs::copy_file(Fixture("ini/handedited.ini"), dir / "obralnik.ini");
    // nevkladat changes too, though it is not named: the hand-edited file holds false and With
    // starts from true. All five values are thus replaced, and the expected file shows what must
    // stay around them.
    SaveImageSetup(dir / "obralnik.ini", With([](auto& s) {
                       s.velikost_obrazku = "1024";
                       s.barvapozadi = clRed;
                       s.jpegkomprese = 500;
                       s.otevritvex = false;
                   }));
    EXPECT_EQ(ReadFile(dir / "obralnik.ini"), ReadFile(Fixture("ini/handedited-saved.ini")));
}

// A value that reads as cut short (at a NUL, at a lone CR) is saved back over all it held.
TEST(SaveImageSetup, WhatWasLoadedCanBeSaved) {
    // The s suffix keeps the whole text; a plain literal would end at its NUL when turned into a
    // string.
    for (const std::string& file : {"[imagesetup]\r\nvelikost_obrazku=640\0junk\r\n"s,
                                    "[imagesetup]\r\nvelikost_obrazku=640\rjunk\r\n"s}) {
        TempDir dir;
        const std::string path = dir / "obralnik.ini";
        WriteFile(path, file);
        const TImageSetup loaded = LoadImageSetup(path);
        EXPECT_NO_THROW(SaveImageSetup(path, loaded));
        EXPECT_EQ(LoadImageSetup(path), loaded);
    }
}

TEST(SaveImageSetup, ReadOnlyFileFailsIntactThenSucceedsOnceWritable) {
    TempDir dir;
    const std::string path = dir / "obralnik.ini";
    WriteFile(path, "[imagesetup]\r\njpegkomprese=40\r\n");
    // The folder stays writable, and POSIX lets a rename replace a read-only file there. The
    // refusal asked for below therefore cannot be left to the rename.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const auto saved = With([](auto& s) { s.jpegkomprese = 90; });

    EXPECT_THROW_MSG(SaveImageSetup(path, saved), EIniFileException, "Unable to write to " + path);
    EXPECT_EQ(ReadText(path), "[imagesetup]\r\njpegkomprese=40\r\n");

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // The same settings are saved again: the failed attempt must leave nothing behind that blocks
    // the next one.
    SaveImageSetup(path, saved);
    EXPECT_EQ(LoadImageSetup(path), saved);
}

TEST(SaveImageSetup, UnwritableFolderFailsWithThePath) {
    TempDir dir;
    fs::create_directories(dir / "app");
    // The folder can still be entered and listed, but no file can be created in it.
    ASSERT_EQ(::chmod((dir / "app").c_str(), 0555), 0);
    const std::string path = dir / "app/obralnik.ini";
    EXPECT_THROW_MSG(SaveImageSetup(path, TImageSetup{}), EIniFileException,
                     "Unable to write to " + path);
    EXPECT_FALSE(FileExists(path));
}

TEST(SaveImageSetup, StopsAtTheFailingKeyKeepingEarlierOnes) {
    TempDir dir;
    const std::string path = dir / "obralnik.ini";
    WriteFile(path, kSixLines);
    {
        // Each key is written by a replacement of the file of its own, so the third rename belongs
        // to the third key, jpegkomprese. The fault lives only within this block.
        ScopedWriteFault fault(FailAt(WriteStage::BeforeRename, ENOSPC, 3));
        EXPECT_THROW_MSG(SaveImageSetup(path, With([](auto& s) {
                                            s.velikost_obrazku = "200";
                                            s.barvapozadi = 0;
                                            s.jpegkomprese = 50;
                                            s.nevkladat = false;
                                        })),
                         EIniFileException, "Unable to write to " + path);
    }
    // The first two keys hold their new values. nevkladat was to become 0 and still reads 1, so
    // nothing after the failing key was written.
    EXPECT_EQ(ReadText(path), "[imagesetup]\r\n"
                              "velikost_obrazku=200\r\n"
                              "barvapozadi=0\r\n"
                              "jpegkomprese=85\r\n"
                              "nevkladat=1\r\n"
                              "otevritvex=1\r\n");
}

TEST(SaveImageSetup, DyingMidSaveLeavesAWholeFile) {
    TempDir dir;
    const std::string path = dir / "obralnik.ini";
    fs::copy_file(Fixture("ini/handedited.ini"), path);
    const int status = RunInChild([&] {
        // Set in the child, so the parent's own writes are not touched by it.
        write_faults::SetWriteHook(DieAt(WriteStage::BeforeRename, 42));
        SaveImageSetup(path, With([](auto& s) { s.jpegkomprese = 10; }));
    });
    // 42 proves that the child died at the hook; a save that ran to its end would give another
    // status.
    ASSERT_EQ(status, 42);
    EXPECT_EQ(ReadFile(path), ReadFile(Fixture("ini/handedited.ini")));
}

// ---- Location -------------------------------------------------------------------------------

TEST(ImageSetupPath, BesideTheRealExecutableWhateverTheCurrentDirectory) {
    TempDir dir;
    // On Linux this link names the running program's file, whatever path it was started by.
    const std::string exeFolder = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string before = ImageSetupPath();
    SetCurrentDir(dir.Path());
    EXPECT_EQ(ImageSetupPath(), before);
    EXPECT_EQ(before, exeFolder + "/obralnik.ini");
}

// A copy running from the folder it was installed into keeps its settings per user; any other
// copy beside itself.
TEST(ImageSetupPath, InstalledCopyKeepsItPerUser) {
    TempDir dir;
    // A bin that is a link to usr/bin, as on many Linux systems: one folder with two names, which
    // the link case below must take for the same.
    fs::create_directories(dir / "usr/bin");
    fs::create_symlink(dir / "usr/bin", dir / "bin");
    const std::string bin = dir / "usr/bin";
    const struct {
        const char* name;
        std::string exeFolder, installBinDir;
        // The values of XDG_CONFIG_HOME and HOME, null where the variable is unset. They are
        // passed in, so the cases need not change the environment of the test process.
        const char* xdg;
        const char* home;
        std::string path;
    } cases[] = {
        {"installed", bin, bin, "/home/u/.cfg", "/home/u", "/home/u/.cfg/obralec/obralnik.ini"},
        {"installed, no XDG_CONFIG_HOME", bin, bin, nullptr, "/home/u",
         "/home/u/.config/obralec/obralnik.ini"},
        {"installed, relative XDG_CONFIG_HOME", bin, bin, "cfg", "/home/u",
         "/home/u/.config/obralec/obralnik.ini"},
        {"installed, empty XDG_CONFIG_HOME", bin, bin, "", "/home/u",
         "/home/u/.config/obralec/obralnik.ini"},
        {"installed, no HOME", bin, bin, nullptr, nullptr, "/.config/obralec/obralnik.ini"},
        {"install folder named through a link", bin, dir / "bin", nullptr, "/home/u",
         "/home/u/.config/obralec/obralnik.ini"},
        {"another place", dir / "opt", bin, "/home/u/.cfg", "/home/u", dir / "opt/obralnik.ini"},
        {"in the root", "/", bin, nullptr, "/home/u", "/obralnik.ini"},
        {"no install folder", bin, "", "/home/u/.cfg", "/home/u", bin + "/obralnik.ini"},
    };
    // XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty or relative, it gives
    // way to .config under HOME, and a missing HOME acts as an empty one. The per-user path gets a
    // folder obralec, the one beside the executable does not. The opt folder does not exist on
    // disk, so the comparison has to cope with that, and the root must not yield a double slash.
    for (const auto& c : cases)
        EXPECT_EQ(ImageSetupPathFor(c.exeFolder, c.installBinDir, c.xdg, c.home), c.path) << c.name;
}

TEST(SaveImageSetup, FirstSaveCreatesTheFolder) {
    TempDir dir;
    const std::string path = dir / "home/.config/obralec/obralnik.ini";
    SaveImageSetup(path, TImageSetup{});
    EXPECT_EQ(ReadText(path), kSixLines);
    // The new folder is open to its owner alone, mode 0700.
    EXPECT_EQ(fs::status(dir / "home/.config/obralec").permissions() & fs::perms::all,
              fs::perms::owner_all);

    // A folder that cannot be made: the save fails with the file's own path.
    WriteFile(dir / "file", std::string("in the way"));
    // The path leads through a plain file, so no folder can be created below it. The message must
    // still name the settings file, not the folder that failed.
    const std::string blocked = dir / "file/obralec/obralnik.ini";
    EXPECT_THROW_MSG(SaveImageSetup(blocked, TImageSetup{}), EIniFileException,
                     "Unable to write to " + blocked);
}

#ifdef OBRALEC_IMAGESETUP_PROBE
// Runs a copy of the probe program through a link in another folder, from a third folder; the
// probe itself moves the current directory once more before it saves.
TEST(ImageSetupPath, SaveFromAnotherFolderLandsBesideTheExecutable) {
    TempDir dir;
    // bin holds the program, links the link to it, start is the current directory at launch, and
    // work is the one the probe is told to move to.
    for (const char* sub : {"bin", "links", "start", "work"})
        fs::create_directories(dir / sub);
    // A copy, so that the settings land in the temporary folder and not beside the built probe.
    fs::copy_file(OBRALEC_IMAGESETUP_PROBE, dir / "bin/probe");
    // A relative target is resolved from the link's own folder, links, not from the current
    // directory.
    fs::create_symlink("../bin/probe", dir / "links/probe");

    // The strings are built before the fork, so the child has nothing left to do but change the
    // folder and start the probe.
    const std::string probe = dir / "links/probe";
    const std::string work = dir / "work";
    const std::string start = dir / "start";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(start.c_str()) == 0)
            ::execl(probe.c_str(), probe.c_str(), work.c_str(), static_cast<char*>(nullptr));
        // Reached only when chdir or execl failed, since a successful execl does not return. _exit
        // ends the child without running the test program's own exit handlers a second time.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(ReadText(dir / "bin/obralnik.ini"), kSixLines);
    // Neither the link's folder nor either current directory may receive a file.
    for (const char* sub : {"links", "start", "work"})
        EXPECT_FALSE(FileExists(dir / sub + "/obralnik.ini")) << sub;
}
#endif

} // namespace
