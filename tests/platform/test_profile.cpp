/*
 * Checks how settings files of [section] headers and key=value lines are read and changed one key
 * at a time, down to the exact bytes left on disk. Tables of named cases feed parameterised tests,
 * which put a file into a temporary folder, make the call and compare the result; plain tests
 * cover modes, links, locked folders and failures that need their own setup. Writes are judged by
 * the whole file, and in many tests also by the names in its folder, which shows up a forgotten
 * temporary file. The umask, the alarm and the write hook belong to the whole process, so small
 * scope objects put them back, or a child process keeps the change to itself.
 */
#include "platform/Profile.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace testing_support;
using write_faults::WriteStage;

namespace {

// The mask 07777 drops the file type bits and keeps the permissions with the setuid, setgid and
// sticky bits. When stat fails, the test is marked as failed and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for one test.
class ScopedUmask {
public:
    // umask sets the new mask and returns the one before it, so a single call does both the change
    // and the saving. The destructor restores it even when an ASSERT leaves the test early.
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_saved;
};

// ---- Reading one key ------------------------------------------------------------------------

struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::string file;
    std::string expected; // for section "s", key "k", default "dflt"
};

// The expected values fit one order of steps: trim the blanks, take off one matching pair of
// quotes, then cut at the first NUL. "k= a b \0c" gives "a b " because the blank before the NUL is
// not at the end when trimming happens, and "\"a\0b\"" gives "a" because the quotes go before the
// cut. Texts with a NUL carry the s suffix; a plain literal would end at that NUL when turned into
// a string.
const ReadCase kReadCases[] = {
    {"Crlf", "[s]\r\nk=v\r\n", "v"},
    {"Lf", "[s]\nk=v\n", "v"},
    {"NoFinalNewline", "[s]\nk=v", "v"},
    {"NamesIgnoreCase", "[S]\r\nK=v\r\n", "v"},
    {"BlanksAroundNamesAndValue", "  [ s ]  \r\n  k \t=  v w \t\r\n", "v w"},
    {"DoubleQuotesKeepInnerBlanks", "[s]\nk=\"  v  \"\n", "  v  "},
    {"SingleQuotes", "[s]\nk='v'\n", "v"},
    {"OnlyOnePairOfQuotes", "[s]\nk=\"\"v\"\"\n", "\"v\""},
    {"MismatchedQuotesStay", "[s]\nk=\"v'\n", "\"v'"},
    {"LoneQuoteStays", "[s]\nk=\"\n", "\""},
    {"EmptyValue", "[s]\nk=\n", ""},
    {"EmptyQuotedValue", "[s]\nk=\"\"\n", ""},
    {"KeyWithoutEquals", "[s]\nk\n", "dflt"},
    {"CommentIsNoKey", "[s]\n;k=v\n", "dflt"},
    {"IndentedComment", "[s]\n  ; k=x\nk=v\n", "v"},
    {"SemicolonInsideValueStays", "[s]\nk=v ; note\n", "v ; note"},
    {"EqualsInsideValue", "[s]\nk=a=b\n", "a=b"},
    {"KeyInOtherSection", "[t]\nk=v\n[s]\nj=1\n", "dflt"},
    {"KeyBeforeAnySection", "k=v\n[s]\nj=1\n", "dflt"},
    {"MissingSection", "[t]\nk=v\n", "dflt"},
    {"FirstOfDuplicateKeys", "[s]\nk=1\nk=2\n", "1"},
    {"TextAfterHeader", "[s] ; main\nk=v\n", "v"},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "v"},
    {"Utf8Value", "[s]\nk=\xC4\x8Dtverec\n", "\xC4\x8Dtverec"},
    {"EmptyFile", "", "dflt"},
    {"NulEndsValue", "[s]\nk=ab\0cd\n"s, "ab"},
    {"BlanksBeforeNulStay", "[s]\nk= a b \0c\n"s, "a b "},
    {"NulFirstGivesEmptyValue", "[s]\nk=\0x\n"s, ""},
    {"NulInsideQuotes", "[s]\nk=\"a\0b\"\n"s, "a"},
    {"NulEndsOnlyItsValue", "[s]\nj=\0\nk=v\n"s, "v"},
    {"LoneCrEndsLines", "[s]\rk=v\r", "v"},
    {"CrEndsValue", "[s]\nk=ab\rcd\n", "ab"},
    {"TextAfterCrIsTheNextLine", "[s]\nj=1\rk=v\n", "v"},
    {"CrBeforeCrLfIsABlankLine", "[s]\r\r\nk=v\r\n", "v"},
};

