// Temporary files of the replacing writers: their names, and the removal of those that a
// process which has gone left behind; folders made where several workers make the same ones.

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A name is a dot, the base, a dot, the pid, a dash, the attempt number and .tmp. The base may
// hold dots itself, so the pid begins after the last dot before .tmp: ".a.b.c.9-99.tmp" gives
// a.b.c and 9. Anything else gives 0.
TEST(TempFileOwner, ReadsOnlyTheWritersOwnNames) {
    const struct {
        const char* name;
        int pid;
        const char* base;
    } cases[] = {
        {".a.jpg.1234-0.tmp", 1234, "a.jpg"},
        {".obralnik.ini.77-12.tmp", 77, "obralnik.ini"},
        {"..hidden.jpg.5-1.tmp", 5, ".hidden.jpg"},
        {".a.b.c.9-99.tmp", 9, "a.b.c"},
        {"a.jpg.1234-0.tmp", 0, ""},   // not hidden
        {".a.jpg.1234-0.tmpx", 0, ""}, // another ending
        {".a.jpg.1234.tmp", 0, ""},    // no attempt number
        {".a.jpg.-0.tmp", 0, ""},      // no pid
        {".a.jpg.12-.tmp", 0, ""},     // no attempt digits
        {".a.jpg.1x-0.tmp", 0, ""},    // not a number
        {".a.jpg.1-2-3.tmp", 0, ""},   // two dashes
        {"..1-0.tmp", 0, ""},          // no base
        {".tmp", 0, ""},
        {".a.jpg.0-0.tmp", 0, ""},           // pid 0 is nobody
        {".a.jpg.99999999999-0.tmp", 0, ""}, // beyond any pid
    };
    for (const auto& c : cases) {
        std::string_view base;
        EXPECT_EQ(TempFileOwner(c.name, &base), c.pid) << c.name;
        // For a refused name the content of base is left open.
        if (c.pid != 0) {
            EXPECT_EQ(base, c.base) << c.name;
        }
    }
}

// Of the seven entries only a.jpg's temporary file with the dead pid and an attempt number goes.
// Each of the others fails one condition: it belongs to this process or to a running one, its base
// is not in names, it has no attempt number, it is an ordinary file, or it is a folder.
TEST(RemoveStaleTempFiles, RemovesOnlyOursOfProcessesThatAreGone) {
    TempDir dir;
    const std::string dead = std::to_string(testing_support::DeadPid());
    const std::string self = std::to_string(getpid());
    const std::string alive = std::to_string(getppid());
    for (const std::string& name : std::vector<std::string>{
             ".a.jpg." + dead + "-0.tmp", ".a.jpg." + self + "-0.tmp", ".a.jpg." + alive + "-0.tmp",
             ".notes.txt." + dead + "-0.tmp", "a.jpg", ".a.jpg." + dead + ".tmp"})
        WriteFile(dir / name, std::string("x"));
    // The base b.jpg is in names and the pid is dead, so being a folder is all that keeps this
    // entry.
    fs::create_directory(dir / (".b.jpg." + dead + "-1.tmp"));

    const std::vector<std::string> names{"a.jpg", "b.jpg"};
    RemoveStaleTempFiles(TFolder(dir.Path(), false), &names);
    EXPECT_EQ(testing_support::FileNames(dir.Path()),
              (std::set<std::string>{".a.jpg." + self + "-0.tmp", ".a.jpg." + alive + "-0.tmp",
                                     ".notes.txt." + dead + "-0.tmp", "a.jpg",
                                     ".a.jpg." + dead + ".tmp", ".b.jpg." + dead + "-1.tmp"}));
}

TEST(TTempFile, LeavesNothingUnlessCommitted) {
    TempDir dir;
    const TFolder folder(dir.Path(), false);
    {
        // The file exists as soon as the object is made; with no Commit, the end of the scope
        // removes it.
        TTempFile temp(folder, "a.jpg");
        ASSERT_TRUE(temp);
        EXPECT_EQ(testing_support::FileNames(dir.Path()).size(), 1u);
    }
    EXPECT_TRUE(testing_support::FileNames(dir.Path()).empty());
    {
        TTempFile temp(folder, "a.jpg");
        // Contents are synced before the file takes its final name, so that the name does not come
        // to stand for unwritten data. After Commit the destructor must leave a.jpg alone.
        ASSERT_TRUE(temp.SyncAndClose());
        ASSERT_TRUE(temp.Commit("a.jpg"));
    }
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{"a.jpg"});
    const TFolder missingFolder(dir / "no/such", false);
    EXPECT_FALSE(missingFolder);
    // A folder that cannot be opened is reported by a false object and errno, not by an exception.
    // errno is checked before the next object is made, since further system calls may change it.
    EXPECT_EQ(errno, ENOENT);
    TTempFile missing(missingFolder, "a.jpg");
    EXPECT_FALSE(missing);
}

// A link to a folder counts as a folder. A dangling link fails with 183 just as a file does,
// because the name is taken although nothing is behind it. Parents are not made, so
// "missing/below" fails with code 2.
TEST(EnsureDir, TakesAFolderThatIsThereAndRefusesAnythingElse) {
    TempDir dir;
    fs::create_directory(dir / "there");
    fs::create_directory_symlink("there", dir / "link");
    WriteFile(dir / "file", "x");
    fs::create_symlink("nowhere", dir / "dangling");
    for (const char* name : {"new", "there", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(EnsureDir(dir / name));
        EXPECT_TRUE(DirectoryExists(dir / name));
    }
    for (const char* name : {"file", "dangling"})
        EXPECT_THROW_MSG(EnsureDir(dir / name), EInOutError, "I/O error 183");
    EXPECT_THROW_MSG(EnsureDir(dir / "missing/below"), EInOutError, "File not found");
}

// Workers started at one moment (a job runner's array) make the same mirrored folders; each
// one's mkdir may find the folder that another made a moment before.
TEST(EnsureDir, WorkersMakingTheSameFoldersAtOnceAllSucceed) {
    TempDir dir;
    constexpr int kWorkers = 4;
    for (int round = 0; round < 200; ++round) {
        const std::string folder = dir / std::to_string(round);
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < kWorkers; ++i)
            workers.emplace_back([&] {
                // Each worker spins until all four have arrived, which brings their mkdir calls as
                // close together as possible. Every round uses a new folder, so the race is run
                // 200 times.
                ready.fetch_add(1);
                while (ready.load() < kWorkers) {
                }
                try {
                    EnsureDir(folder);
                    EnsureDir(folder + "/a");
                } catch (const EInOutError&) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted here and judged after the join.
                    failures.fetch_add(1);
                }
            });
        // Joining comes before the assertion: ASSERT_EQ returns on failure, and destroying a
        // thread that is not joined ends the program.
        for (std::thread& worker : workers)
            worker.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
    }
}

} // namespace
