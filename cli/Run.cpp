#include "cli/Run.h"

#include "batch/FileList.h"
#include "batch/OrderedRun.h"
#include "cli/Forms.h"
#include "cli/Library.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/RunHost.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A path without the slashes it may end with ("/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The pictures of one folder, named by their file names.
class TCliHost : public TCliRunHost {
public:
    TCliHost(const CliOptions& options, const std::vector<std::string>& names,
             const TCliStreams& streams, const TInterruptState& interrupt,
             TProgressDisplay& progress)
        : TCliRunHost(options, streams, interrupt, progress), m_names(names) {}

    // Draws the line for the picture waited for; after a Ctrl+C the line keeps saying that the
    // run is being cancelled.
    void Waiting(int index) override {
        if (m_progress.Enabled() && !CancelRequested())
            m_progress.Draw(Converted() + FailedCount(), Total(), Name(index));
    }

    int Total() const override { return static_cast<int>(m_names.size()); }

private:
    const std::string& Name(int index) const override {
        return m_names[static_cast<std::size_t>(index)];
    }

    const std::vector<std::string>& m_names;
};

} // namespace

TConvertSettings ConvertSettingsOf(const CliOptions& options) {
    TConvertSettings settings;
    settings.size = options.size;
    settings.square = options.square;
    settings.background = options.background;
    settings.quality = static_cast<uint8_t>(options.quality);
    settings.autoOrient = options.autoOrient;
    settings.shrinkOnly = options.shrinkOnly;
    settings.keepIcc = options.keepIcc;
    settings.toSrgb = options.srgb;
    settings.keepExif = options.keepExif;
    settings.stripGps = options.stripGps;
    settings.keepDate = options.keepDate;
    settings.filter = options.filter;
    settings.linearLight = options.linear;
    settings.sharpen = options.sharpen;
    return settings;
}

TDecodeOptions DecodeOptionsOf(const CliOptions& options) {
    TDecodeOptions decoding;
    decoding.readIccProfile = options.keepIcc || options.srgb;
    return decoding;
}

int RunFolder(const CliOptions& options, const TCliStreams& streams,
              const TInterruptState& interrupt) {
    if (IsLibraryRun(options))
        return RunLibrary(options, streams, interrupt);
    // Both named against the directory the program was started in.
    const std::string folder =
        ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder);
    const std::string output = options.output.empty()
                                   ? std::string()
                                   : WithoutTrailingSlashes(ExpandFileName(options.output));
    // Results under the sources' own names would replace them.
    if (!output.empty() && SameFileObject(output, folder)) {
        PrintOutputIsSource(streams.err, output);
        return kExitUsage;
    }

    TFileList list(folder);
    TProgressDisplay progress(streams.err);
    std::vector<std::string> names;
    std::string resultFolder;
    try {
        // The count first, which lists the folder.
        const int count = list.Count();
        if (count == 0) {
            std::fprintf(streams.err, "%s\n", kNoPictures);
            WarnLeftOutJpeg(streams.err, LeftOutJpegFiles(folder, options.mask));
            return kExitFailed;
        }
        for (int i = 0; i < count; ++i)
            names.push_back(list.Item(i));
        // The run keeps to the folder as it is now, by its own name.
        SetCurrentDir(folder);
        const std::string current = GetCurrentDir();
        resultFolder = output.empty() ? ResultFolder(current) : output;
    } catch (const std::exception& e) {
        PrintError(streams.err, folder, e);
        return kExitFailed;
    }
    TFolder results;
    try {
        // A result folder may hold other programs' files: only what a killed run left of these
        // pictures is removed there.
        results = PrepareResultFolder(resultFolder, names);
    } catch (const std::exception& e) {
        PrintError(streams.err, resultFolder, e);
        return kExitFailed;
    }

    TOrderedRun run;
    run.folder = GetCurrentDir();
    run.names = names;
    run.resultFolder = resultFolder;
    run.settings = ConvertSettingsOf(options);
    run.decoding = DecodeOptionsOf(options);
    run.jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    run.memoryLimit = options.memoryLimit > 0 ? options.memoryLimit : DefaultMemoryLimit();

    TCliHost host(options, run.names, streams, interrupt, progress);
    // "W[ z T][, chybných: F][, vynechaných: S]".
    const std::string shownResult = TerminalSafe(resultFolder);
    // Once at the end, after the summary.
    const auto hints = [&] {
        host.HintOrientation();
        WarnLeftOutJpeg(streams.err, LeftOutJpegFiles(folder, options.mask));
    };
    try {
        const TRunEnd end = RunOrdered(run, results, host);
        progress.Clear();
        if (end == TRunEnd::Cancelled) {
            std::fprintf(streams.out, "Zrušeno, převedeno obrázků: %s (%s)\n",
                         host.CountsText(true).c_str(), shownResult.c_str());
            hints();
            return kExitCancelled;
        }
        std::fprintf(streams.out, "Hotovo, převedeno obrázků: %s (%s)\n",
                     host.CountsText(false).c_str(), shownResult.c_str());
        if (options.open && !ShellOpen(resultFolder))
            std::fprintf(streams.out, "Složka s výsledkem: %s\n", shownResult.c_str());
        hints();
        return host.FailedCount() > 0 ? kExitFailed : kExitDone;
    } catch (const std::exception& e) {
        progress.Clear();
        // Named by what it concerns: the picture that failed, or else the result folder.
        PrintError(streams.err,
                   host.FailingPicture().empty() ? resultFolder : host.FailingPicture(), e);
        if (!host.FailingPicture().empty())
            std::fprintf(streams.out, "Zastaveno, převedeno obrázků: %s (%s)\n",
                         host.CountsText(false).c_str(), shownResult.c_str());
        hints();
        return kExitFailed;
    }
}