// Empty, but needed: a parameterised suite takes its name and its parameter type from its fixture
// class.
class ProfileRead : public testing::TestWithParam<ReadCase> {};

// The free function and the class must agree on each case, so a change in how one of them parses
// shows up here.
TEST_P(ProfileRead, GivesValueOrDefault) {
    TempDir dir;
    WriteFile(dir / "a.ini", GetParam().file);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", 2048, dir / "a.ini"), GetParam().expected);
    EXPECT_EQ(TProfile(dir / "a.ini").GetString("s", "k", "dflt", 2048), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRead, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing file, a missing folder and a path that is itself a folder count alike as having no
// value. The last check makes sure that reading does not create the file.
TEST(ProfileReadFile, MissingOrUnreadableGivesDefault) {
    TempDir dir;
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", 2048, dir / "none.ini"), "dflt");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", 2048, dir / "no/such/folder.ini"), "dflt");
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", 2048, dir.Path()), "dflt");
    EXPECT_FALSE(FileExists(dir / "none.ini"));
}

// bufferSize counts a closing NUL as the old C interface did, so 2048 leaves room for 2047 bytes
// of value. Sizes 1 and 0 leave room for none and must give an empty string.
struct CutCase {
    const char* name;
    std::string value;
    std::size_t bufferSize;
    std::size_t expectedLength;
};

// Must stay above the table: objects in one source file are initialised in the order of their
// definitions, and the table's entries copy this string.
const std::string kA2045(2045, 'a');
// The cut may not split a UTF-8 character. With 2045 letters and a three-byte character the value
// has 2048 bytes, one too many, so the whole character goes and 2045 remain. With 2043 letters and
// a four-byte character the character ends exactly at 2047 and stays, and only the "b" is lost.
const CutCase kCutCases[] = {
    {"FitsExactly", std::string(2047, 'a'), 2048, 2047},
    {"OneTooMany", std::string(2048, 'a'), 2048, 2047},
    {"TwoByteCharacterAcrossCut", std::string(2046, 'a') + "\xC4\x8D", 2048, 2046},
    {"TwoByteCharacterEndsAtCut", kA2045 + "\xC4\x8D" + "b", 2048, 2047},
    {"ThreeByteCharacterAcrossCut", kA2045 + "\xE2\x82\xAC", 2048, 2045},
    {"FourByteCharacterAcrossCut", std::string(2044, 'a') + "\xF0\x9F\x98\x80" + "b", 2048, 2044},
    {"FourByteCharacterEndsAtCut", std::string(2043, 'a') + "\xF0\x9F\x98\x80" + "b", 2048, 2047},
    {"BufferOfOne", "abc", 1, 0},
    {"BufferOfNone", "abc", 0, 0},
};

class ProfileCut : public testing::TestWithParam<CutCase> {};

