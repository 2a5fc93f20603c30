#include "batch/FileList.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <algorithm>

#include <filesystem>
#include <sys/stat.h>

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
    EXPECT_EQ(GetCurrentDir(), dir.Path());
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

TEST(FileList, FirstBuildWaitsForTheFirstRequest) {
    TempDir dir;
    TFileList list(dir.Path());
    EXPECT_FALSE(list.Built());
    Touch(dir / "late.jpg"); // arrives after creation, before the first count
    fs::current_path("/");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Built());
    EXPECT_EQ(list.Item(0), "late.jpg");
    EXPECT_EQ(GetCurrentDir(), dir.Path());
}

TEST(FileList, ItemBuildsTooAndChecksItsPosition) {
    TempDir dir;
    Touch(dir / "a.jpg");
    Touch(dir / "b.jpg");
    TFileList list(dir.Path());
    EXPECT_EQ(list.Item(1), "b.jpg");
    EXPECT_TRUE(list.Built());
    EXPECT_THROW_MSG(list.Item(2), EStringListError, "List index out of bounds (2)");
    EXPECT_THROW_MSG(list.Item(-1), EStringListError, "List index out of bounds (-1)");
}

TEST(FileList, PointingBeforeTheFirstBuildOnlyMoves) {
    TempDir a, b;
    Touch(b / "b.jpg");
    TFileList list(a.Path());
    list.SetDirectory(b.Path());
    EXPECT_EQ(list.Directory(), b.Path());
    EXPECT_EQ(GetCurrentDir(), b.Path());
    EXPECT_FALSE(list.Built());
    EXPECT_EQ(list.Count(), 1);
}

TEST(FileList, BuiltListIsRebuiltOnlyWhenPointedElsewhere) {
    TempDir a, b;
    Touch(a / "1.jpg");
    TFileList list(a.Path());
    ASSERT_EQ(list.Count(), 1);

    Touch(a / "2.jpg");
    fs::remove(a / "1.jpg");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), "1.jpg"); // the build's picture, not the folder's

    list.SetDirectory(a.Path()); // the same folder: no rebuild
    EXPECT_EQ(list.Item(0), "1.jpg");

    list.SetDirectory(b.Path());
    EXPECT_EQ(list.Count(), 0);
    list.SetDirectory(a.Path());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), "2.jpg");
    EXPECT_EQ(GetCurrentDir(), a.Path());
}

TEST(FileList, FoldersDifferingInLetterCaseAreDifferentFolders) {
    TempDir dir;
    fs::create_directory(dir / "pics");
    fs::create_directory(dir / "PICS");
    Touch(dir / "pics/lower.jpg");
    Touch(dir / "PICS/upper.jpg");
    TFileList list(dir / "pics");
    ASSERT_EQ(list.Count(), 1);
    list.SetDirectory(dir / "PICS");
    EXPECT_EQ(list.Directory(), dir / "PICS");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), "upper.jpg");
}

TEST(FileList, RelativeFolderIsTakenFromTheListedOne) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    Touch(dir / "sub/s.jpg");
    TFileList list(dir.Path());
    ASSERT_EQ(list.Count(), 0);
    fs::current_path("/");
    list.SetDirectory("sub");
    EXPECT_EQ(list.Directory(), dir / "sub");
    EXPECT_EQ(list.Count(), 1);

    // With the listed folder gone, a relative name is taken from the current directory.
    TempDir other;
    fs::create_directory(other / "sub");
    fs::remove_all(dir / "sub");
    fs::current_path(other.Path());
    list.SetDirectory("sub");
    EXPECT_EQ(list.Directory(), other / "sub");
    EXPECT_EQ(list.Count(), 0);
}

TEST(FileList, FailedPointingKeepsFolderAndEntries) {
    TempDir dir;
    Touch(dir / "a.jpg");
    TFileList list(dir.Path());
    ASSERT_EQ(list.Count(), 1);
    EXPECT_THROW_MSG(list.SetDirectory(dir / "missing"), EInOutError, "File not found");
    EXPECT_EQ(list.Directory(), dir.Path());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(GetCurrentDir(), dir.Path());
}

TEST(FileList, FailedFirstBuildCountsAsBuiltWithNoEntries) {
    TempDir dir;
    fs::create_directory(dir / "gone");
    TFileList list(dir / "gone");
    fs::remove(dir / "gone");
    EXPECT_THROW_MSG(list.Count(), EInOutError, "File not found");
    EXPECT_TRUE(list.Built());
    fs::create_directory(dir / "gone");
    Touch(dir / "gone/back.jpg");
    EXPECT_EQ(list.Count(), 0); // no second attempt until another folder is chosen
    EXPECT_THROW_MSG(list.Item(0), EStringListError, "List index out of bounds (0)");

    list.SetDirectory(dir.Path());
    list.SetDirectory(dir / "gone");
    EXPECT_EQ(list.Count(), 1);
}
