#pragma once
// The one way a file of the program is replaced, the results and the settings file alike: the
// new content goes whole into a hidden temporary file beside the target, is put on the disk and
// renamed over the target, and the rename itself is put on the disk. The target then holds its
// earlier content or the new one whole, never a cut one. Where the folder takes no new file but
// the earlier file may be written, it is written in place (WriteInPlace). The temporary files of
// a killed run are found and removed by one rule.

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An open folder whose files are named relative to it: every create, rename, look-up and removal
// of a run goes through the descriptor, so a folder swapped for a link (or moved) while the run
// goes on cannot send a result elsewhere. The path is kept for messages.
class TFolder {
public:
    TFolder() = default;
    // Opens path as a folder; a symbolic link at path itself is followed only when asked. Not
    // open (errno set; ENOTDIR for a link not followed) when path is no folder. A folder that
    // may not be read serves names only (created, renamed, looked up), not a listing.
    TFolder(const std::string& path, bool followLink);
    // The folder name of parent, opened through parent's descriptor (its path for messages
    // is parent's and name).
    TFolder(const TFolder& parent, const std::string& name, bool followLink);

    explicit operator bool() const { return static_cast<bool>(m_fd); }
    int Fd() const { return m_fd.Get(); }
    // The same folder on a descriptor of its own, which outlives this one (not open, errno
    // set, where the system gives no more descriptors).
    TFolder Duplicate() const;
    const std::string& Path() const { return m_path; }
    // The full path of a file of the folder, for messages.
    std::string PathOf(const std::string& name) const {
        return ExpandFileName(JoinPath(m_path, name));
    }

private:
    FileDescriptor m_fd;
    std::string m_path;
};

struct TReplaceOptions {
    // The earlier file's owner is kept where the system lets us give the file away (root); its
    // mode is always kept.
    bool keepOwner = false;
    // A folder without a write bit for anyone is read-only even for root, whom the system would
    // let through (the settings writer's rule); otherwise the system's answer alone decides.
    bool honourReadOnlyMode = false;
    // The modification time the new content gets (its access time is left as it comes); the
    // time of the write where null.
    const struct timespec* modified = nullptr;
};

// Where a replacement failed: at the name (no temporary file could be made beside it, the earlier
// file could not be opened, or the rename failed) or while the bytes were written and synced.
enum class TReplaceFailure { None, Name, Write };

struct TReplaceResult {
    TReplaceFailure failure = TReplaceFailure::None;
    int error = 0; // errno of the failure
    explicit operator bool() const { return failure == TReplaceFailure::None; }
};

class TTempFile;

// Replaces (or creates) the regular file name of folder with bytes. A symbolic link at the name
// is replaced, never written through; the caller decides beforehand whether the name may take a
// file at all. The in-place fallback writes only into a regular file of one link: a file with
// other names (a hard link to a source picture) would change under those names too, so it is
// refused at the name as the temporary file was.
TReplaceResult ReplaceFile(const TFolder& folder, const std::string& name,
                           std::span<const uint8_t> bytes, const TReplaceOptions& options = {});
// The same for a path, whose folder is opened for this one replacement.
TReplaceResult ReplaceFile(const std::string& path, std::span<const uint8_t> bytes,
                           const TReplaceOptions& options = {});

// A replacement whose new content is written but neither on the disk nor under its name yet: the
// first half of ReplaceFile, for a writer that makes many files durable at once (SyncBatch), then
// renames them (TTempFile::Commit) and syncs each folder (SyncFolder).
struct TStagedReplace {
    TReplaceResult result;
    // The new content's temporary file, open and not synced; none where the replacement failed,
    // or where it is to be made in place.
    std::unique_ptr<TTempFile> temp;
    // Where the folder refused a new file (EACCES or EPERM, its errno) but its earlier file may
    // be written: nothing was written, and ReplaceFile writes that file in place, synced at once.
    int inPlace = 0;
};

// ReplaceFile up to the sync: the new content in a temporary file beside name, with the earlier
// file's mode (and owner, options.keepOwner) and options.modified.
TStagedReplace StageReplace(const TFolder& folder, const std::string& name,
                            std::span<const uint8_t> bytes, const TReplaceOptions& options = {});

// Puts a batch of temporary files onto the disk together and closes them: a few are synced one
// by one, more by one sync of each of their folders' file systems (Linux's syncfs; elsewhere
// each file is synced). False (errno set) where a sync or a close fails: then none of them may
// be taken as durable.
bool SyncBatch(const std::vector<TTempFile*>& files, const std::vector<const TFolder*>& folders);

// Puts the folder's renames onto the disk; false (errno set) where that fails. A folder that
// cannot be read cannot be synced either, and is left to the file system.
bool SyncFolder(const TFolder& folder);

