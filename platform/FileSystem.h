#pragma once
// Current directory and folder services, each failure as the EInOutError of the errno it met.
// Paths are UTF-8 byte strings; on this platform they use "/" and a root is "/".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The process's current directory as the system reports it (absolute, no trailing "/" except
// at the root).
std::string GetCurrentDir();

// Makes path the current directory; EInOutError when it cannot be entered.
void SetCurrentDir(const std::string& path);

bool DirectoryExists(const std::string& path);

// Creates one folder; EInOutError on failure (a file of that name in the way gives code 183).
void CreateDir(const std::string& path);

// path made absolute against the current directory, without resolving links ("a" -> "/cwd/a").
std::string ExpandFileName(const std::string& path);

// path with a "/" at its end, for a name to follow ("/a" -> "/a/", "/" stays "/").
std::string IncludeTrailingPathDelimiter(const std::string& path);

// The folder part of path ("." for a bare name, "/" for a name in the root) and the last
// component; JoinPath puts a name into a folder.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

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

private:
    int m_fd;
};

// Writes all size bytes, resuming after interruptions; false on an error (errno set) or on a
// write that makes no progress.
bool WriteAll(int fd, const void* data, std::size_t size);

// Replaces the content of the open file fd with size bytes in place (written from the start,
// cut to their length, synced): where no file can be made beside it. Not atomic: a failure
// part-way leaves it mixed. False with errno set on a failure.
bool OverwriteInPlace(int fd, const void* data, std::size_t size);

// The longest base a temporary file's name keeps: "." + base + ".<pid>-<n>.tmp" fits in 255.
inline constexpr std::size_t kMaxTempBase = 224;

// Whether a temporary file's base (as RemoveStaleTempFiles hands it over) is that of name.
inline bool TempBaseOf(std::string_view base, std::string_view name) {
    return base == name || (base.size() == kMaxTempBase && name.starts_with(base));
}

// A file that will replace dir/base by a rename once it is whole: ".<base>.<pid>-<n>.tmp" in dir
// (base cut to its first 224 bytes), created exclusively, mode 0666 less the umask. Until Commit()
// succeeds, the destructor removes it again, so a failed or abandoned write leaves the name as it
// was and nothing beside it.
class TTempFile {
public:
    // Not open (errno set) when the file cannot be created.
    TTempFile(const std::string& dir, const std::string& base);
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(m_file); }
    int Get() const { return m_file.Get(); }
    const std::string& Path() const { return m_path; }

    // Writes everything to the disk and closes; false (errno set) when either fails.
    bool SyncAndClose();
    // Renames the closed file over target; false (errno set) when the rename fails.
    bool Commit(const std::string& target);

private:
    FileDescriptor m_file;
    std::string m_path;
    bool m_committed = false;
};

// Removes from dir the temporary files of TTempFile whose base ours accepts and whose process
// has gone (a killed run, a crash, a power cut). A file that cannot be removed stays for the
// next time.
void RemoveStaleTempFiles(const std::string& dir,
                          const std::function<bool(std::string_view base)>& ours);

// The process that made a TTempFile name, or 0 when name is no such name; base receives its base.
int TempFileOwner(std::string_view name, std::string_view* base = nullptr);

namespace write_faults {

// Points of a replacing write at which tests may inject a failure or end the process.
enum class WriteStage {
    WritingTemp,  // before the new content goes into the temporary file
    BeforeRename, // the temporary file is complete and synced, the old file still in place
};

// Returns 0 to let the write go on, or an errno value that the write then fails with.
using Hook = std::function<int(WriteStage)>;

// Installs hook for every later write (an empty hook removes it). For tests only.
void SetWriteHook(Hook hook);

// Runs the hook at stage; false, with errno set, when it injects a failure.
bool PassStage(WriteStage stage);

} // namespace write_faults