TEST_P(ProfileCut, ValueCutOnCharacterBoundary) {
    TempDir dir;
    WriteFile(dir / "a.ini", "[s]\r\nk=" + GetParam().value + "\r\n");
    const std::string got =
        GetPrivateProfileString("s", "k", "", GetParam().bufferSize, dir / "a.ini");
    // Comparing with a prefix of the value checks the content as well as the length.
    EXPECT_EQ(got, GetParam().value.substr(0, GetParam().expectedLength));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileCut, testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is rewritten after the object is built, so the old values can only come from what the
// constructor read. A TProfile therefore does not see later changes to its file.
TEST(ProfileReadFile, OneReadServesEveryKey) {
    TempDir dir;
    WriteFile(dir / "a.ini", "[s]\nk=1\nj=2\n[t]\nk=3\n"s);
    const TProfile profile(dir / "a.ini");
    WriteFile(dir / "a.ini", "[s]\nk=changed\n"s);
    EXPECT_EQ(profile.GetString("s", "k", "dflt", 2048), "1");
    EXPECT_EQ(profile.GetString("s", "j", "dflt", 2048), "2");
    EXPECT_EQ(profile.GetString("t", "k", "dflt", 2048), "3");
    EXPECT_EQ(profile.GetString("t", "j", "dflt", 2048), "dflt");
    // The limit applies to what is returned: "1" fits into the two usable bytes, and the longer
    // default plays no part because the key exists.
    EXPECT_EQ(profile.GetString("s", "k", "100", 3), "1");
}

// A buffer of 3 leaves two bytes of text, so the default "100" comes back as "10".
TEST(ProfileReadFile, DefaultIsCutToo) {
    TempDir dir;
    EXPECT_EQ(GetPrivateProfileString("s", "k", "100", 3, dir / "none.ini"), "10");
}

// ---- Files that are no settings file --------------------------------------------------------

// Ends the test program when the test has not finished within seconds: an open that waits for a
// FIFO's writer, or a read of a device without end, would otherwise stop the suite for good.
class ScopedAlarm {
public:
    // SIGALRM ends the process by default, which also breaks off a blocked open or read. A process
    // has a single alarm, so two of these objects must not overlap; alarm(0) cancels the pending
    // one.
    explicit ScopedAlarm(unsigned seconds) { ::alarm(seconds); }
    ~ScopedAlarm() { ::alarm(0); }
    ScopedAlarm(const ScopedAlarm&) = delete;
    ScopedAlarm& operator=(const ScopedAlarm&) = delete;
};

struct KindCase {
    const char* name;
    // Creates whatever is to stand at path, where nothing exists yet. It returns void because the
    // ASSERT macros need that; a failing one leaves only this function, not the test.
    std::function<void(const std::string& path)> make;
    std::string read; // section "s", key "k", default "dflt"
    bool writable;    // whether k=w can be written; otherwise the write fails with EINVAL
};

// "[s]\nk=v\n" followed by filler up to length bytes.
std::string KeyThenFiller(std::size_t length, char filler) {
    // The closing semicolon turns a filler of 'x' into one long comment line, while a filler of
    // newlines gives blank lines. These nine bytes are the least length that makes sense, since
    // resize would cut a shorter one into the key.
    std::string text = "[s]\nk=v\n;";
    text.resize(length, filler);
    return text;
}

// The two cases around kMaxProfileSize pin the limit as inclusive: a file of just that size is
// read, one byte more makes it count as missing. Size does not prevent writing, but a path that
// leads to something other than a regular file does.
const KindCase kKindCases[] = {
    {"Fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "dflt",
     false},
    {"LinkToDevZero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
     "dflt", false},
    {"LinkToDevNull", [](const std::string& path) { fs::create_symlink("/dev/null", path); },
     "dflt", false},
    {"TenMegabytesOfNewlines",
     [](const std::string& path) { WriteFile(path, KeyThenFiller(10'000'000, '\n')); }, "dflt",
     true},
    {"OneByteOverTheCap",
     [](const std::string& path) { WriteFile(path, KeyThenFiller(kMaxProfileSize + 1, 'x')); },
     "dflt", true},
    {"AtTheCap",
     [](const std::string& path) { WriteFile(path, KeyThenFiller(kMaxProfileSize, 'x')); }, "v",
     true},
    {"AMillionBlankLinesBeforeTheKey",
     [](const std::string& path) {
         // "[s]\nk=v\n" is 8 bytes long, so the file is exactly as large as the cap allows and the
         // key lies at its very end.
         WriteFile(path, std::string(kMaxProfileSize - 8, '\n') + "[s]\nk=v\n");
     },
     "v", true},
};

class ProfileKind : public testing::TestWithParam<KindCase> {};

TEST_P(ProfileKind, ReadsAtOnceAndWritesOnlyARegularFile) {
    TempDir dir;
    const std::string path = dir / "a.ini";
    GetParam().make(path);
    // Started only after the file is made, so the 20 seconds cover the reads and the write but not
    // the setup.
    ScopedAlarm alarm(20);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", 2048, path), GetParam().read);
    EXPECT_EQ(TProfile(path).GetString("s", "k", "dflt", 2048), GetParam().read);

    // A file past the cap reads as missing, so a write starts it anew; one within it changes
    // that one value.
    std::string expected = "[s]\r\nk=w\r\n";
    if (GetParam().read == "v") {
        expected = ReadText(path);
        // The first "k=v" is the key line itself, as the filler cannot form one; two characters
        // further on stands the single byte of the value.
        expected[expected.find("k=v") + 2] = 'w';
    }
    const bool written = WritePrivateProfileString("s", "k", "w", path);
    ASSERT_EQ(written, GetParam().writable);
    // The contents are compared inside EXPECT_TRUE because EXPECT_EQ would print both huge files
    // on a mismatch.
    if (written)
        EXPECT_TRUE(ReadText(path) == expected) << "the file after the write is not as expected";
    else
        EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileKind, testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Writing one key ------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::string before;
    std::string value; // written to section "s", key "k"
    std::string after;
};

// Replacing a value also drops the blanks, quotes or NUL tail that followed on its line, but keeps
// the text up to the value and the line's own ending. A new key goes after the section's last key,
// ahead of blank lines and comments that lead to the next section. New lines end as the file's
// lines do, LF or CRLF; an empty file or one with lone CRs gets CRLF.
const WriteCase kWriteCases[] = {
    {"ReplacesInPlaceKeepingEveryOtherByte",
     "; top\r\n[a]\r\nk=1\r\n\r\n[s]\r\n  k = old \t\r\nj=2\r\n[b]\r\nk=3\r\n", "new",
     "; top\r\n[a]\r\nk=1\r\n\r\n[s]\r\n  k = new\r\nj=2\r\n[b]\r\nk=3\r\n"},
    {"KeepsTheFilesSpellingOfNames", "[S]\nK=1\n", "2", "[S]\nK=2\n"},
    {"ReplacesQuotedValue", "[s]\nk=\"a b\"\n", "c", "[s]\nk=c\n"},
    {"GivesKeyWithoutEqualsItsValue", "[s]\n k \nj=1\n", "v", "[s]\n k=v\nj=1\n"},
    {"ReplacesFirstOfDuplicateKeys", "[s]\nk=1\nk=1\n", "2", "[s]\nk=2\nk=1\n"},
    {"WritesEmptyValue", "[s]\r\nk=1\r\n", "", "[s]\r\nk=\r\n"},
    {"KeepsEachLinesOwnEnding", "[s]\r\nj=1\nk=1\r\nl=1", "2", "[s]\r\nj=1\nk=2\r\nl=1"},
    {"AppendsAfterLastKeyOfSection", "[s]\nj=1\n\n; about t\n[t]\nk=9\n", "v",
     "[s]\nj=1\nk=v\n\n; about t\n[t]\nk=9\n"},
    {"AppendsIntoEmptySection", "[s]\r\n[t]\r\n", "v", "[s]\r\nk=v\r\n[t]\r\n"},
    {"CommentedKeyIsNotReplaced", "[s]\n;k=1\nj=2\n", "v", "[s]\n;k=1\nj=2\nk=v\n"},
    {"AppendsAfterUnterminatedLastLine", "[s]\nj=1", "v", "[s]\nj=1\nk=v\n"},
    {"AddsSectionAtEnd", "; c\r\n[t]\r\nk=1\r\n", "v", "; c\r\n[t]\r\nk=1\r\n[s]\r\nk=v\r\n"},
    {"AddsSectionAfterUnterminatedLastLineLf", "[t]\nk=1", "v", "[t]\nk=1\n[s]\nk=v\n"},
    {"EmptyFileGetsCrlf", "", "v", "[s]\r\nk=v\r\n"},
    {"KeepsByteOrderMark", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "2", "\xEF\xBB\xBF[s]\r\nk=2\r\n"},
    {"WritesUtf8", "[s]\nk=1\n", "\xC4\x8D", "[s]\nk=\xC4\x8D\n"},
    {"ReplacesValueEndedByNul", "[s]\nk=1\0x\nj=2\n"s, "2", "[s]\nk=2\nj=2\n"},
    {"ReplacesValueEndedByCr", "[s]\nk=1\rx\nj=2\n", "2", "[s]\nk=2\rx\nj=2\n"},
    {"AppendsAfterLoneCrLine", "[s]\rj=1\r", "v", "[s]\rj=1\rk=v\r\n"},
    {"AddsSectionAfterLoneCrLine", "[t]\rk=1\r", "v", "[t]\rk=1\r[s]\r\nk=v\r\n"},
};

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyThatKey) {
    TempDir dir;
    WriteFile(dir / "a.ini", GetParam().before);
    ASSERT_TRUE(WritePrivateProfileString("s", "k", GetParam().value, dir / "a.ini"));
    EXPECT_EQ(ReadText(dir / "a.ini"), GetParam().after);
    // Reads the value back, so that what the writer produces is also what the reader understands.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", 2048, dir / "a.ini"), GetParam().value);
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{"a.ini"})
        << "temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileWriteFile, CreatesMissingFileWithCrlfAndUmaskMode) {
    TempDir dir;
    // Fixes the mode a new file gets, whatever umask the suite was started with: 0666 without 022
    // is 0644. The second write must leave that mode and the CRLF endings as they are.
    ScopedUmask mask(022);
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", dir / "a.ini"));
    ASSERT_TRUE(WritePrivateProfileString("s", "j", "w", dir / "a.ini"));
    EXPECT_EQ(ReadText(dir / "a.ini"), "[s]\r\nk=v\r\nj=w\r\n");
    EXPECT_EQ(ModeOf(dir / "a.ini"), 0644u);
}

