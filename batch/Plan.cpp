#include "batch/Plan.h"

#include "batch/FileList.h"
#include "batch/Formats.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <unordered_map>

namespace {

// The names a mask leaves out that the user most likely meant: the other spellings of JPEG.
constexpr const char* kOtherJpegPatterns[] = {"*.jpeg", "*.jpe"};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return MatchesMask(name, pattern); });
}

// What a folder holds besides its pictures: the subfolders a tree enters, and the JPEG files
// of other spellings that the mask leaves out.
struct FolderContents {
    std::vector<std::string> subfolders;
    int leftOutJpeg = 0;
    int leftOutOther = 0;
    // The output folder where it is one of the subfolders, left out of the walk.
    std::string output;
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
                st.st_dev == output->st_dev && st.st_ino == output->st_ino) {
                contents.output = name;
                continue;
            }
            contents.subfolders.push_back(name);
        } else if (std::any_of(std::begin(kOtherJpegPatterns), std::end(kOtherJpegPatterns),
                               [&](const char* other) { return MatchesMask(name, other); }) &&
                   !MatchesAny(name, patterns)) {
            ++contents.leftOutJpeg;
        } else if (const std::string extension = ExtensionOf(name); !IsJpegExtension(extension) &&
                                                                    IsPictureExtension(extension) &&
                                                                    !MatchesAny(name, patterns)) {
            ++contents.leftOutOther;
        }
    }
    std::sort(contents.subfolders.begin(), contents.subfolders.end(), FileNameLess);
    return contents;
}

// Adds pictures to a plan's job, each result folder once, in the order of their first picture.
class TPlanBuilder {
public:
    TPlanBuilder(TPlan& plan, const TConvertSettings& settings, const TCodecs& codecs)
        : m_plan(plan), m_settings(settings), m_codecs(codecs) {
        plan.job.settings = [settings] { return settings; };
        plan.job.codecs = &codecs;
    }

    // The index of a result folder, added where it is new.
    std::size_t Folder(const std::string& resultFolder) {
        TJob& job = m_plan.job;
        const auto [at, added] = m_folders.emplace(resultFolder, job.resultFolders.size());
        if (added)
            job.resultFolders.push_back(resultFolder);
        return at->second;
    }

    // A picture by its source, where its relative path begins in it, and its name in messages
    // where that is not its relative path: one result, or one at each of the settings' sizes.
    void Add(std::string source, std::size_t relativeAt, const std::string& resultFolder,
             std::string spelled = {}, std::exception_ptr refusal = nullptr) {
        TJob& job = m_plan.job;
        TJobPicture picture;
        picture.folder = static_cast<uint32_t>(Folder(resultFolder));
        picture.relativeAt = static_cast<uint32_t>(relativeAt);
        picture.source = std::move(source);
        if (spelled == picture.source)
            picture.shownAsSource = true;
        else if (spelled != picture.Relative())
            picture.spelled = std::move(spelled);
        picture.refusal = std::move(refusal);
        // A template that names results by their sides reads the picture's header for them.
        std::unique_ptr<IPicture> header;
        if (TemplateNeedsSides(m_settings) && !picture.refusal) {
            try {
                header = m_codecs.Load(picture.source, TDecodeOptions{});
            } catch (...) {
                picture.refusal = std::current_exception();
            }
        }
        const std::size_t count = m_settings.sizes.empty() ? 1 : m_settings.sizes.size();
        for (std::size_t k = 0; k < count; ++k) {
            TJobPicture result = k + 1 < count ? picture : std::move(picture);
            std::optional<uint16_t> size;
            if (!m_settings.sizes.empty()) {
                size = static_cast<uint16_t>(k);
                result.size = *size;
            }
            std::optional<TScaledSize> sides;
            if (header) {
                const TConvertSettings at =
                    size ? SettingsAtSize(m_settings, m_settings.sizes[k]) : m_settings;
                try {
                    sides = ResultSizeOf(*header, at, at.autoOrient ? header->Orientation() : 1);
                } catch (...) {
                    result.refusal = std::current_exception();
                }
            }
            std::string name = ResultNameOf(result.source, m_settings, m_codecs, size, sides);
            // A template fills in the picture's name: "..jpg" gives "." by {name}, and a
            // hidden picture a hidden result, which a later run would take for a torn one.
            if (!m_settings.nameTemplate.empty() && !result.refusal &&
                (name.empty() || name.front() == '.'))
                result.refusal = std::make_exception_ptr(
                    Exception("šablona --name dává výsledku jméno „" + name +
                              "“, které nelze použít (prázdné nebo začíná tečkou)"));
            result.resultName.clear();
            if (name != result.Name())
                result.resultName = std::move(name);
            job.pictures.push_back(std::move(result));
        }
    }

private:
    TPlan& m_plan;
    const TConvertSettings& m_settings;
    const TCodecs& m_codecs;
    std::map<std::string, std::size_t> m_folders;
};

