#include "platform/FileSystem.h"

#include "platform/OsError.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

std::string GetCurrentDir() {
    std::string buffer(4096, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            RaiseInOutError(errno);
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

void SetCurrentDir(const std::string& path) {
    if (path.empty() || chdir(path.c_str()) != 0)
        RaiseInOutError(path.empty() ? ENOENT : errno);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0)
        RaiseInOutError(errno);
}

std::string ExpandFileName(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    std::string base = GetCurrentDir();
    if (base.back() != '/')
        base += '/';
    return base + path;
}

bool SameFileName(const std::string& a, const std::string& b) {
    // Names differing only in letter case are different files on this platform's file systems.
    return a == b;
}

bool SameFileObject(const std::string& a, const std::string& b, bool followLinkAtB) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 &&
           (followLinkAtB ? ::stat(b.c_str(), &sb) : ::lstat(b.c_str(), &sb)) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool FileDescriptor::Close() noexcept {
    if (m_fd < 0)
        return true;
    return ::close(std::exchange(m_fd, -1)) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

bool OverwriteInPlace(int fd, const void* data, std::size_t size) {
    return write_faults::PassStage(write_faults::WriteStage::WritingTemp) &&
           ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, data, size) &&
           ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
}

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

TTempFile::TTempFile(const std::string& dir, const std::string& base) {
    // A name near the system's limit of 255 bytes leaves no room for the additions: its start
    // stands for it.
    const std::string stem = base.substr(0, kMaxTempBase);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = JoinPath(dir, "." + stem + "." + std::to_string(::getpid()) + "-" +
                                   std::to_string(attempt) + ".tmp");
        m_file = FileDescriptor(
            ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (m_file || errno != EEXIST)
            break;
    }
    if (!m_file) {
        // Nothing of ours is at m_path: the destructor must not remove someone else's file.
        const int error = errno;
        m_committed = true;
        errno = error;
    }
}

TTempFile::~TTempFile() {
    // The caller's errno tells why the write failed; tidying up must not change it.
    const int error = errno;
    m_file.Close();
    if (!m_committed)
        ::unlink(m_path.c_str());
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

bool TTempFile::Commit(const std::string& target) {
    if (!write_faults::PassStage(write_faults::WriteStage::BeforeRename) ||
        ::rename(m_path.c_str(), target.c_str()) != 0)
        return false;
    m_committed = true;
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

void RemoveStaleTempFiles(const std::string& dir,
                          const std::function<bool(std::string_view base)>& ours) {
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    const std::unique_ptr<DIR, DirCloser> folder(opendir(dir.c_str()));
    if (!folder)
        return;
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
