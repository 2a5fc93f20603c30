/*
 * Wraps the system's calls on folders, paths and descriptors. The calls that enter, create, open
 * or resolve a folder raise EInOutError from errno, while the yes-or-no queries and WriteAll
 * answer false. The functions that split and join paths work on the text alone; ExpandFileName,
 * and CleanPath through it, read the current directory when the path is relative. FileDescriptor
 * owns one descriptor, with a negative value for none, and passes it on by move.
 */
#include "platform/FileSystem.h"

#include "platform/OsError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

std::string GetCurrentDir() {
    std::string buffer(4096, '\0');
    // ERANGE means the path did not fit, so the buffer doubles (4096, then 8192) and the call is
    // repeated; another error is raised.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            RaiseInOutError(errno);
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::string CurrentDirAsSpelled() {
    const char* pwd = std::getenv("PWD");
    struct stat spelled {
    }, current{};
    // PWD is a mere variable and may be stale, so it counts only if it leads to the same device
    // and inode as ".".
    if (!pwd || pwd[0] != '/' || ::stat(pwd, &spelled) != 0 || ::stat(".", &current) != 0 ||
        spelled.st_dev != current.st_dev || spelled.st_ino != current.st_ino)
        return GetCurrentDir();
    const std::string_view path(pwd);
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (part == "." || part == "..")
            return GetCurrentDir();
        at = end + 1;
    }
    // "/a/" becomes "/a"; the size test keeps the root "/" from becoming empty.
    return path.size() > 1 && path.back() == '/' ? std::string(path.substr(0, path.size() - 1))
                                                 : std::string(path);
}

void SetCurrentDir(const std::string& path) {
    if (path.empty() || chdir(path.c_str()) != 0)
        RaiseInOutError(path.empty() ? ENOENT : errno);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        RaiseInOutError(errno);
    std::string result = real;
    std::free(real);
    return result;
}

FileDescriptor OpenFolderToList(const std::string& path) {
    if (path.empty())
        RaiseInOutError(ENOENT);
    // O_PATH needs no read permission on the folder, so one that may be entered but not listed
    // still opens here.
    FileDescriptor folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        RaiseInOutError(errno);
    // Entering a folder takes the right to search it, which opening it for its path does not.
    if (::faccessat(folder.Get(), "", X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0 &&
        (errno != EINVAL || ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0))
        RaiseInOutError(errno);
    return folder;
}

void EnsureDir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0)
        return;
    // Saved at once, because the stat in DirectoryExists may overwrite errno.
    const int error = errno;
    // Some file systems answer EACCES rather than EEXIST for a folder that is there already.
    if (DirectoryExists(path))
        return;
    RaiseInOutError(error);
}

std::string ExpandFileName(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    std::string base = GetCurrentDir();
    // Of the paths getcwd gives, the root alone ends in "/"; without the test "a" there would
    // become "//a".
    if (base.back() != '/')
        base += '/';
    return base + path;
}

std::string CleanPath(const std::string& path) {
    const std::string absolute = ExpandFileName(path);
    std::string clean;
    std::size_t at = 0;
    // "/a//./b/" yields the parts "", "a", "", "." and "b", of which "a" and "b" are kept: "/a/b".
    // The root has no parts left and is answered as "/".
    while (at < absolute.size()) {
        const std::size_t end = std::min(absolute.find('/', at), absolute.size());
        const std::string_view part(absolute.data() + at, end - at);
        if (!part.empty() && part != ".")
            clean.append("/").append(part);
        at = end + 1;
    }
    return clean.empty() ? "/" : clean;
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
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool FileDescriptor::Close() noexcept {
    if (m_fd < 0)
        return true;
    // m_fd becomes -1 even if close fails, so the destructor cannot close the same number again
    // after the system has reused it.
    return ::close(std::exchange(m_fd, -1)) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. When
        // the result is false, part of the data may already be written.
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO; // no progress and no reason given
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

// A trailing slash counts as a separator: "a/b/" gives "a/b" here and an empty BaseName.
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

std::size_t OpenFilesAllowed() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}
