// The codec's file side: what LoadJpeg refuses to read and how SaveJpeg creates, replaces and
// reports its output file.

#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Root passes every permission check; the permission cases drop that privilege while they run
// (from the effective set only, so it can be taken back).
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            throw std::runtime_error("capget failed");
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (syscall(SYS_capset, &m_header, reduced) != 0)
            throw std::runtime_error("capset failed");
    }
    ~WithoutPermissionOverride() { syscall(SYS_capset, &m_header, m_saved); }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

// Fault injection by the system itself: a write that would take a file past the limit writes
// what fits and then fails with EFBIG (the signal that would end the process is ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

std::string OpenError(const std::string& path, int errnum) {
    return "Cannot open file \"" + path + "\". " + OsErrorMessage(errnum);
}

std::string CreateError(const std::string& path, int errnum) {
    return "Cannot create file \"" + path + "\". " + OsErrorMessage(errnum);
}

// ---- LoadJpeg ----

TEST(LoadJpegFile, MissingFileNamesItsFullPath) {
    TempDir dir;
    SetCurrentDir(dir.Path());
    EXPECT_THROW_MSG(LoadJpeg("missing.jpg"), EFOpenError, OpenError(dir / "missing.jpg", ENOENT));
}

// None of these may hang the batch: a FIFO without a writer, a device without end.
TEST(LoadJpegFile, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    SetCurrentDir(dir.Path());
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink("/dev/zero", dir / "zero.jpg");
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    const struct {
        const char* name;
        int errnum;
    } cases[] = {{"folder.jpg", EISDIR}, {"zero.jpg", ENOTSUP}, {"fifo.jpg", ENOTSUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW_MSG(LoadJpeg(c.name), EFOpenError, OpenError(dir / c.name, c.errnum));
    }
}

TEST(LoadJpegFile, UnreadableFileIsAnOpenError) {
    TempDir dir;
    WriteFile(dir / "locked.jpg", std::string("\xFF\xD8"));
    fs::permissions(dir / "locked.jpg", fs::perms::none);
    WithoutPermissionOverride asUser;
    EXPECT_THROW_MSG(LoadJpeg(dir / "locked.jpg"), EFOpenError,
                     OpenError(dir / "locked.jpg", EACCES));
}

// Kernel attribute files claim a length of a page and deliver a few bytes; the list of online
// processors is there wherever sysfs is.
TEST(LoadJpegFile, FewerBytesThanTheLengthIsAReadError) {
    for (const char* path :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat info {};
        if (stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 4096 &&
            access(path, R_OK) == 0) {
            EXPECT_THROW_MSG(LoadJpeg(path), EReadError, "Stream read error");
            return;
        }
    }
    GTEST_SKIP() << "no sysfs file that is shorter than its length";
}

// ---- SaveJpeg ----

TEST(SaveJpegFile, ReplacesAnExistingFileWithTheEncodedBytes) {
    TempDir dir;
    WriteFile(dir / "out.jpg", std::vector<uint8_t>(100000, 0xAA));
    const TBitmap raster = Pattern(30, 20);
    for (const bool progressive : {false, true}) {
        SaveJpeg(raster, 80, progressive, dir / "out.jpg");
        EXPECT_EQ(ReadFile(dir / "out.jpg"), EncodeJpeg(raster, 80, progressive));
    }
}

TEST(SaveJpegFile, RasterWithAZeroSideGivesAnEmptyFile) {
    TempDir dir;
    for (const auto& [w, h] : {std::pair{100, 0}, std::pair{0, 100}, std::pair{0, 0}}) {
        WriteFile(dir / "out.jpg", std::string("old content"));
        SaveJpeg(TBitmap::Uninitialized(w, h), 90, false, dir / "out.jpg");
        EXPECT_TRUE(ReadFile(dir / "out.jpg").empty()) << w << " x " << h;
    }
}

TEST(SaveJpegFile, FileThatCannotBeCreatedNamesItsFullPath) {
    TempDir dir;
    SetCurrentDir(dir.Path());
    WriteFile(dir / "readonly.jpg", std::string("keep"));
    fs::permissions(dir / "readonly.jpg",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const TBitmap raster = Pattern(8, 8);
    {
        WithoutPermissionOverride asUser;
        EXPECT_THROW_MSG(SaveJpeg(raster, 90, false, "readonly.jpg"), EFCreateError,
                         CreateError(dir / "readonly.jpg", EACCES));
    }
    EXPECT_EQ(ReadFile(dir / "readonly.jpg"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_THROW_MSG(SaveJpeg(raster, 90, false, "vysledek_obralec/a.jpg"), EFCreateError,
                     CreateError(dir / "vysledek_obralec/a.jpg", ENOENT));
}

// A link planted at the output name must not send the picture elsewhere, dangling or not.
TEST(SaveJpegFile, RefusesToWriteThroughASymbolicLink) {
    TempDir dir;
    SetCurrentDir(dir.Path());
    WriteFile(dir / "target.jpg", std::string("keep"));
    fs::create_symlink(dir / "target.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "nowhere.jpg", dir / "dangling.jpg");
    for (const char* name : {"link.jpg", "dangling.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_MSG(SaveJpeg(Pattern(8, 8), 90, false, name), EFCreateError,
                         CreateError(dir / name, ELOOP));
    }
    EXPECT_EQ(ReadFile(dir / "target.jpg"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(FileExists(dir / "nowhere.jpg"));
}

TEST(SaveJpegFile, FifoAtTheNameFailsAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    EXPECT_THROW_MSG(SaveJpeg(Pattern(8, 8), 90, false, dir / "fifo.jpg"), EFCreateError,
                     CreateError(dir / "fifo.jpg", ENXIO));
}

// A write that fails at once, part-way, or at the end of a block is reported; the name keeps what
// it had (nothing, or the earlier result byte for byte) and no temporary file is left beside it.
TEST(SaveJpegFile, FailedWriteKeepsTheEarlierResultAndLeavesNothingBeside) {
    TempDir dir;
    const TBitmap raster = Pattern(200, 150);
    const std::size_t size = EncodeJpeg(raster, 95, false).size();
    ASSERT_GT(size, 8192u);
    const std::vector<uint8_t> earlier = EncodeJpeg(Pattern(20, 10), 50, false);
    for (const bool hadResult : {false, true}) {
        if (hadResult)
            WriteFile(dir / "out.jpg", earlier);
        for (const rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(4096), rlim_t(size - 1)}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << (hadResult ? ", earlier" : ""));
            {
                FileSizeLimit fault(limit);
                EXPECT_THROW_MSG(SaveJpeg(raster, 95, false, dir / "out.jpg"), EFilerError,
                                 "Stream write error");
            }
            if (hadResult) {
                EXPECT_EQ(ReadFile(dir / "out.jpg"), earlier);
            }
            EXPECT_EQ(testing_support::FileNames(dir.Path()),
                      hadResult ? std::set<std::string>{"out.jpg"} : std::set<std::string>{});
        }
    }
    FileSizeLimit roomEnough(size);
    SaveJpeg(raster, 95, false, dir / "out.jpg");
    EXPECT_EQ(fs::file_size(dir / "out.jpg"), size);
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{"out.jpg"});
}

// A folder at the name is refused as opening it would refuse it; a rename that fails is the
// result that could not be created, and leaves the earlier one and nothing beside it.
TEST(SaveJpegFile, FolderAtTheNameAndAFailedRename) {
    TempDir dir;
    fs::create_directory(dir / "folder.jpg");
    EXPECT_THROW_MSG(SaveJpeg(Pattern(8, 8), 90, false, dir / "folder.jpg"), EFCreateError,
                     CreateError(dir / "folder.jpg", EISDIR));

    WriteFile(dir / "out.jpg", std::string("earlier"));
    {
        ScopedWriteFault fault(FailAt(write_faults::WriteStage::BeforeRename, EIO));
        EXPECT_THROW_MSG(SaveJpeg(Pattern(8, 8), 90, false, dir / "out.jpg"), EFCreateError,
                         CreateError(dir / "out.jpg", EIO));
    }
    EXPECT_EQ(ReadFile(dir / "out.jpg"), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_EQ(testing_support::FileNames(dir.Path()),
              (std::set<std::string>{"folder.jpg", "out.jpg"}));
}

// A folder that takes no new file: a writable earlier result is written in place (the one way
// left), a new one cannot be made.
TEST(SaveJpegFile, ReadOnlyFolderReplacesAWritableResultInPlace) {
    TempDir dir;
    fs::create_directory(dir / "locked");
    WriteFile(dir / "locked/a.jpg", std::string("earlier"));
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    const TBitmap raster = Pattern(30, 20);
    WithoutPermissionOverride asUser;
    SaveJpeg(raster, 80, false, dir / "locked/a.jpg");
    EXPECT_EQ(ReadFile(dir / "locked/a.jpg"), EncodeJpeg(raster, 80, false));
    EXPECT_THROW_MSG(SaveJpeg(raster, 80, false, dir / "locked/b.jpg"), EFCreateError,
                     CreateError(dir / "locked/b.jpg", EACCES));
    EXPECT_EQ(testing_support::FileNames(dir / "locked"), std::set<std::string>{"a.jpg"});
}

// A name near the system's limit still gets its temporary file.
TEST(SaveJpegFile, LongestNameIsWrittenToo) {
    TempDir dir;
    const std::string name = std::string(251, 'x') + ".jpg";
    SaveJpeg(Pattern(8, 8), 90, false, dir / name);
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{name});
}

// libjpeg refuses sides above 65500: nothing is written, the earlier file stays.
TEST(SaveJpegFile, EncodingErrorKeepsTheEarlierFile) {
    TempDir dir;
    WriteFile(dir / "wide.jpg", std::string("old content"));
    EXPECT_THROW_MSG(SaveJpeg(Pattern(70000, 1), 90, false, dir / "wide.jpg"), EJPEG,
                     "JPEG error #41");
    EXPECT_EQ(ReadFile(dir / "wide.jpg"),
              std::vector<uint8_t>({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_EQ(testing_support::FileNames(dir.Path()), std::set<std::string>{"wide.jpg"});
}

// A result replaced keeps the earlier one's permissions; a new one has the umask's.
TEST(SaveJpegFile, ReplacedResultKeepsItsMode) {
    TempDir dir;
    WriteFile(dir / "out.jpg", std::string("old"));
    ASSERT_EQ(::chmod((dir / "out.jpg").c_str(), 0640), 0);
    SaveJpeg(Pattern(8, 8), 90, false, dir / "out.jpg");
    EXPECT_EQ(fs::status(dir / "out.jpg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Root replacing another user's result leaves it that user's, as the settings writer does.
TEST(SaveJpegFile, ResultReplacedByRootKeepsItsOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to replace another user's file";
    TempDir dir;
    WriteFile(dir / "out.jpg", std::string("old"));
    ASSERT_EQ(::chown((dir / "out.jpg").c_str(), 65534, 65534), 0);
    SaveJpeg(Pattern(8, 8), 90, false, dir / "out.jpg");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::size_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) * 1024;
    throw std::runtime_error("no VmSize");
}

// The output buffer grows inside a libjpeg callback; running out of memory there must come out
// as the stream error, not as an exception thrown through libjpeg.
TEST(EncodeJpeg, OutputThatCannotGrowIsAStreamError) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit starves the sanitizer's shadow memory";
    std::mt19937 rng(7);
    TBitmap noise = TBitmap::Uninitialized(3000, 2000);
    for (int32_t y = 0; y < noise.Height(); ++y)
        for (std::size_t i = 0; i < noise.Stride(); ++i)
            noise.ScanLine(y)[i] = uint8_t(rng());
    const int outcome = RunInChild([&] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = AddressSpaceInUse() + (6u << 20); // room for libjpeg, not for the output
        setrlimit(RLIMIT_AS, &limit);
        try {
            EncodeJpeg(noise, 100, false);
            _exit(1);
        } catch (const EStreamError& e) {
            _exit(std::string(e.what()) == "Out of memory while expanding memory stream" ? 0 : 2);
        } catch (const EJPEG&) {
            _exit(3);
        }
    });
    EXPECT_EQ(outcome, 0) << "1: encoded anyway, 2: wrong message, 3: EJPEG, 126: other exception";
}

} // namespace
