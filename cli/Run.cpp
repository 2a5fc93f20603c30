#include "cli/Run.h"

#include "batch/FileList.h"
#include "batch/OrderedRun.h"
#include "cli/Forms.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Shell.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kNoPictures = "Ve vybraném umístění nejsou žádné obrázky.";

// A path without the slashes it may end with ("/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Half of the memory available as the run starts: the rest stays for the system and the other
// programs. Without the system's word, no limit.
uint64_t DefaultMemoryLimit() {
    const std::optional<uint64_t> available = AvailableMemory();
    return available ? std::max<uint64_t>(*available / 2, 1) : UINT64_MAX;
}

int DefaultJobs() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1024)) : 1;
}

void PrintError(std::FILE* err, const std::string& concerns, const std::exception& error) {
    std::fprintf(err, "%s\n", TerminalSafe(concerns + ": " + FailureText(error)).c_str());
}

class TCliHost : public IOrderedRunHost {
public:
    TCliHost(const CliOptions& options, const std::vector<std::string>& names,
             const TCliStreams& streams, const TInterruptState& interrupt,
             TProgressDisplay& progress)
        : m_options(options), m_names(names), m_streams(streams), m_interrupt(interrupt),
          m_progress(progress) {}

    bool CancelRequested() override { return m_interrupt.CancelRequested(); }

    // Draws the line for the picture waited for; after a Ctrl+C the line keeps saying that the
    // run is being cancelled.
    void Waiting(int index) override {
        if (m_progress.Enabled() && !CancelRequested())
            m_progress.Draw(m_converted + m_failed, Total(), Name(index));
    }

    // Ends the program after a second Ctrl+C.
    void Idle() override {
        if (m_interrupt.EndRequested()) {
            m_progress.Clear();
            std::fflush(m_streams.out);
            std::fflush(m_streams.err);
            _exit(kExitCancelled);
        }
    }

    // Counts the picture; a warning of its decoder becomes "varování: NAME: text".
    void Written(int index, const std::optional<TJpegWarning>& warning) override {
        ++m_converted;
        if (warning) {
            m_progress.Clear();
            std::fprintf(m_streams.err, "varování: %s\n",
                         TerminalSafe(Name(index) + ": " + WarningText(*warning)).c_str());
        }
    }

    // Prints what of the picture's profile and metadata was not carried over, and counts the
    // pictures that carry an orientation the run did not apply.
    void Noted(int index, int orientation, const std::vector<std::string>& notes) override {
        if (orientation != 1 && !m_options.autoOrient)
            ++m_unturned;
        for (const std::string& note : notes) {
            m_progress.Clear();
            std::fprintf(m_streams.err, "varování: %s\n",
                         TerminalSafe(Name(index) + ": " + note).c_str());
        }
    }

    // Once at the end of the run, after the summary: the pictures that viewers turn but the
    // results do not.
    void HintOrientation() const {
        std::fflush(m_streams.out);
        if (m_unturned > 0)
            std::fprintf(m_streams.err,
                         "varování: obrázků s orientací EXIF jinou než 1: %d; výsledky nejsou "
                         "otočené, otočí je --auto-orient\n",
                         m_unturned);
    }

    // With --keep-going: reports "NAME: text" and goes on; otherwise remembers the name for the
    // message that ends the run.
    bool Failed(int index, const std::exception& error) override {
        ++m_failed;
        if (!m_options.keepGoing) {
            m_failingPicture = Name(index);
            return false;
        }
        m_progress.Clear();
        PrintError(m_streams.err, Name(index), error);
        return true;
    }

    int Converted() const { return m_converted; }
    int FailedCount() const { return m_failed; }
    // Pictures neither converted nor failed: the run stopped before them.
    int Skipped() const { return Total() - m_converted - m_failed; }
    int Total() const { return static_cast<int>(m_names.size()); }
    // The picture whose failure ended the run; empty when the run ended elsewhere.
    const std::string& FailingPicture() const { return m_failingPicture; }

private:
    const std::string& Name(int index) const { return m_names[static_cast<std::size_t>(index)]; }

    const CliOptions& m_options;
    const std::vector<std::string>& m_names;
    const TCliStreams& m_streams;
    const TInterruptState& m_interrupt;
    TProgressDisplay& m_progress;
    int m_converted = 0;
    int m_failed = 0;
    int m_unturned = 0;
    std::string m_failingPicture;
};

} // namespace

int RunFolder(const CliOptions& options, const TCliStreams& streams,
              const TInterruptState& interrupt) {
    // Both named against the directory the program was started in.
    const std::string folder =
        ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder);
    const std::string output = options.output.empty()
                                   ? std::string()
                                   : WithoutTrailingSlashes(ExpandFileName(options.output));
    // Results under the sources' own names would replace them.
    if (!output.empty() && SameFileObject(output, folder)) {
        std::fprintf(streams.err,
                     "obralec-cli: výstupní složka „%s“ je složka s obrázky, výsledky by je "
                     "přepsaly\n",
                     TerminalSafe(output).c_str());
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
    run.settings.size = options.size;
    run.settings.square = options.square;
    run.settings.background = options.background;
    run.settings.quality = static_cast<uint8_t>(options.quality);
    run.settings.autoOrient = options.autoOrient;
    run.settings.keepIcc = options.keepIcc;
    run.settings.toSrgb = options.srgb;
    run.settings.keepExif = options.keepExif;
    run.settings.stripGps = options.stripGps;
    run.settings.keepDate = options.keepDate;
    run.decoding.readIccProfile = options.keepIcc || options.srgb;
    run.jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    run.memoryLimit = options.memoryLimit > 0 ? options.memoryLimit : DefaultMemoryLimit();

    TCliHost host(options, run.names, streams, interrupt, progress);
    // "W[ z T][, chybných: F][, vynechaných: S]".
    const auto counts = [&host](bool ofTotal) {
        std::string text = std::to_string(host.Converted());
        if (ofTotal)
            text += " z " + std::to_string(host.Total());
        if (host.FailedCount() > 0)
            text += ", chybných: " + std::to_string(host.FailedCount());
        if (host.Skipped() > 0)
            text += ", vynechaných: " + std::to_string(host.Skipped());
        return text;
    };
    const std::string shownResult = TerminalSafe(resultFolder);
    try {
        const TRunEnd end = RunOrdered(run, results, host);
        progress.Clear();
        if (end == TRunEnd::Cancelled) {
            std::fprintf(streams.out, "Zrušeno, převedeno obrázků: %s (%s)\n", counts(true).c_str(),
                         shownResult.c_str());
            host.HintOrientation();
            return kExitCancelled;
        }
        std::fprintf(streams.out, "Hotovo, převedeno obrázků: %s (%s)\n", counts(false).c_str(),
                     shownResult.c_str());
        if (options.open && !ShellOpen(resultFolder))
            std::fprintf(streams.out, "Složka s výsledkem: %s\n", shownResult.c_str());
        host.HintOrientation();
        return host.FailedCount() > 0 ? kExitFailed : kExitDone;
    } catch (const std::exception& e) {
        progress.Clear();
        // Named by what it concerns: the picture that failed, or else the result folder.
        PrintError(streams.err,
                   host.FailingPicture().empty() ? resultFolder : host.FailingPicture(), e);
        if (!host.FailingPicture().empty())
            std::fprintf(streams.out, "Zastaveno, převedeno obrázků: %s (%s)\n",
                         counts(false).c_str(), shownResult.c_str());
        host.HintOrientation();
        return kExitFailed;
    }
}