TEST(ProfileWriteFile, KeepsPermissionsAndOwner) {
    TempDir dir;
    WriteFile(dir / "a.ini", "[s]\nk=1\n");
    // The usual umasks do not produce 0604, so finding it after the write shows that the mode was
    // carried over and not made anew.
    ASSERT_EQ(::chmod((dir / "a.ini").c_str(), 0604), 0);
    // Only root may give a file to another user, so the owner and group are checked only then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "a.ini").c_str(), 1234, 4321), 0);
    }

    ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", dir / "a.ini"));
    EXPECT_EQ(ModeOf(dir / "a.ini"), 0604u);
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / "a.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

TEST(ProfileWriteFile, UpdatesTargetOfSymbolicLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    WriteFile(dir / "real/a.ini", "[s]\nk=1\n");
    // Link targets are relative to the folder of the link, so the write has to resolve them from
    // links and not from the working directory.
    fs::create_symlink("../real/a.ini", dir / "links/first.ini");
    fs::create_symlink("first.ini", dir / "links/second.ini");

    ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", dir / "links/second.ini"));
    // A rename onto the path as given would put a regular file where the link was. Both links must
    // survive, and the new content must appear in the real file.
    EXPECT_TRUE(fs::is_symlink(dir / "links/second.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "links/first.ini"));
    EXPECT_EQ(ReadText(dir / "real/a.ini"), "[s]\nk=2\n");
    EXPECT_EQ(testing_support::FileNames(dir / "real"), std::set<std::string>{"a.ini"});
    EXPECT_EQ(testing_support::FileNames(dir / "links"),
              (std::set<std::string>{"first.ini", "second.ini"}));
}

// The link's target need not exist: the write must create a.ini beside the link and leave the link
// itself in place.
TEST(ProfileWriteFile, DanglingLinkCreatesItsTarget) {
    TempDir dir;
    fs::create_symlink("a.ini", dir / "link.ini");
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", dir / "link.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadText(dir / "a.ini"), "[s]\r\nk=v\r\n");
}

// The two links point at each other, so following them never reaches a file and the write must
// give up with ELOOP.
TEST(ProfileWriteFile, LinkLoopFails) {
    TempDir dir;
    fs::create_symlink("b.ini", dir / "a.ini");
    fs::create_symlink("a.ini", dir / "b.ini");
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir / "a.ini"));
    EXPECT_EQ(errno, ELOOP);
}

