// The one file replacement: where the folder takes no new file, the earlier file is written in
// place, and a disk without room for the new content refuses it before a byte of the earlier
// one changes.

#include "platform/ReplaceFile.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A small file system of its own, filled up to its last block by a filler file.
class FullDisk {
public:
    explicit FullDisk(const std::string& where) : m_where(where) {
        fs::create_directory(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~FullDisk() {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    void Fill() const {
        const int fd = ::open((m_where + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<uint8_t> block(4096, 0xAA);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::string m_where;
    bool m_mounted = false;
};

} // namespace

TEST(ReplaceFile, ReplacesWholeAndLeavesNothingBeside) {
    TempDir dir;
    WriteFile(dir / "a.jpg", Pattern(1000, 1));
    ::chmod((dir / "a.jpg").c_str(), 0640);
    const std::vector<uint8_t> bytes = Pattern(300, 9);
    ASSERT_TRUE(ReplaceFile(dir / "a.jpg", bytes));
    EXPECT_EQ(ReadFile(dir / "a.jpg"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FileNames(dir.Path()), (std::set<std::string>{"a.jpg"}));
}

TEST(ReplaceFile, ReadOnlyFolderIsWrittenInPlaceOrRefusedAtTheName) {
    TempDir dir;
    fs::create_directory(dir / "locked");
    WriteFile(dir / "locked/a.jpg", Pattern(5000, 1));
    ::chmod((dir / "locked").c_str(), 0555);
    const TReplaceOptions byMode{.honourReadOnlyMode = true};
    // Longer and shorter than the earlier content: cut to the new length either way.
    for (const std::size_t size : {std::size_t{9000}, std::size_t{100}}) {
        const std::vector<uint8_t> bytes = Pattern(size, 3);
        ASSERT_TRUE(ReplaceFile(dir / "locked/a.jpg", bytes, byMode));
        EXPECT_EQ(ReadFile(dir / "locked/a.jpg"), bytes);
    }
    const TReplaceResult refused = ReplaceFile(dir / "locked/b.jpg", Pattern(10, 0), byMode);
    EXPECT_EQ(refused.failure, TReplaceFailure::Name);
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_EQ(FileNames(dir / "locked"), (std::set<std::string>{"a.jpg"}));
    ::chmod((dir / "locked").c_str(), 0755);
}

// Both the in-place write and the rename need room; a full disk leaves the earlier file as it
// was, byte for byte, and nothing beside it. Needs root for a file system of its own.
TEST(ReplaceFile, FullDiskLeavesTheEarlierFileUntouched) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    TempDir dir;
    const FullDisk disk(dir / "disk");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string folder = dir / "disk/results";
    fs::create_directory(folder);
    const std::vector<uint8_t> earlier = Pattern(20000, 5);
    WriteFile(folder + "/a.jpg", earlier);
    disk.Fill();
    const std::vector<uint8_t> larger = Pattern(60000, 7);

    const TReplaceResult renamed = ReplaceFile(folder + "/a.jpg", larger);
    EXPECT_EQ(renamed.failure, TReplaceFailure::Write);
    EXPECT_EQ(renamed.error, ENOSPC);
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), earlier);
    EXPECT_EQ(FileNames(folder), (std::set<std::string>{"a.jpg"}));

    ::chmod(folder.c_str(), 0555);
    const TReplaceResult inPlace =
        ReplaceFile(folder + "/a.jpg", larger, {.honourReadOnlyMode = true});
    EXPECT_EQ(inPlace.failure, TReplaceFailure::Write);
    EXPECT_EQ(inPlace.error, ENOSPC);
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), earlier);
    // Content that fits the blocks the file has needs no room.
    const std::vector<uint8_t> smaller = Pattern(15000, 8);
    EXPECT_TRUE(ReplaceFile(folder + "/a.jpg", smaller, {.honourReadOnlyMode = true}));
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), smaller);
    ::chmod(folder.c_str(), 0755);
}

// Written in place, a file with other names would change under them too: an earlier result
// that is a hard link to a source picture is refused at the name, and the source stays.
TEST(ReplaceFile, InPlaceWriteRefusesAFileWithOtherNames) {
    TempDir dir;
    const std::vector<uint8_t> source = Pattern(4000, 2);
    WriteFile(dir / "source.jpg", source);
    fs::create_directory(dir / "results");
    fs::create_hard_link(dir / "source.jpg", dir / "results/a.jpg");
    ::chmod((dir / "results").c_str(), 0555);
    const TReplaceResult refused =
        ReplaceFile(dir / "results/a.jpg", Pattern(100, 4), {.honourReadOnlyMode = true});
    ::chmod((dir / "results").c_str(), 0755);
    EXPECT_EQ(refused.failure, TReplaceFailure::Name);
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_EQ(ReadFile(dir / "source.jpg"), source);
}

// A folder that may be written and entered but not listed (mode 0300) still takes its files.
// Root reads every folder, so as root the replacement runs in a child as another user.
TEST(ReplaceFile, FolderThatCannotBeListedStillTakesTheFile) {
    const bool root = ::geteuid() == 0;
    char base[] = "/tmp/obralec-unlisted-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    const std::string folder = base;
    const std::vector<uint8_t> bytes = Pattern(500, 6);
    const auto replace = [&] {
        return static_cast<bool>(ReplaceFile(folder + "/a.jpg", bytes)) &&
               static_cast<bool>(ReplaceFile(folder + "/a.jpg", bytes));
    };
    constexpr uid_t kNobody = 65534;
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    bool replaced = false;
    if (root) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && replace() ? 0 : 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        replaced = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        replaced = replace();
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(ReadFile(folder + "/a.jpg"), bytes);
    fs::remove_all(folder);
}
