#include "batch/FileList.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <algorithm>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;
using Names = std::vector<std::string>;

namespace {

void Touch(const std::string& path) {
    WriteFile(path, std::string("x"));
}

// The folder of the file-list rules: what qualifies and what is passed over.
void MakeMixedFolder(const TempDir& dir) {
    for (const char* name : {"a.jpg", "B.JPG", "i.Jpg", "c.jpeg", "d.png", ".e.jpg", "f.jpg"})
        Touch(dir / name);
    fs::permissions(dir / "f.jpg", fs::perms::owner_read | fs::perms::group_read,
                    fs::perm_options::replace);
    fs::create_directory(dir / "g.jpg");
    fs::create_symlink("a.jpg", dir / "h.jpg");
    fs::create_symlink("/dev/zero", dir / "z.jpg");
    fs::create_symlink("missing.jpg", dir / "dangling.jpg");
    ASSERT_EQ(mkfifo((dir / "p.jpg").c_str(), 0600), 0);
}

} // namespace

TEST(MatchesMask, WildcardsAndLetterCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.jpg", "*.jpg", true},
        {"B.JPG", "*.jpg", true},
        {"c.Jpg", "*.jpg", true},
        {"d.jpeg", "*.jpg", false},
        {"e.jpg.png", "*.jpg", false},
        {".jpg", "*.jpg", true},
        {"jpg", "*.jpg", false},
        {"a.b.jpg", "*.jpg", true},
        {"ab.jpg", "?b.jpg", true},
        {"b.jpg", "?b.jpg", false},
        {"čb.jpg", "?b.jpg", true},   // "?" takes one character, not one byte
        {"a\x80.jpg", "?.jpg", true}, // with the stray continuation bytes after it
        {"\x80\x80.jpg", "?.jpg", true},
        {"\xE2\x82.jpg", "?.jpg", true}, // a character cut short is still one
        {"anything", "*", true},
        {"", "*", true},
        {"photo_01.JPG", "photo*.j?g", true},
        {"photo_01.JPG", "PHOTO_0?.JPG", true},
        {"a.jpg", "b.jpg", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(ListJpegFiles, KeepsMatchingFilesAndLinksToFiles) {
    TempDir dir;
    MakeMixedFolder(dir);
    fs::current_path("/");
    EXPECT_EQ(ListJpegFiles(dir.Path(), "*.jpg"),
              (Names{"a.jpg", "B.JPG", "f.jpg", "h.jpg", "i.Jpg"}));
    // Listing a folder leaves the process where it was: two listings at once never race.
    EXPECT_EQ(GetCurrentDir(), "/");
}

// A folder is listed as entering it would be checked: one that may be searched but not read
// lists nothing, one that may be read but not searched cannot be entered.
TEST(ListJpegFiles, FolderThatCannotBeEnteredOrRead) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may enter and read every folder";
    TempDir dir;
    for (const char* name : {"unreadable", "unsearchable"}) {
        fs::create_directory(dir / name);
        Touch(dir / name + "/a.jpg");
    }
    fs::permissions(dir / "unreadable", fs::perms::owner_exec, fs::perm_options::replace);
    fs::permissions(dir / "unsearchable", fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_EQ(ListJpegFiles(dir / "unreadable", "*.jpg"), Names{});
    EXPECT_THROW_MSG(ListJpegFiles(dir / "unsearchable", "*.jpg"), EInOutError,
                     "File access denied");
    EXPECT_THROW_MSG(ListJpegFiles(dir / "unreadable/a.jpg", "*.jpg"), EInOutError,
                     "Invalid filename");
    for (const char* name : {"unreadable", "unsearchable"})
        fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::replace);
}

TEST(ListJpegFiles, OrdersWithoutRegardToCaseThenByBytes) {
    TempDir dir;
    for (const char* name :
         {"b.jpg", "B.jpg", "a.jpg", "a.JPG", "A.jpg", "_x.jpg", "a1.jpg", "Ab.jpg"})
        Touch(dir / name);
    EXPECT_EQ(ListJpegFiles(dir.Path(), "*.jpg"),
              (Names{"_x.jpg", "A.jpg", "a.JPG", "a.jpg", "a1.jpg", "Ab.jpg", "B.jpg", "b.jpg"}));
}

// Letter case counts in no alphabet: Unicode full case folding, then the bytes. Worked out by
// hand from the folded UTF-8: "İ" folds to "i" and a combining dot, "Σ", "σ" and "ς" all to "σ"
// (then ordered by their own bytes CE A3, CF 82, CF 83), digits by character, not by value; a
// name that is not UTF-8 sorts by its bytes.
TEST(ListJpegFiles, OrdersEveryAlphabetWithoutRegardToCase) {
    const Names ordered = {
        "10.jpg",    "2.jpg",   "a.jpg",    "B.jpg",    "I.jpg",    "i.jpg",
        "İ.jpg",     "ába.jpg", "Ábel.jpg", "übel.jpg", "Über.jpg", "čaj.jpg",
        "Čapek.jpg", "Σ.jpg",   "ς.jpg",    "σ.jpg",    "\xff.jpg",
    };
    Names shuffled(ordered.rbegin(), ordered.rend());
    std::swap(shuffled[2], shuffled[9]);
    std::sort(shuffled.begin(), shuffled.end(), FileNameLess);
    EXPECT_EQ(shuffled, ordered);

    TempDir dir;
    for (const std::string& name : ordered)
        Touch(dir / name);
    EXPECT_EQ(ListJpegFiles(dir.Path(), "*.jpg"), ordered);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_FALSE(FileNameLess(ordered[i], ordered[i])) << ordered[i];
        for (std::size_t j = i + 1; j < ordered.size(); ++j)
            EXPECT_TRUE(FileNameLess(ordered[i], ordered[j]) &&
                        !FileNameLess(ordered[j], ordered[i]))
                << ordered[i] << " before " << ordered[j];
    }
}

TEST(ListJpegFiles, PatternsOfTheMaskAddInTurn) {
    TempDir dir;
    MakeMixedFolder(dir);
    EXPECT_EQ(ListJpegFiles(dir.Path(), "*.png;*.jpeg"), (Names{"c.jpeg", "d.png"}));
    // A name that two patterns match is listed twice.
    EXPECT_EQ(ListJpegFiles(dir.Path(), "a.*;*.jpg"),
              (Names{"a.jpg", "a.jpg", "B.JPG", "f.jpg", "h.jpg", "i.Jpg"}));
}

TEST(ListJpegFiles, EmptyOrUnmatchedFolderGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(ListJpegFiles(dir.Path(), "*.jpg").empty());
    Touch(dir / "x.png");
    EXPECT_TRUE(ListJpegFiles(dir.Path(), "*.jpg").empty());
}

TEST(ListJpegFiles, MissingFolderIsAnInOutError) {
    TempDir dir;
    EXPECT_THROW_MSG(ListJpegFiles(dir / "missing", "*.jpg"), EInOutError, "File not found");
}