// There is no exception for root here, although root's opens ignore the permission bits, so the
// refusal cannot rest on a failing open alone.
TEST(ProfileWriteFile, ReadOnlyFileFailsUntouchedThenWritableSucceeds) {
    TempDir dir;
    const std::string before = "; mine\r\n[s]\r\nk=1\r\n";
    WriteFile(dir / "a.ini", before);
    ASSERT_EQ(::chmod((dir / "a.ini").c_str(), 0444), 0);

    EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", dir / "a.ini"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadText(dir / "a.ini"), before);
    EXPECT_EQ(ModeOf(dir / "a.ini"), 0444u);
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{"a.ini"});

    ASSERT_EQ(::chmod((dir / "a.ini").c_str(), 0644), 0);
    EXPECT_TRUE(WritePrivateProfileString("s", "k", "2", dir / "a.ini"));
    EXPECT_EQ(ReadText(dir / "a.ini"), "; mine\r\n[s]\r\nk=2\r\n");
}

// A folder that takes no new file: a file that is there and writable is written in place, a
// new one cannot be made, and a read-only one stays as it was.
TEST(ProfileWriteFile, ReadOnlyFolderWritesAnExistingFileInPlace) {
    TempDir dir;
    fs::create_directories(dir / "locked");
    // The second write shortens the file from 28 to 16 bytes. Written in place, it must also be
    // cut to its new length, or the end of the old text would remain after "longer=".
    WriteFile(dir / "locked/a.ini", "[s]\nk=1\nlonger=line to drop\n");
    WriteFile(dir / "locked/ro.ini", "[s]\nk=1\n");
    ASSERT_EQ(::chmod((dir / "locked/ro.ini").c_str(), 0444), 0);
    // Locked last, because the two files could not be created in the folder afterwards.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);

    EXPECT_TRUE(WritePrivateProfileString("s", "k", "2", dir / "locked/a.ini"));
    EXPECT_TRUE(WritePrivateProfileString("s", "longer", "", dir / "locked/a.ini"));
    EXPECT_EQ(ReadText(dir / "locked/a.ini"), "[s]\nk=2\nlonger=\n");
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", dir / "locked/new.ini"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", dir / "locked/ro.ini"));
    EXPECT_EQ(ReadText(dir / "locked/ro.ini"), "[s]\nk=1\n");
    EXPECT_EQ(testing_support::FileNames(dir / "locked"),
              (std::set<std::string>{"a.ini", "ro.ini"}));
}

