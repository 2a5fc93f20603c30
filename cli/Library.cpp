#include "cli/Library.h"

#include "batch/FileList.h"
#include "batch/ProcessFolder.h"
#include "cli/Messages.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// The names a mask leaves out that the user most likely meant: the other spellings of JPEG.
constexpr const char* kOtherJpegPatterns[] = {"*.jpeg", "*.jpe"};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::vector<std::string> Patterns(const std::string& mask) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = mask.find(';', start);
        std::string pattern = mask.substr(start, end == std::string::npos ? end : end - start);
        if (!pattern.empty())
            patterns.push_back(std::move(pattern));
        if (end == std::string::npos)
            return patterns;
        start = end + 1;
    }
}

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return MatchesMask(name, pattern); });
}

// What a folder holds besides its pictures: the subfolders a tree enters, and the JPEG files
// of other spellings that the mask leaves out.
struct FolderContents {
    std::vector<std::string> subfolders;
    int leftOutJpeg = 0;
};

FolderContents ReadContents(const std::string& folder, const std::vector<std::string>& patterns,
                            bool recursive, const struct stat* output) {
    FolderContents contents;
    const DirHandle dir(opendir(folder.c_str()));
    if (!dir)
        return contents;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.')
            continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        // A link is looked at as the link: one to a folder is not entered, and one to a file
        // counts as the file the file list takes it for.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            if (fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            if (!recursive || name == kResultFolder)
                continue;
            if (output && fstatat(dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_dev == output->st_dev && st.st_ino == output->st_ino)
                continue;
            contents.subfolders.push_back(name);
        } else if (std::any_of(std::begin(kOtherJpegPatterns), std::end(kOtherJpegPatterns),
                               [&](const char* other) { return MatchesMask(name, other); }) &&
                   !MatchesAny(name, patterns)) {
            ++contents.leftOutJpeg;
        }
    }
    std::sort(contents.subfolders.begin(), contents.subfolders.end(), FileNameLess);
    return contents;
}

} // namespace

int LeftOutJpegFiles(const std::string& folder, const std::string& mask) {
    return ReadContents(folder, Patterns(mask), false, nullptr).leftOutJpeg;
}

namespace {

struct TreeWalk {
    std::vector<std::string> patterns;
    std::string mask;
    bool recursive = false;
    std::string output;
    bool outputExists = false;
    struct stat outputStat {};
    TLibraryListing listing;

    // folder: absolute; below: its path below the root with a "/" at its end, or empty.
    void Walk(const std::string& folder, const std::string& below) {
        const std::vector<std::string> names = ListJpegFiles(folder, mask);
        const std::string resultFolder =
            output.empty()
                ? ResultFolder(folder)
                : (below.empty() ? output : output + "/" + below.substr(0, below.size() - 1));
        for (const std::string& name : names) {
            TLibraryPicture picture;
            picture.source = JoinPath(folder, name);
            picture.shown = below + name;
            picture.relative = below + name;
            picture.resultFolder = resultFolder;
            picture.name = name;
            listing.pictures.push_back(std::move(picture));
        }
        const FolderContents contents =
            ReadContents(folder, patterns, recursive, outputExists ? &outputStat : nullptr);
        listing.leftOutJpeg += contents.leftOutJpeg;
        for (const std::string& sub : contents.subfolders) {
            const std::string path = JoinPath(folder, sub);
            try {
                Walk(path, below + sub + "/");
            } catch (const std::exception& e) {
                listing.unreadFolders.emplace_back(path, FailureText(e));
            }
        }
    }
};

// The path below base ("a/b.jpg"), or nothing when path is not below it.
std::optional<std::string> Below(const std::string& path, const std::string& base) {
    if (base == "/")
        return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
    if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
        path[base.size()] == '/')
        return path.substr(base.size() + 1);
    return std::nullopt;
}

