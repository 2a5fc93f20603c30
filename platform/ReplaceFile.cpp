#include "platform/ReplaceFile.h"

#include "platform/Errors.h"
#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Whether a folder must be taken as read-only before the system is asked (see
// TReplaceOptions::honourReadOnlyMode).
bool ReadOnlyByMode(const TFolder& folder) {
    struct stat st {};
    return ::fstat(folder.Fd(), &st) == 0 && (st.st_mode & 0222) == 0;
}

TReplaceResult Failed(TReplaceFailure failure) {
    return {failure, errno};
}

// The file's modification time set to modified, its access time left as it is.
bool SetModified(int fd, const struct timespec& modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    return ::futimens(fd, times) == 0;
}

// Writes the folder's file name in place (see ReplaceFile); refused failing with refused.
TReplaceResult ReplaceInPlace(const TFolder& folder, const std::string& name,
                              std::span<const uint8_t> bytes, int refused,
                              const struct timespec* modified) {
    FileDescriptor file(
        ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return Failed(TReplaceFailure::Name);
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        return Failed(TReplaceFailure::Name);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = refused;
        return Failed(TReplaceFailure::Name);
    }
    if (!WriteInPlace(file.Get(), bytes) || (modified && !SetModified(file.Get(), *modified)) ||
        !file.Close())
        return Failed(TReplaceFailure::Write);
    return {};
}

} // namespace

namespace {

// A folder opened at dir (AT_FDCWD or an open folder) by name.
FileDescriptor OpenFolderAt(int dir, const std::string& name, bool followLink) {
    const int flags = O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    FileDescriptor fd(::openat(dir, name.c_str(), O_RDONLY | flags));
#ifdef O_PATH
    // A folder that may be written and entered but not listed (mode 0300) is used by name
    // alone: creating, renaming and looking up through the descriptor need no read right.
    if (!fd && errno == EACCES)
        fd = FileDescriptor(::openat(dir, name.c_str(), O_PATH | flags));
#endif
    return fd;
}

} // namespace

TFolder::TFolder(const std::string& path, bool followLink)
    : m_fd(OpenFolderAt(AT_FDCWD, path, followLink)), m_path(path) {}

TFolder::TFolder(const TFolder& parent, const std::string& name, bool followLink)
    : m_fd(parent ? OpenFolderAt(parent.Fd(), name, followLink) : FileDescriptor()),
      m_path(JoinPath(parent.Path(), name)) {}

TFolder TFolder::Duplicate() const {
    TFolder copy;
    copy.m_fd = FileDescriptor(m_fd ? ::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0) : -1);
    copy.m_path = m_path;
    return copy;
}

TStagedReplace StageReplace(const TFolder& folder, const std::string& name,
                            std::span<const uint8_t> bytes, const TReplaceOptions& options) {
    TStagedReplace staged;
    struct stat earlier {};
    const bool replacing =
        ::fstatat(folder.Fd(), name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(earlier.st_mode);

    int refused = 0;
    if (options.honourReadOnlyMode && ReadOnlyByMode(folder)) {
        refused = EACCES;
    } else {
        staged.temp = std::make_unique<TTempFile>(folder, name);
        if (!*staged.temp)
            refused = errno;
    }
    if (refused != 0) {
        staged.temp.reset();
        // A folder that takes no new file but holds a writable earlier file: that file is
        // written in place, the one way left.
        if (!replacing || (refused != EACCES && refused != EPERM)) {
            errno = refused;
            staged.result = Failed(TReplaceFailure::Name);
        } else {
            staged.inPlace = refused;
        }
        return staged;
    }

    TTempFile& temp = *staged.temp;
    if (!write_faults::PassStage(write_faults::WriteStage::WritingTemp) ||
        !WriteAll(temp.Get(), bytes.data(), bytes.size())) {
        staged.result = Failed(TReplaceFailure::Write);
        staged.temp.reset();
        return staged;
    }
    if (replacing) {
        // The owner can only be given away by root; the group perhaps by its member, and
        // where neither may be kept the result is the writer's.
        if (options.keepOwner && ::fchown(temp.Get(), earlier.st_uid, earlier.st_gid) != 0 &&
            ::fchown(temp.Get(), static_cast<uid_t>(-1), earlier.st_gid) != 0) {
        }
        (void)::fchmod(temp.Get(), earlier.st_mode & 07777);
    }
    if (options.modified && !SetModified(temp.Get(), *options.modified)) {
        staged.result = Failed(TReplaceFailure::Write);
        staged.temp.reset();
    }
    return staged;
}

TReplaceResult ReplaceFile(const TFolder& folder, const std::string& name,
                           std::span<const uint8_t> bytes, const TReplaceOptions& options) {
    TStagedReplace staged = StageReplace(folder, name, bytes, options);
    if (staged.inPlace)
        return ReplaceInPlace(folder, name, bytes, staged.inPlace, options.modified);
    if (!staged.temp)
        return staged.result;
    // Synced before the rename, so that after a crash the name holds the earlier content or
    // this one whole, never a file whose blocks were not written yet.
    if (!staged.temp->SyncAndClose())
        return Failed(TReplaceFailure::Write);
    if (!staged.temp->Commit(name))
        return Failed(TReplaceFailure::Name);
    // The rename on the disk too; the file is in place whatever this says.
    (void)SyncFolder(folder);
    return {};
}

namespace {

// done for every file, all of them even after a failure; false with the first failure's errno.
bool ForEachFile(const std::vector<TTempFile*>& files, bool (TTempFile::*done)()) {
    int error = 0;
    for (TTempFile* file : files)
        if (!(file->*done)() && error == 0)
            error = errno != 0 ? errno : EIO;
    errno = error;
    return error == 0;
}

} // namespace

bool SyncBatch(const std::vector<TTempFile*>& files, const std::vector<const TFolder*>& folders) {
    if (!write_faults::PassStage(write_faults::WriteStage::SyncBatch))
        return false;
#ifdef __linux__
    // Up to this many files, syncing each is cheaper than a file system's sync, which also
    // waits for what other programs have written there.
    constexpr std::size_t kFewFiles = 4;
    if (files.size() > kFewFiles) {
        std::vector<dev_t> synced;
        for (const TFolder* folder : folders) {
            struct stat st {};
            if (::fstat(folder->Fd(), &st) != 0)
                return false;
            if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end())
                continue;
            if (::syncfs(folder->Fd()) != 0)
                return false;
            synced.push_back(st.st_dev);
        }
        return ForEachFile(files, &TTempFile::Close);
    }
#endif
    (void)folders;
    return ForEachFile(files, &TTempFile::SyncAndClose);
}

