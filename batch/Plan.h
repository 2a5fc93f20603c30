#pragma once
// Planning a job: which pictures, where each result goes, and the steps a plan may take before it
// runs (a shard of it, the results already there left as they are) or is refused at (two
// pictures with one result). The planners read folders but never change the current directory.

#include "batch/Job.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A folder of a tree that could not be listed, and why.
struct TUnreadFolder {
    std::string path;
    std::exception_ptr error;
};

struct TPlan {
    TJob job;
    // The folder the pictures are shown under (the tree's root, the list's base): absolute.
    std::string root;
    // Files named *.jpeg or *.jpe in the listed folders that the mask leaves out.
    int leftOutJpeg = 0;
    // Files of the other formats read (*.png, *.heic...) that the mask leaves out.
    int leftOutOther = 0;
    // Subfolders of a tree that could not be listed.
    std::vector<TUnreadFolder> unreadFolders;
    // The output folder where it lies inside the tree (or below the base) and holds pictures the
    // tree's walk takes (or the list names); empty otherwise. Such a plan is refused.
    std::string outputWithPictures;
};

// The pictures of one folder as its list names them (the window's list, in its order), each
// result into output, or into the folder's vysledek_obralec where output is empty. folder is
// absolute and is taken as it is spelled. The results are named from settings.
TPlan PlanFolder(const std::string& folder, const std::vector<std::string>& names,
                 const std::string& output, const TConvertSettings& settings,
                 const TCodecs& codecs = TCodecs::Builtin());

// root's pictures by the file list's rules (ListJpegFiles with mask), then, when recursive, each
// subfolder's in the list's name order, depth first. root is absolute; the pictures are named by
// its real path. Hidden folders, folders named vysledek_obralec, the output folder (absolute;
// empty for none) and symbolic links to folders are not entered. Without output each result goes
// to its folder's vysledek_obralec; with it, under output by its path below root. EContext naming
// root when root cannot be listed.
TPlan PlanTree(const std::string& root, const std::string& mask, bool recursive,
               const std::string& output, const TConvertSettings& settings,
               const TCodecs& codecs = TCodecs::Builtin());

// Listed paths (relative to the current directory, which base and output are absolute against)
// as pictures: with output each result mirrored under it by its path below base, without it into
// its own folder's vysledek_obralec. A listed picture outside base while the results are mirrored
// is refused in its turn.
// Made a listed path at a time, as a list is read, so that a long list is never held twice.
class TListPlanner {
public:
    TListPlanner(const std::string& base, const std::string& output,
                 const TConvertSettings& settings, const TCodecs& codecs = TCodecs::Builtin());
    ~TListPlanner();
    TListPlanner(const TListPlanner&) = delete;
    TListPlanner& operator=(const TListPlanner&) = delete;

    // Plans one listed path. Where it names a picture listed before (a list that repeats
    // itself, such as a "yes" without end), it is not added and the earlier one's index returned.
    std::optional<std::size_t> Add(const std::string& path);
    const TJob& Job() const;
    std::size_t Count() const;
    // The plan of the paths added; the planner is spent.
    TPlan Finish();

private:
    struct TState;
    std::unique_ptr<TState> m;
};

// Only the pictures of shard index of count stay (by the hash of their relative paths).
void KeepShard(TJob& job, uint32_t index, uint32_t count);
// Whether a picture of this relative path is in shard index of count.
bool InShard(std::string_view relative, uint32_t index, uint32_t count);
// FNV-1a, 64 bits, of the bytes.
uint64_t Fnv1a64(std::string_view bytes);

// The pictures whose result is there already, not empty and not older than the picture, taken
// out of the job and returned in their order: what --skip-existing leaves as they are. A picture
// the plan refused stays in the job, and so does one with anything but a regular file at its
// result's place (a link is not followed), refused with a message that names it.
std::vector<TJobPicture> TakeCurrentResults(TJob& job);
bool ResultIsCurrent(const TJob& job, const TJobPicture& picture);

// What refuses a plan before anything is written, or nothing where it may run: a result of the
// job, or the report (reportPath, absolute; empty for none), that would be a file that is a
// source of the job, however it is reached (other spellings, links, hard links); an output
// folder that holds pictures of the job (TPlan::outputWithPictures). The message is Czech.
std::optional<std::string> RefusalOf(const TPlan& plan, const std::string& reportPath);

// Two pictures whose results would be one file: the first such pair of indexes.
std::optional<std::pair<std::size_t, std::size_t>> FindResultClash(const TJob& job);

// Files named *.jpeg or *.jpe in folder (not below it) that mask leaves out.
int LeftOutJpegFiles(const std::string& folder, const std::string& mask);

// path made absolute against the current directory, its "." and ".." components and repeated
// slashes taken out by their spelling (links are not resolved); no trailing "/" but at the root.
std::string NormalPath(const std::string& path);