std::optional<uint32_t> Number(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    const std::string_view view(text);
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string NormalPath(const std::string& path) {
    const std::string absolute = ExpandFileName(path);
    std::vector<std::string_view> parts;
    std::string_view rest = absolute;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string normal;
    for (const std::string_view part : parts)
        normal.append("/").append(part);
    return normal.empty() ? "/" : normal;
}

TLibraryListing ListTree(const std::string& root, const std::string& mask, bool recursive,
                         const std::string& output) {
    TreeWalk walk;
    walk.patterns = Patterns(mask);
    walk.mask = mask;
    walk.recursive = recursive;
    walk.output = output;
    walk.outputExists = !output.empty() && ::stat(output.c_str(), &walk.outputStat) == 0;
    walk.Walk(root, "");
    return std::move(walk.listing);
}

std::vector<std::string> SplitFileList(std::string_view text, bool nullSeparated) {
    const char end = nullSeparated ? '\0' : '\n';
    std::vector<std::string> paths;
    while (!text.empty()) {
        const std::size_t at = text.find(end);
        if (at != 0)
            paths.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return paths;
}

TLibraryListing ListFiles(const std::vector<std::string>& paths, const std::string& base,
                          const std::string& output) {
    TLibraryListing listing;
    listing.pictures.reserve(paths.size());
    const std::string normalBase = NormalPath(base);
    for (const std::string& path : paths) {
        TLibraryPicture picture;
        picture.source = NormalPath(path);
        picture.shown = path;
        picture.name = BaseName(picture.source);
        const std::optional<std::string> below = Below(picture.source, normalBase);
        picture.relative = below.value_or(picture.source);
        if (output.empty()) {
            picture.resultFolder = ResultFolder(DirName(picture.source));
        } else if (below) {
            const std::size_t slash = below->rfind('/');
            picture.resultFolder =
                slash == std::string::npos ? output : output + "/" + below->substr(0, slash);
        } else {
            picture.outsideBase = true;
            picture.resultFolder = output;
        }
        listing.pictures.push_back(std::move(picture));
    }
    return listing;
}

uint64_t Fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3;
    }
    return hash;
}

bool InShard(const std::string& relative, uint32_t index, uint32_t count) {
    return count <= 1 || Fnv1a64(relative) % count == index;
}

std::variant<TShardIndex, std::string>
ShardFromEnvironment(uint32_t count, const std::function<const char*(const char*)>& environment) {
    const auto variable = [&](const char* name) { return Number(environment(name)); };
    std::optional<uint32_t> index;
    std::optional<uint32_t> told;
    if (const auto slurm = variable("SLURM_ARRAY_TASK_ID")) {
        const auto min = variable("SLURM_ARRAY_TASK_MIN");
        const auto max = variable("SLURM_ARRAY_TASK_MAX");
        if (min && *slurm < *min)
            return std::string("SLURM_ARRAY_TASK_ID je menší než SLURM_ARRAY_TASK_MIN");
        index = *slurm - min.value_or(0);
        told = variable("SLURM_ARRAY_TASK_COUNT");
        // A task's share is its place in the range MIN..MAX: an array with gaps (a list, or a
        // step) would leave some shares to no task.
        const auto step = variable("SLURM_ARRAY_TASK_STEP");
        if ((step && *step != 1) ||
            (told && min && max && (*max < *min || *told != *max - *min + 1)))
            return std::string("--shard auto: úlohy pole Slurm nejsou souvislá řada čísel "
                               "(SLURM_ARRAY_TASK_MIN až _MAX po jedné); zadejte --array=0-N "
                               "nebo --shard I/N");
        if (!told && min && max && *max >= *min)
            told = *max - *min + 1;
    } else if (const auto kubernetes = variable("JOB_COMPLETION_INDEX")) {
        index = kubernetes;
    } else if (const auto aws = variable("AWS_BATCH_JOB_ARRAY_INDEX")) {
        index = aws;
        told = variable("AWS_BATCH_JOB_ARRAY_SIZE");
    }
    if (!index)
        return std::string("--shard auto nenašlo číslo úlohy: není nastavena žádná z proměnných "
                           "SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, AWS_BATCH_JOB_ARRAY_INDEX");
    if (count > 0)
        told = count;
    if (!told)
        return std::string("--shard auto: počet úloh neznámý, zadejte jej jako --shard auto/N");
    if (*index >= *told)
        return "--shard auto: úloha číslo " + std::to_string(*index) + " není menší než počet " +
               std::to_string(*told);
    return TShardIndex{*index, *told};
}

std::optional<std::pair<std::size_t, std::size_t>>
FindResultClash(const std::vector<TLibraryPicture>& pictures) {
    std::unordered_map<std::string, std::size_t> seen;
    seen.reserve(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].outsideBase)
            continue;
        const auto [at, added] = seen.emplace(pictures[i].ResultPath(), i);
        if (!added)
            return std::pair(at->second, i);
    }
    return std::nullopt;
}

bool ResultIsCurrent(const TLibraryPicture& picture) {
    struct stat source {
    }, result{};
    if (::stat(picture.source.c_str(), &source) != 0 ||
        ::stat(picture.ResultPath().c_str(), &result) != 0)
        return false;
    const auto older = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    };
    return S_ISREG(result.st_mode) && result.st_size > 0 && !older(result.st_mtim, source.st_mtim);
}
