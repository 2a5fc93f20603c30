#include "cli/Host.h"

#include "batch/FileList.h"
#include "cli/Forms.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/Shell.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

namespace {

constexpr const char* kNoPictures = "Ve vybraném umístění nejsou žádné obrázky.";
constexpr char kCancelling[] =
    "\r\033[KRuším, jakmile budou hotové převáděné obrázky (znovu Ctrl+C: hned)...";

// Set by the signal handler, in whichever thread the signal lands, and read by all of them.
std::atomic<int> g_cancelRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
bool g_stderrIsTerminal = false;

// 1 after the first Ctrl+C, 2 after the second: the run's waiting thread then ends the
// program between two writes, so that no result is left written in part.
extern "C" void OnInterrupt(int) {
    if (g_cancelRequested.fetch_add(1) > 0)
        return;
    // write() is safe here; the progress line is replaced until the run stops.
    if (g_stderrIsTerminal && write(STDERR_FILENO, kCancelling, sizeof kCancelling - 1) < 0) {
        // Nothing to do about a terminal that takes no more output.
    }
}

// A path without the slashes it may end with ("/" stays).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

int DefaultJobs() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1024)) : 1;
}

void PrintError(const std::string& concerns, const std::exception& error) {
    std::fprintf(stderr, "%s\n", TerminalSafe(concerns + ": " + FailureText(error)).c_str());
}

} // namespace

TCliHost::TCliHost(const CliOptions& options, const std::vector<std::string>& names,
                   TProgressDisplay& progress)
    : m_options(options), m_names(names), m_progress(progress) {}

bool TCliHost::CancelRequested() {
    return g_cancelRequested.load() != 0;
}

void TCliHost::Idle() {
    if (g_cancelRequested.load() >= 2) {
        m_progress.Clear();
        std::fflush(stdout);
        _exit(kExitCancelled);
    }
}

void TCliHost::Waiting(int index) {
    // After a Ctrl+C the line keeps saying that the run is being cancelled.
    if (m_progress.Enabled() && !CancelRequested())
        m_progress.Draw(m_converted + m_failed, Total(), m_names[static_cast<std::size_t>(index)]);
}

void TCliHost::Written(int index, const std::optional<TJpegWarning>& warning) {
    ++m_converted;
    if (warning) {
        m_progress.Clear();
        std::fprintf(
            stderr, "varování: %s\n",
            TerminalSafe(m_names[static_cast<std::size_t>(index)] + ": " + WarningText(*warning))
                .c_str());
    }
}

bool TCliHost::Failed(int index, const std::exception& error) {
    const std::string& name = m_names[static_cast<std::size_t>(index)];
    ++m_failed;
    if (!m_options.keepGoing) {
        m_failingPicture = name;
        return false;
    }
    m_progress.Clear();
    PrintError(name, error);
    return true;
}

std::string FailureText(const std::exception& error) {
    std::string text = ErrorBoxText(error.what());
    if (const auto* io = dynamic_cast<const EInOutError*>(&error); io && io->OsErrno() != 0)
        text += " (" + OsErrorMessage(io->OsErrno()) + ")";
    return text;
}

std::string WarningText(const TJpegWarning& warning) {
    switch (warning.kind) {
    case TJpegWarningKind::Truncated:
        return "soubor končí předčasně, obrázek je neúplný";
    case TJpegWarningKind::Corrupt:
        return "poškozená data, obrázek může mít vadná místa (" + warning.text + ")";
    case TJpegWarningKind::Other:
        break;
    }
    return "knihovna libjpeg hlásí: " + warning.text;
}

void InstallInterruptHandler() {
    g_stderrIsTerminal = isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a Ctrl+C must not turn a file read of the picture in progress into an error.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

int RunFolder(const CliOptions& options) {
    // Both named against the directory the program was started in.
    const std::string folder =
        ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder);
    const std::string output = options.output.empty()
                                   ? std::string()
                                   : WithoutTrailingSlashes(ExpandFileName(options.output));
    // Results under the sources' own names would replace them.
    if (!output.empty() && SameFileObject(output, folder)) {
        std::fprintf(stderr,
                     "obralec-cli: výstupní složka „%s“ je složka s obrázky, výsledky by je "
                     "přepsaly\n",
                     TerminalSafe(output).c_str());
        return kExitUsage;
    }

    TFileList list(folder);
    TProgressDisplay progress;
    std::vector<std::string> names;
    std::string resultFolder;
    try {
        // The count first, which lists the folder.
        const int count = list.Count();
        if (count == 0) {
            std::fprintf(stderr, "%s\n", kNoPictures);
            return kExitFailed;
        }
        for (int i = 0; i < count; ++i)
            names.push_back(list.Item(i));
        // The run keeps to the folder as it is now, by its own name.
        SetCurrentDir(folder);
        const std::string current = GetCurrentDir();
        resultFolder = output.empty() ? ResultFolder(current) : output;
    } catch (const std::exception& e) {
        PrintError(folder, e);
        return kExitFailed;
    }
    try {
        // A folder of the user's may hold other programs' files: only what a killed run left of
        // these pictures is removed there.
        PrepareResultFolder(resultFolder, output.empty() ? nullptr : &names);
    } catch (const std::exception& e) {
        PrintError(resultFolder, e);
        return kExitFailed;
    }

    TOrderedRun run;
    run.folder = GetCurrentDir();
    run.names = names;
    run.resultFolder = resultFolder;
    run.settings.size = *ParseSize(options.size);
    run.settings.square = options.square;
    run.settings.background = options.background;
    run.settings.quality = static_cast<uint8_t>(options.quality);
    run.settings.autoOrient = options.autoOrient;
    run.jobs = options.jobs > 0 ? options.jobs : DefaultJobs();

    TCliHost host(options, run.names, progress);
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
        const TRunEnd end = RunOrdered(run, host);
        progress.Clear();
        if (end == TRunEnd::Cancelled) {
            std::printf("Zrušeno, převedeno obrázků: %s (%s)\n", counts(true).c_str(),
                        shownResult.c_str());
            return kExitCancelled;
        }
        std::printf("Hotovo, převedeno obrázků: %s (%s)\n", counts(false).c_str(),
                    shownResult.c_str());
        if (options.open && !ShellOpen(resultFolder))
            std::printf("Složka s výsledkem: %s\n", shownResult.c_str());
        return host.FailedCount() > 0 ? kExitFailed : kExitDone;
    } catch (const std::exception& e) {
        progress.Clear();
        // Named by what it concerns: the picture that failed, or else the result folder.
        PrintError(host.FailingPicture().empty() ? resultFolder : host.FailingPicture(), e);
        if (!host.FailingPicture().empty())
            std::printf("Zastaveno, převedeno obrázků: %s (%s)\n", counts(false).c_str(),
                        shownResult.c_str());
        return kExitFailed;
    }
}