struct TreeWalk {
    TreeWalk(TPlanBuilder& planBuilder, TPlan& walkedPlan)
        : builder(planBuilder), plan(walkedPlan) {}

    TPlanBuilder& builder;
    TPlan& plan;
    std::vector<std::string> patterns;
    std::string mask;
    bool recursive = false;
    std::string output;
    bool outputExists = false;
    struct stat outputStat {};

    // Whether the walk would take a picture in folder or below it.
    bool HoldsPictures(const std::string& folder) const {
        try {
            if (!ListJpegFiles(folder, mask).empty())
                return true;
        } catch (const std::exception&) {
            return false;
        }
        for (const std::string& sub : ReadContents(folder, patterns, true, nullptr).subfolders)
            if (HoldsPictures(JoinPath(folder, sub)))
                return true;
        return false;
    }

    // folder: absolute; below: its path below the root with a "/" at its end, or empty.
    void Walk(const std::string& folder, const std::string& below) {
        const std::vector<std::string> names = ListJpegFiles(folder, mask);
        const std::string resultFolder =
            output.empty()
                ? ResultFolder(folder)
                : (below.empty() ? output : output + "/" + below.substr(0, below.size() - 1));
        for (const std::string& name : names) {
            std::string source = JoinPath(folder, name);
            const std::size_t relativeAt = source.size() - below.size() - name.size();
            builder.Add(std::move(source), relativeAt, resultFolder);
        }
        const FolderContents contents =
            ReadContents(folder, patterns, recursive, outputExists ? &outputStat : nullptr);
        plan.leftOutJpeg += contents.leftOutJpeg;
        plan.leftOutOther += contents.leftOutOther;
        if (!contents.output.empty() && plan.outputWithPictures.empty() &&
            HoldsPictures(JoinPath(folder, contents.output)))
            plan.outputWithPictures = output;
        for (const std::string& sub : contents.subfolders) {
            const std::string path = JoinPath(folder, sub);
            try {
                Walk(path, below + sub + "/");
            } catch (const std::exception&) {
                plan.unreadFolders.push_back({path, std::current_exception()});
            }
        }
    }
};

// Where the path below base ("a/b.jpg") begins in path, or nothing when path is not below it.
std::optional<std::size_t> BelowAt(const std::string& path, const std::string& base) {
    if (base == "/")
        return path.size() > 1 ? std::optional<std::size_t>(1) : std::nullopt;
    if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
        path[base.size()] == '/')
        return base.size() + 1;
    return std::nullopt;
}

} // namespace

std::string ResultFolder(const std::string& folder) {
    return IncludeTrailingPathDelimiter(folder) + kResultFolder;
}

std::string TJob::FirstFolder() const {
    if (!output.empty())
        return output;
    return resultFolders.size() == 1 ? resultFolders.front() : std::string();
}

int LeftOutJpegFiles(const std::string& folder, const std::string& mask) {
    return ReadContents(folder, MaskPatterns(mask), false, nullptr).leftOutJpeg;
}

TPlan PlanFolder(const std::string& folder, const std::vector<std::string>& names,
                 const std::string& output, const TConvertSettings& settings,
                 const TCodecs& codecs) {
    TPlan plan;
    plan.root = folder;
    TPlanBuilder builder(plan, settings, codecs);
    const std::string resultFolder = output.empty() ? ResultFolder(folder) : output;
    plan.job.output = output;
    // The result folder is made even for a folder without pictures.
    builder.Folder(resultFolder);
    for (const std::string& name : names) {
        std::string source = JoinPath(folder, name);
        const std::size_t relativeAt = source.size() - name.size();
        builder.Add(std::move(source), relativeAt, resultFolder);
    }
    return plan;
}