// A result of the program saved as name of folder (ReplaceFile, its owner kept): the name must
// first take a file as opening it for writing would (a read-only file, a link, a folder or a
// FIFO there is refused with what that open says, and nothing is truncated); then content, which
// may throw (an encoding), gives the bytes. EFCreateError naming the file's full path, or
// EWriteError with the errno of the write that failed. With modified, the result gets that
// modification time.
void SaveFile(const TFolder& folder, const std::string& name,
              const std::function<std::span<const uint8_t>()>& content,
              const struct timespec* modified = nullptr);

// SaveFile up to the sync (StageReplace): the result's temporary file, or none where it is to be
// written in place (SaveFile does that, once what was staged before it is committed).
std::unique_ptr<TTempFile> StageSave(const TFolder& folder, const std::string& name,
                                     const std::function<std::span<const uint8_t>()>& content,
                                     const struct timespec* modified = nullptr);

// What SaveFile throws for a replacement that failed at path: EFCreateError at the name,
// EWriteError while the bytes were written or synced.
[[noreturn]] void RaiseReplaceFailure(const std::string& path, const TReplaceResult& result);

// Overwrites the open regular file fd with bytes where no file can be made beside it. The new
// length is reserved on the disk first, so that a full disk refuses the write before anything
// is changed; then the bytes go over the old ones from the start, and the file is cut to their
// length and synced. A failure after the first byte is written (an I/O error) empties the file:
// half old and half new, it would pass for a whole one. False with errno set on a failure.
bool WriteInPlace(int fd, std::span<const uint8_t> bytes);

// The longest base a temporary file's name keeps: "." + base + ".<pid>-<n>.tmp" fits in 255.
inline constexpr std::size_t kMaxTempBase = 224;

// A file that will replace dir/base by a rename once it is whole: ".<base>.<pid>-<n>.tmp" in dir
// (base cut to its first 224 bytes), created exclusively, mode 0666 less the umask. Until Commit()
// succeeds, the destructor removes it again, so a failed or abandoned write leaves the name as it
// was and nothing beside it.
class TTempFile {
public:
    // Not open (errno set) when the file cannot be created.
    TTempFile(const TFolder& folder, const std::string& base);
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    explicit operator bool() const { return static_cast<bool>(m_file); }
    int Get() const { return m_file.Get(); }
    // Its name in the folder.
    const std::string& Name() const { return m_name; }

    // Writes everything to the disk and closes; false (errno set) when either fails.
    bool SyncAndClose();
    // Closes without a sync, for SyncBatch; false (errno set) when the close fails.
    bool Close();
    // Renames the closed file over the folder's file target; false (errno set) when the rename
    // fails.
    bool Commit(const std::string& target);

private:
    int m_folder = -1;
    FileDescriptor m_file;
    std::string m_name;
    bool m_committed = false;
};

// Removes the temporary files of this process's TTempFile objects not committed yet, for a
// program about to end at once (_exit), where no destructor would: their names stay as they
// were, and nothing is left beside them.
void RemoveOwnTempFiles();

// The process that made a TTempFile name, or 0 when name is no such name; base receives its base.
int TempFileOwner(std::string_view name, std::string_view* base = nullptr);

// Whether a temporary file's base (as TempFileOwner reads it) is that of a file named name.
inline bool TempBaseOf(std::string_view base, std::string_view name) {
    return base == name || (base.size() == kMaxTempBase && name.starts_with(base));
}

// Removes from dir the temporary files of TTempFile whose process has gone (a killed run, a
// crash, a power cut) and whose target is one of names, or any target where names is null. A
// file that cannot be removed stays for the next time.
void RemoveStaleTempFiles(const TFolder& folder, const std::vector<std::string>* names);
// The same, a temporary file's base (as TempFileOwner reads it) told to be ours by ours.
void RemoveStaleTempFiles(const TFolder& folder,
                          const std::function<bool(std::string_view base)>& ours);

namespace write_faults {

// Points of a replacing write at which tests may inject a failure or end the process.
enum class WriteStage {
    WritingTemp,  // before the new content goes into the temporary file (or over the file)
    BeforeRename, // the temporary file is complete and synced, the old file still in place
    SyncBatch,    // the temporary files of a batch are complete, about to be synced together
};

// Returns 0 to let the write go on, or an errno value that the write then fails with.
using Hook = std::function<int(WriteStage)>;

// Installs hook for every later write (an empty hook removes it). For tests only.
void SetWriteHook(Hook hook);

// Runs the hook at stage; false, with errno set, when it injects a failure.
bool PassStage(WriteStage stage);

} // namespace write_faults
