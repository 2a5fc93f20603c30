#pragma once
// One job: the pictures of a run, where each one's result goes, what they are converted and
// decoded with, and how many are converted at once within what memory. The planners (Plan.h)
// make one from a folder, a tree or a list; the engine (Engine.h) runs it.

#include "batch/Convert.h"
#include "batch/MemoryBudget.h"
#include "batch/Picture.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

// The result folder inside a picture's folder.
inline constexpr const char* kResultFolder = "vysledek_obralec";

// The result folder of a folder (an absolute path, "/" included).
std::string ResultFolder(const std::string& folder);

struct TJobPicture {
    // Absolute.
    std::string source;
    // The name in messages: the bare name in one folder, the path below the folder given in a
    // tree, the path as listed in a list.
    std::string shown;
    // The path below the folder given or the base, which the shard is chosen by and the result
    // mirrored by; the absolute path for a listed picture outside the base.
    std::string relative;
    // Which of the job's result folders the result goes to, and its file name there.
    std::size_t folder = 0;
    std::string name;
    // Set for a picture refused by the plan: it fails with this error, unread, in its turn.
    std::exception_ptr refusal;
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
        return resultFolders[picture.folder] + "/" + picture.name;
    }
    // The folder made ready before the first picture, whose failure ends the job before it
    // starts: the output folder, or the result folder of a job that has only one. Empty for
    // none.
    std::string FirstFolder() const;
};

// One converting thread for each processor the process may use (UsableCpus), at most 1024.
int DefaultJobs();
