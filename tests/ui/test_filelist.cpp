// The window's file list: built at the first request, rebuilt when pointed at another folder,
// and keeping the window's current directory at its folder.

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "ui/FileList.h"

#include <filesystem>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One byte is no JPEG, yet these tests expect the list to count such files.
void Touch(const std::string& path) {
    WriteFile(path, std::string("x"));
}

} // namespace

TEST(FileList, FirstBuildWaitsForTheFirstRequest) {
    TempDir dir;
    TFileList list(dir.Path());
    EXPECT_FALSE(list.Built());
    Touch(dir / "late.jpg"); // arrives after creation, before the first count
    // Moves away from the folder, so that the last check shows the build itself brought the
    // current directory back.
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
    // Item is the first request here, with no Count before it, so it has to trigger the build.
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
    // The current directory moves at once, although nothing has been listed yet.
    EXPECT_EQ(GetCurrentDir(), b.Path());
    EXPECT_FALSE(list.Built());
    // Folder a is empty, so a count of 1 shows that the first build read b.
    EXPECT_EQ(list.Count(), 1);
}

TEST(FileList, BuiltListIsRebuiltOnlyWhenPointedElsewhere) {
    TempDir a, b;
    Touch(a / "1.jpg");
    TFileList list(a.Path());
    ASSERT_EQ(list.Count(), 1);

    Touch(a / "2.jpg");
    fs::remove(a / "1.jpg");
    // One file was added and one removed, so the count would be 1 after a rebuild as well; the
    // name in the next check tells the two apart.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), "1.jpg"); // the build's picture, not the folder's

    list.SetDirectory(a.Path()); // the same folder: no rebuild
    EXPECT_EQ(list.Item(0), "1.jpg");

    // Going by way of b makes the return to a a change of folder, which rebuilds the list.
    list.SetDirectory(b.Path());
    EXPECT_EQ(list.Count(), 0);
    list.SetDirectory(a.Path());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), "2.jpg");
    EXPECT_EQ(GetCurrentDir(), a.Path());
}

TEST(FileList, FoldersDifferingInLetterCaseAreDifferentFolders) {
    TempDir dir;
    // Needs a file system that tells letter case apart; otherwise both names would be one folder
    // holding both files.
    fs::create_directory(dir / "pics");
    fs::create_directory(dir / "PICS");
    Touch(dir / "pics/lower.jpg");
    Touch(dir / "PICS/upper.jpg");
    TFileList list(dir / "pics");
    // Builds the list first, so that pointing at PICS has to replace existing entries.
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
    // The folder holds nothing but sub, so this also shows that subfolders are not counted.
    ASSERT_EQ(list.Count(), 0);
    // Resolved against the current directory, "sub" would now mean /sub.
    fs::current_path("/");
    list.SetDirectory("sub");
    EXPECT_EQ(list.Directory(), dir / "sub");
    EXPECT_EQ(list.Count(), 1);

    // With the listed folder gone, a relative name is taken from the current directory.
    TempDir other;
    // This sub stays empty, so the final count of 0 cannot come from the old entry s.jpg.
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
    // The list is built before the failure, so there are entries that could be lost.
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
    // The folder existed when the list was created and vanishes before the first build, which
    // therefore fails inside Count.
    fs::remove(dir / "gone");
    EXPECT_THROW_MSG(list.Count(), EInOutError, "File not found");
    EXPECT_TRUE(list.Built());
    fs::create_directory(dir / "gone");
    // The folder is back with a file in it, so a second attempt would count 1.
    Touch(dir / "gone/back.jpg");
    EXPECT_EQ(list.Count(), 0); // no second attempt until another folder is chosen
    EXPECT_THROW_MSG(list.Item(0), EStringListError, "List index out of bounds (0)");

    // Pointing at the folder already listed would not rebuild, so the test leaves it and comes
    // back.
    list.SetDirectory(dir.Path());
    list.SetDirectory(dir / "gone");
    EXPECT_EQ(list.Count(), 1);
}