// A folder standing at the path gives EISDIR, and a missing parent folder gives ENOENT rather than
// being created.
TEST(ProfileWriteFile, MissingFolderOrDirectoryInTheWayFails) {
    TempDir dir;
    fs::create_directories(dir / "a.ini");
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir / "a.ini"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", dir / "no/such.ini"));
    EXPECT_EQ(errno, ENOENT);
}

struct RefusedCase {
    const char* name;
    std::string section, key, value;
};

// Each of these would read back as something else. The value "a\nk2=b" would add a second key, the
// key "k=x" would become k with the value "x=v", and ";k" would be a comment. The key " " is empty
// once trimmed. The value with a NUL is built with its length, as the literal alone would end
// after "a".
const RefusedCase kRefusedCases[] = {
    {"LineFeedInValue", "s", "k", "a\nk2=b"},
    {"CarriageReturnInValue", "s", "k", "a\rb"},
    {"NulInValue", "s", "k", std::string("a\0b", 3)},
    {"LineBreakInSection", "s]\n[t", "k", "v"},
    {"EqualsInKey", "s", "k=x", "v"},
    {"KeyReadAsComment", "s", ";k", "v"},
    {"KeyReadAsSection", "s", "[k]", "v"},
    {"EmptyKey", "s", " ", "v"},
    {"EmptySection", "", "k", "v"},
};

