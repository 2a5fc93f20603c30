#pragma once
// One job: the pictures of a run, where each one's result goes, what they are converted and
// decoded with, and how many are converted at once within what memory. The planners (Plan.h)
// make one from a folder, a tree or a list; the engine (Engine.h) runs it.

#include "batch/Convert.h"
#include "batch/MemoryBudget.h"
#include "batch/Picture.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The result folder inside a picture's folder.
inline constexpr const char* kResultFolder = "vysledek_obralec";

// The result folder of a folder (an absolute path, "/" included).
std::string ResultFolder(const std::string& folder);

// One picture of a job, each costing its path's bytes and a small fixed part, so that a list of
// millions of pictures stays small: the relative path is a part of the source, and the name in
// messages and the result's name are kept only where they are not the ones the source gives.
struct TJobPicture {
    // Absolute.
    std::string source;
    // Where the path below the folder given or the base begins in source; 0 for a listed
    // picture outside the base, whose relative path is its source.
    uint32_t relativeAt = 0;
    // Which of the job's result folders the result goes to.
    uint32_t folder = 0;
    // The name in messages where it is neither the relative path nor the source (a listed path
    // as it is spelled).
    std::string spelled;
    // The name in messages is the source itself (a listed absolute path).
    bool shownAsSource = false;
    // The result's file name where it is not the source's own name.
    std::string resultName;
    // Set for a picture refused by the plan: it fails with this error, unread, in its turn.
    std::exception_ptr refusal;
    // Which of the settings' sizes (TConvertSettings::sizes) the result is made at; kOwnSize for
    // the settings' own. The results of one picture at several sizes are neighbours in the job,
    // and are converted together, from one decoding.
    static constexpr uint16_t kOwnSize = 0xFFFF;
    uint16_t size = kOwnSize;
    // Whether this result and another are sizes of one picture, made from one decoding.
    bool SharesDecodingWith(const TJobPicture& other) const {
        return size != kOwnSize && other.size != kOwnSize && source == other.source;
    }

    // The path below the folder given or the base, which the shard is chosen by and the result
    // mirrored by.
    std::string_view Relative() const { return std::string_view(source).substr(relativeAt); }
    // The name in messages: the bare name in one folder, the path below the folder given in a
    // tree, the path as listed in a list.
    std::string_view Shown() const {
        if (shownAsSource)
            return source;
        return spelled.empty() ? Relative() : spelled;
    }
    // The result's file name in its result folder.
    std::string_view Name() const {
        return resultName.empty() ? std::string_view(source).substr(source.rfind('/') + 1)
                                  : resultName;
    }
};

struct TJob {
    std::vector<TJobPicture> pictures;
    // Absolute paths.
    std::vector<std::string> resultFolders;
    // The folder results are mirrored under, whose missing subfolders a result's folder is made
    // in; empty where each result goes to its own picture's vysledek_obralec.
    std::string output;
    // Asked for each picture once its header is read.
    TSettingsSource settings;
    TDecodeOptions decoding;
    const TCodecs* codecs = &TCodecs::Builtin();
    // Pictures converted at once, and at most held in memory; 0 for one for each processor the
    // process may use (DefaultJobs).
    int jobs = 0;
    // The budget the pictures being converted share; null for the process's own.
    TMemoryBudget* memory = nullptr;

    std::string ResultPath(const TJobPicture& picture) const {
        return resultFolders[picture.folder] + "/" + std::string(picture.Name());
    }
    // The folder made ready before the first picture, whose failure ends the job before it
    // starts: the output folder, or the result folder of a job that has only one. Empty for
    // none.
    std::string FirstFolder() const;
};

// The job's pictures (their indexes) in the order of their result folders, then of their results'
// names: the pictures of one result path are neighbours.
std::vector<uint32_t> ResultOrder(const TJob& job);

// One converting thread for each processor the process may use (UsableCpus), at most 1024.
int DefaultJobs();