TPlan PlanTree(const std::string& root, const std::string& mask, bool recursive,
               const std::string& output, const TConvertSettings& settings, const TCodecs& codecs) {
    TPlan plan;
    TPlanBuilder builder(plan, settings, codecs);
    plan.job.output = output;
    TreeWalk walk(builder, plan);
    walk.patterns = MaskPatterns(mask);
    walk.mask = mask;
    walk.recursive = recursive;
    walk.output = output;
    walk.outputExists = !output.empty() && ::stat(output.c_str(), &walk.outputStat) == 0;
    try {
        // The tree as it is now, by its own name.
        plan.root = RealPath(root);
        walk.Walk(plan.root, "");
    } catch (const std::exception&) {
        throw EContext(root, std::current_exception());
    }
    return plan;
}

struct TListPlanner::TState {
    TState(const std::string& base, const std::string& outputFolder,
           const TConvertSettings& settings, const TCodecs& codecs)
        : builder(plan, settings, codecs), output(outputFolder) {
        plan.job.output = output;
        plan.root = NormalPath(base);
        if (!output.empty()) {
            try {
                realOutput = RealPath(output);
            } catch (const std::exception&) {
                // Not there yet: no listed picture can lie in it.
            }
        }
    }

    // Whether a listed picture's folder lies in the output folder (the results of a run into
    // it, listed again), each folder asked once.
    bool InOutput(const std::string& folder) {
        if (realOutput.empty())
            return false;
        const auto [at, added] = inOutput.emplace(folder, false);
        if (added) {
            try {
                const std::string real = RealPath(folder) + "/";
                at->second = real.starts_with(realOutput + "/");
            } catch (const std::exception&) {
            }
        }
        return at->second;
    }

    TPlan plan;
    TPlanBuilder builder;
    std::string output;
    std::string realOutput;
    std::map<std::string, bool> inOutput;
    // The first picture of each source's hash: a source listed again is found at once.
    std::unordered_map<uint64_t, uint32_t> bySource;
};

TListPlanner::TListPlanner(const std::string& base, const std::string& output,
                           const TConvertSettings& settings, const TCodecs& codecs)
    : m(std::make_unique<TState>(base, output, settings, codecs)) {}

TListPlanner::~TListPlanner() = default;

std::size_t TListPlanner::Count() const {
    return m->plan.job.pictures.size();
}

const TJob& TListPlanner::Job() const {
    return m->plan.job;
}

std::optional<std::size_t> TListPlanner::Add(const std::string& path) {
    TPlan& plan = m->plan;
    std::string source = NormalPath(path);
    const auto [first, isNew] =
        m->bySource.emplace(Fnv1a64(source), static_cast<uint32_t>(plan.job.pictures.size()));
    if (!isNew && plan.job.pictures[first->second].source == source)
        return first->second;
    const std::optional<std::size_t> below = BelowAt(source, plan.root);
    std::exception_ptr refusal;
    std::string resultFolder;
    const std::string& output = m->output;
    if (output.empty()) {
        resultFolder = ResultFolder(DirName(source));
    } else if (below) {
        const std::size_t slash = source.rfind('/');
        resultFolder =
            slash < *below ? output : output + "/" + source.substr(*below, slash - *below);
    } else {
        refusal = std::make_exception_ptr(
            Exception("obrázek leží mimo složku --base „" + plan.root + "“"));
        resultFolder = output;
    }
    if (!refusal && plan.outputWithPictures.empty() && m->InOutput(DirName(source)))
        plan.outputWithPictures = output;
    m->builder.Add(std::move(source), below.value_or(0), resultFolder, path, refusal);
    return std::nullopt;
}

TPlan TListPlanner::Finish() {
    m->plan.job.pictures.shrink_to_fit();
    return std::move(m->plan);
}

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

uint64_t Fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3;
    }
    return hash;
}

bool InShard(std::string_view relative, uint32_t index, uint32_t count) {
    return count <= 1 || Fnv1a64(relative) % count == index;
}

void KeepShard(TJob& job, uint32_t index, uint32_t count) {
    std::erase_if(job.pictures, [&](const TJobPicture& picture) {
        return !InShard(picture.Relative(), index, count);
    });
}

namespace {

// What a file of that mode is, as a failure names it.
const char* KindOfFile(mode_t mode) {
    if (S_ISLNK(mode))
        return "odkaz";
    if (S_ISDIR(mode))
        return "složka";
    if (S_ISFIFO(mode))
        return "roura";
    if (S_ISSOCK(mode))
        return "soket";
    return "zařízení";
}

} // namespace

