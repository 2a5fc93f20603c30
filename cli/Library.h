#pragma once
// A photo library's pictures as one run's list: a folder tree walked by the file list's own
// rules, or the paths of a list file; where each result goes (the folder's vysledek_obralec, or
// mirrored under an output folder); the share of a run that is one of N shards; and the results
// that a resumed run may leave as they are.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct TLibraryPicture {
    // Absolute, without "." or ".." components.
    std::string source;
    // The name in messages: the bare name in one folder, the path below the folder given in a
    // tree, the path as listed in a list.
    std::string shown;
    // The path relative to the folder given or to the base, which the shard is chosen by and
    // the result mirrored by; the absolute path for a listed picture outside the base.
    std::string relative;
    // Absolute; with the result's file name.
    std::string resultFolder;
    std::string name;
    // A listed picture outside the base while the results are mirrored: it fails in its turn.
    bool outsideBase = false;

    std::string ResultPath() const { return resultFolder + "/" + name; }
};

struct TLibraryListing {
    std::vector<TLibraryPicture> pictures;
    // Files named *.jpeg or *.jpe in the listed folders that the mask leaves out.
    int leftOutJpeg = 0;
    // Subfolders that could not be listed, with their error text.
    std::vector<std::pair<std::string, std::string>> unreadFolders;
};

// root's pictures by the file list's rules (ListJpegFiles with mask), then, when recursive, each
// subfolder's in the list's name order, depth first. Hidden folders, folders named
// vysledek_obralec, the output folder (absolute; empty for none) and symbolic links to folders
// are not entered. Without output each result goes to its folder's vysledek_obralec; with it,
// under output by its path below root. EInOutError when root cannot be listed. Leaves the
// current directory in one of the folders.
TLibraryListing ListTree(const std::string& root, const std::string& mask, bool recursive,
                         const std::string& output);

// Files named *.jpeg or *.jpe in folder (not below it) that mask leaves out.
int LeftOutJpegFiles(const std::string& folder, const std::string& mask);

// The paths of a list file: one a line (a last line may lack its line end), or each ended by
// NUL; empty entries are no paths.
std::vector<std::string> SplitFileList(std::string_view text, bool nullSeparated);

// Listed paths (relative to the current directory, which base and output are absolute
// against) as pictures: with output each result mirrored under it by its path below base,
// without it into its own folder's vysledek_obralec.
TLibraryListing ListFiles(const std::vector<std::string>& paths, const std::string& base,
                          const std::string& output);

// path made absolute against the current directory, its "." and ".." components and repeated
// slashes taken out by their spelling (links are not resolved); no trailing "/" but at the root.
std::string NormalPath(const std::string& path);

// FNV-1a, 64 bits, of the bytes.
uint64_t Fnv1a64(std::string_view bytes);

// Whether a picture of this relative path is in shard index of count.
bool InShard(const std::string& relative, uint32_t index, uint32_t count);

struct TShardIndex {
    uint32_t index = 0;
    uint32_t count = 1;
};

// The shard a job runner gives: SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_COUNT, or with
// SLURM_ARRAY_TASK_MIN and _MAX; JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX with count
// (0: not given). environment looks a variable up (null when unset). A message (Czech) when
// none is found or it does not fit.
std::variant<TShardIndex, std::string>
ShardFromEnvironment(uint32_t count, const std::function<const char*(const char*)>& environment);

// Two pictures whose results would be one file: the first such pair of indexes.
std::optional<std::pair<std::size_t, std::size_t>>
FindResultClash(const std::vector<TLibraryPicture>& pictures);

// A result there already, not empty and not older than its picture: what --skip-existing
// leaves as it is.
bool ResultIsCurrent(const TLibraryPicture& picture);