bool SyncFolder(const TFolder& folder) {
    const FileDescriptor synced(::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return !synced || ::fsync(synced.Get()) == 0;
}

TReplaceResult ReplaceFile(const std::string& path, std::span<const uint8_t> bytes,
                           const TReplaceOptions& options) {
    const TFolder folder(DirName(path), true);
    if (!folder)
        return Failed(TReplaceFailure::Name);
    return ReplaceFile(folder, BaseName(path), bytes, options);
}

namespace {

// The result's name may take a file as opening it for writing would: nothing there, or a file
// that open would write. O_NOFOLLOW: a planted link cannot send the result elsewhere;
// O_NONBLOCK: a FIFO fails at once instead of waiting for a reader. An earlier result stays
// until its successor is whole.
void CheckResultName(const TFolder& folder, const std::string& name) {
    int error = folder ? 0 : errno;
    if (error == 0) {
        const FileDescriptor probe(
            ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!probe && errno != ENOENT)
            error = errno;
    }
    if (error != 0)
        throw EFCreateError(folder.PathOf(name), OsErrorMessage(error));
}

// A result that root replaces for another user stays that user's.
TReplaceOptions ResultOptions(const struct timespec* modified) {
    return {.keepOwner = true, .modified = modified};
}

} // namespace

void RaiseReplaceFailure(const std::string& path, const TReplaceResult& result) {
    if (result.failure == TReplaceFailure::Name)
        throw EFCreateError(path, OsErrorMessage(result.error));
    throw EWriteError(result.error);
}

void SaveFile(const TFolder& folder, const std::string& name,
              const std::function<std::span<const uint8_t>()>& content,
              const struct timespec* modified) {
    CheckResultName(folder, name);
    const TReplaceResult written = ReplaceFile(folder, name, content(), ResultOptions(modified));
    if (!written)
        RaiseReplaceFailure(folder.PathOf(name), written);
}

std::unique_ptr<TTempFile> StageSave(const TFolder& folder, const std::string& name,
                                     const std::function<std::span<const uint8_t>()>& content,
                                     const struct timespec* modified) {
    CheckResultName(folder, name);
    TStagedReplace staged = StageReplace(folder, name, content(), ResultOptions(modified));
    if (!staged.inPlace && !staged.temp)
        RaiseReplaceFailure(folder.PathOf(name), staged.result);
    return std::move(staged.temp);
}

bool WriteInPlace(int fd, std::span<const uint8_t> bytes) {
    const auto size = static_cast<off_t>(bytes.size());
#ifdef __linux__
    // Blocks for the whole new content, beyond the end too, before a byte is changed: what
    // the disk has no room for is refused here. A file system that reserves nothing in advance
    // (EOPNOTSUPP), or one that shares blocks between files (copy on write, where overwriting
    // needs new blocks), is written without that guarantee.
    if (size > 0) {
        int reserved = 0;
        do
            reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
        while (reserved != 0 && errno == EINTR);
        if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return false;
    }
#endif
    if (!write_faults::PassStage(write_faults::WriteStage::WritingTemp) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    if (!WriteAll(fd, bytes.data(), bytes.size()) || ::ftruncate(fd, size) != 0 ||
        ::fsync(fd) != 0) {
        const int error = errno;
        // Emptied where it can be; the write's own error is the one reported.
        if (::ftruncate(fd, 0) != 0) {
        }
        errno = error;
        return false;
    }
    return true;
}

namespace {

// The TTempFile objects of the process whose files exist and are not committed.
struct TLiveTempFiles {
    std::mutex mutex;
    std::set<std::pair<int, std::string>> files; // folder and name
};

TLiveTempFiles& LiveTempFiles() {
    static TLiveTempFiles live;
    return live;
}

void Track(int folder, const std::string& name, bool live) {
    TLiveTempFiles& files = LiveTempFiles();
    const std::lock_guard lock(files.mutex);
    if (live)
        files.files.emplace(folder, name);
    else
        files.files.erase({folder, name});
}

} // namespace

void RemoveOwnTempFiles() {
    TLiveTempFiles& files = LiveTempFiles();
    const std::lock_guard lock(files.mutex);
    for (const auto& [folder, name] : files.files)
        (void)::unlinkat(folder, name.c_str(), 0);
    files.files.clear();
}

TTempFile::TTempFile(const TFolder& folder, const std::string& base) : m_folder(folder.Fd()) {
    // A name near the system's limit of 255 bytes leaves no room for the additions: its start
    // stands for it.
    const std::string stem = base.substr(0, kMaxTempBase);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_name =
            "." + stem + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        m_file = FileDescriptor(::openat(
            m_folder, m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (m_file || errno != EEXIST)
            break;
    }
    if (!m_file) {
        // Nothing of ours is at m_name: the destructor must not remove someone else's file.
        const int error = errno;
        m_committed = true;
        errno = error;
        return;
    }
    Track(m_folder, m_name, true);
}

TTempFile::~TTempFile() {
    // The caller's errno tells why the write failed; tidying up must not change it.
    const int error = errno;
    m_file.Close();
    if (!m_committed) {
        ::unlinkat(m_folder, m_name.c_str(), 0);
        Track(m_folder, m_name, false);
    }
    errno = error;
}

bool TTempFile::SyncAndClose() {
    const bool synced = ::fsync(m_file.Get()) == 0;
    const int error = errno;
    const bool closed = m_file.Close();
    if (!synced)
        errno = error;
    return synced && closed;
}

bool TTempFile::Close() {
    return m_file.Close();
}

bool TTempFile::Commit(const std::string& target) {
    if (!write_faults::PassStage(write_faults::WriteStage::BeforeRename) ||
        ::renameat(m_folder, m_name.c_str(), m_folder, target.c_str()) != 0)
        return false;
    m_committed = true;
    const int error = errno;
    Track(m_folder, m_name, false);
    errno = error;
    return true;
}

int TempFileOwner(std::string_view name, std::string_view* base) {
    // ".<base>.<pid>-<n>.tmp"
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix))
        return 0;
    const std::string_view stem = name.substr(1, name.size() - 1 - kSuffix.size());
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return 0;
    const std::string_view numbers = stem.substr(dot + 1);
    const auto dash = numbers.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == numbers.size() ||
        numbers.find_first_not_of("0123456789-") != std::string_view::npos ||
        numbers.find('-', dash + 1) != std::string_view::npos)
        return 0;
    int pid = 0;
    const auto [end, error] = std::from_chars(numbers.data(), numbers.data() + dash, pid);
    if (error != std::errc() || end != numbers.data() + dash || pid <= 0)
        return 0;
    if (base)
        *base = stem.substr(0, dot);
    return pid;
}

