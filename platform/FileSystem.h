#pragma once
// Current directory and folder services, each failure as the EInOutError of the errno it met.
// Paths are UTF-8 byte strings; on this platform they use "/" and a root is "/".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// The process's current directory as the system reports it (absolute, no trailing "/" except
// at the root).
std::string GetCurrentDir();
// The current folder as the user's shell spells it (pwd -L): $PWD where it is an absolute path
// without "." or ".." that names the current folder (the same device and inode), else the
// physical one (GetCurrentDir).
std::string CurrentDirAsSpelled();

// Makes path the current directory; EInOutError when it cannot be entered.
void SetCurrentDir(const std::string& path);

bool DirectoryExists(const std::string& path);

// The real path of a folder: absolute, every link resolved, as the current directory reads once
// the folder is entered. EInOutError where it cannot be resolved.
std::string RealPath(const std::string& path);

// Makes sure path is a folder, creating it when missing; EInOutError on failure (a file or a
// dangling link of that name in the way gives code 183). A folder that another process makes at
// the same moment (workers of one job mirroring the same tree) is no failure.
void EnsureDir(const std::string& path);

// path made absolute against the current directory, without resolving links ("a" -> "/cwd/a").
std::string ExpandFileName(const std::string& path);

// path with a "/" at its end, for a name to follow ("/a" -> "/a/", "/" stays "/").
std::string IncludeTrailingPathDelimiter(const std::string& path);

// The folder part of path ("." for a bare name, "/" for a name in the root) and the last
// component; JoinPath puts a name into a folder.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

// path made absolute against the current directory, with repeated slashes, "." components and a
// trailing slash taken out; ".." stays, as it means the folder above a link's target.
std::string CleanPath(const std::string& path);

// Compares two file names as the platform does (this platform: exactly, letter case counts).
bool SameFileName(const std::string& a, const std::string& b);

// Whether two paths name one file or folder (one device and inode), however they are spelled;
// b's last link is followed only when asked. False when either cannot be looked up.
bool SameFileObject(const std::string& a, const std::string& b, bool followLinkAtB = true);

// An open file descriptor that closes itself.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close() noexcept;
    // Gives the descriptor up, unclosed.
    [[nodiscard]] int Release() noexcept { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A folder opened for listing as entering it would check it, the current directory unchanged:
// EInOutError with what changing into it would fail with (missing, no folder, not searchable).
// The folder may still refuse its listing (no read permission), which the listing then meets.
FileDescriptor OpenFolderToList(const std::string& path);

// Writes all size bytes, resuming after interruptions; false on an error (errno set) or on a
// write that makes no progress.
bool WriteAll(int fd, const void* data, std::size_t size);

// How many files the process may have open at once (its soft limit of descriptors); a large
// number where it has none.
std::size_t OpenFilesAllowed();