bool ResultIsCurrent(const TJob& job, const TJobPicture& picture) {
    struct stat source {
    }, result{};
    // The result's place is looked at, not followed: a link there is no result of the run.
    if (::stat(picture.source.c_str(), &source) != 0 ||
        ::lstat(job.ResultPath(picture).c_str(), &result) != 0)
        return false;
    const auto older = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    };
    return S_ISREG(result.st_mode) && result.st_size > 0 && !older(result.st_mtim, source.st_mtim);
}

std::vector<TJobPicture> TakeCurrentResults(TJob& job) {
    std::vector<TJobPicture> current;
    std::vector<TJobPicture> left;
    left.reserve(job.pictures.size());
    for (TJobPicture& picture : job.pictures) {
        if (picture.refusal) {
            left.push_back(std::move(picture));
            continue;
        }
        // Anything but a file at the result's place (a link, a FIFO, a folder) is neither a
        // finished result nor one to replace: the picture fails, named, and the run goes on.
        const std::string result = job.ResultPath(picture);
        struct stat there {};
        if (::lstat(result.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
            picture.refusal = std::make_exception_ptr(
                Exception("na místě výsledku „" + result + "“ je " + KindOfFile(there.st_mode) +
                          ", ne soubor; --skip-existing jej nenahradí"));
        if (!picture.refusal && ResultIsCurrent(job, picture))
            current.push_back(std::move(picture));
        else
            left.push_back(std::move(picture));
    }
    job.pictures = std::move(left);
    return current;
}

std::vector<uint32_t> ResultOrder(const TJob& job) {
    std::vector<uint32_t> order(job.pictures.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<uint32_t>(i);
    const auto key = [&job](uint32_t i) {
        const TJobPicture& p = job.pictures[i];
        return std::tuple(p.folder, p.Name(), i);
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    return order;
}

std::optional<std::pair<std::size_t, std::size_t>> FindResultClash(const TJob& job) {
    // Neighbours in the result order share a result; the pair returned is the one whose later
    // picture comes first in the job, as walking the job would meet it.
    const std::vector<uint32_t> order = ResultOrder(job);
    std::optional<std::pair<std::size_t, std::size_t>> clash;
    std::optional<uint32_t> first;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const TJobPicture& p = job.pictures[order[k]];
        if (p.refusal)
            continue;
        if (first && job.pictures[*first].folder == p.folder &&
            job.pictures[*first].Name() == p.Name()) {
            if (!clash || order[k] < clash->second)
                clash = std::pair<std::size_t, std::size_t>(*first, order[k]);
            continue;
        }
        first = order[k];
    }
    return clash;
}

namespace {

// A file's device and inode.
using TFileId = std::pair<uint64_t, uint64_t>;

std::optional<TFileId> FileIdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return TFileId(st.st_dev, st.st_ino);
}

} // namespace

std::optional<std::string> RefusalOf(const TPlan& plan, const std::string& reportPath) {
    const TJob& job = plan.job;
    if (!plan.outputWithPictures.empty())
        return "výstupní složka „" + plan.outputWithPictures +
               "“ obsahuje obrázky převodu (leží ve stromu nebo pod --base); zvolte složku "
               "mimo ně, nic nebylo zapsáno";
    // Every source by the file it is, whatever leads to it.
    std::vector<std::pair<TFileId, std::size_t>> sources;
    sources.reserve(job.pictures.size());
    for (std::size_t i = 0; i < job.pictures.size(); ++i)
        if (const auto id = FileIdOf(job.pictures[i].source))
            sources.emplace_back(*id, i);
    std::sort(sources.begin(), sources.end());
    const auto sourceAt = [&sources](const std::string& path) -> std::optional<std::size_t> {
        const auto id = FileIdOf(path);
        if (!id)
            return std::nullopt;
        const auto at =
            std::lower_bound(sources.begin(), sources.end(), std::pair(*id, std::size_t{0}));
        if (at == sources.end() || at->first != *id)
            return std::nullopt;
        return at->second;
    };
    if (!reportPath.empty())
        if (const auto at = sourceAt(reportPath))
            return "zpráva „" + reportPath + "“ by nahradila obrázek „" +
                   std::string(job.pictures[*at].Shown()) + "“; nic nebylo zapsáno";
    for (const TJobPicture& picture : job.pictures) {
        const std::string result = job.ResultPath(picture);
        if (const auto at = sourceAt(result))
            return "výsledek „" + result + "“ obrázku „" + std::string(picture.Shown()) +
                   "“ by nahradil obrázek „" + std::string(job.pictures[*at].Shown()) +
                   "“; nic nebylo zapsáno";
    }
    return std::nullopt;
}