void RemoveStaleTempFiles(const TFolder& dir, const std::vector<std::string>* names) {
    RemoveStaleTempFiles(dir, [names](std::string_view base) {
        return !names || std::any_of(names->begin(), names->end(), [base](const std::string& name) {
            return TempBaseOf(base, name);
        });
    });
}

void RemoveStaleTempFiles(const TFolder& dir,
                          const std::function<bool(std::string_view base)>& ours) {
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    // The listing reads a descriptor of its own, which closedir closes.
    const int listed = dir ? ::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const std::unique_ptr<DIR, DirCloser> folder(listed >= 0 ? ::fdopendir(listed) : nullptr);
    if (!folder) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    while (const dirent* entry = readdir(folder.get())) {
        std::string_view base;
        const int pid = TempFileOwner(entry->d_name, &base);
        // A process that still exists (or one we may not signal) may still be writing it.
        if (pid == 0 || !ours(base) || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::fstatat(dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            (void)::unlinkat(dirfd(folder.get()), entry->d_name, 0);
    }
}

namespace write_faults {

namespace {

Hook& WriteHook() {
    static Hook hook;
    return hook;
}

} // namespace

void SetWriteHook(Hook hook) {
    WriteHook() = std::move(hook);
}

bool PassStage(WriteStage stage) {
    if (!WriteHook())
        return true;
    const int injected = WriteHook()(stage);
    if (injected == 0)
        return true;
    errno = injected;
    return false;
}

} // namespace write_faults