class ProfileRefused : public testing::TestWithParam<RefusedCase> {};

// The refusal must come before anything is written: EINVAL is reported and the old file keeps its
// bytes.
TEST_P(ProfileRefused, FailsAndLeavesFileAlone) {
    TempDir dir;
    WriteFile(dir / "a.ini", "[s]\nk=1\n");
    const auto& c = GetParam();
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, dir / "a.ini"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ReadText(dir / "a.ini"), "[s]\nk=1\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRefused, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Faults part-way through a write --------------------------------------------------------

struct FaultCase {
    const char* name;
    WriteStage stage;
    int errnum;
};

// One fault strikes while the temporary file is being filled, the other when it is complete but
// not yet renamed. Until the rename, the real file must not have changed.
const FaultCase kFaultCases[] = {
    {"DiskFullWhileWriting", WriteStage::WritingTemp, ENOSPC},
    {"IoErrorBeforeRename", WriteStage::BeforeRename, EIO},
};

class ProfileFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ProfileFault, ReportsFailureAndKeepsOldFile) {
    TempDir dir;
    const std::string before = "[s]\r\nk=1\r\n[t]\r\nx=y\r\n";
    WriteFile(dir / "a.ini", before);
    {
        // The inner block ends the fault, so the last write of the test runs without it.
        ScopedWriteFault fault(FailAt(GetParam().stage, GetParam().errnum));
        EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", dir / "a.ini"));
        // Checked straight after the write, since later calls may overwrite errno. The caller must
        // get the error of the failed step, not that of the cleanup.
        EXPECT_EQ(errno, GetParam().errnum);
    }
    EXPECT_EQ(ReadText(dir / "a.ini"), before);
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{"a.ini"});
    // The same write now succeeds, so the failed attempt left nothing behind that blocks the next
    // one.
    EXPECT_TRUE(WritePrivateProfileString("s", "k", "2", dir / "a.ini"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileFault, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFaultDeath, ProcessDyingBeforeRenameLeavesOldFileWhole) {
    TempDir dir;
    const std::string before = "[s]\r\nk=1\r\n[t]\r\nx=y\r\n";
    WriteFile(dir / "a.ini", before);
    const int status = RunInChild([&] {
        // Set inside the child, so the parent's own write further down runs without the hook. The
        // status 42 tells a death at this point from an ordinary exit.
        write_faults::SetWriteHook(DieAt(WriteStage::BeforeRename, 42));
        WritePrivateProfileString("s", "k", "2", dir / "a.ini");
    });
    ASSERT_EQ(status, 42) << "the child did not reach the point before the rename";
    EXPECT_EQ(ReadText(dir / "a.ini"), before);

    // The dead writer's temporary file neither disturbs the next write nor is taken for it, and
    // that write removes it; another program's file of a like name stays.
    EXPECT_EQ(testing_support::FileNames(dir.Path()).size(), 2u);
    const std::string deadPid = std::to_string(testing_support::DeadPid());
    // Differs from a leftover of a.ini in the file name it carries, and that alone must keep it
    // from being removed.
    WriteFile(dir / (".b.ini." + deadPid + "-0.tmp"), std::string("someone else's"));
    // Writes 3 where the dead process had 2, so the result shows which of the two writes reached
    // the file.
    EXPECT_TRUE(WritePrivateProfileString("s", "k", "3", dir / "a.ini"));
    EXPECT_EQ(ReadText(dir / "a.ini"), "[s]\r\nk=3\r\n[t]\r\nx=y\r\n");
    EXPECT_EQ(testing_support::FileNames(dir.Path()),
              (std::set<std::string>{"a.ini", ".b.ini." + deadPid + "-0.tmp"}));
}

} // namespace
