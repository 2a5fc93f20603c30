#include "cli/Host.h"

#include "cli/Forms.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"
#include "platform/Shell.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

constexpr const char* kNoPictures = "Ve vybraném umístění nejsou žádné obrázky.";
constexpr char kCancelling[] = "\r\033[KRuším, jakmile bude hotový tento obrázek...";

volatile std::sig_atomic_t g_cancelRequested = 0;
bool g_stderrIsTerminal = false;

extern "C" void OnInterrupt(int) {
    g_cancelRequested = 1;
    // write() is safe here; the progress line is replaced until the run stops.
    if (g_stderrIsTerminal && write(STDERR_FILENO, kCancelling, sizeof kCancelling - 1) < 0) {
        // Nothing to do about a terminal that takes no more output.
    }
}

} // namespace

TCliHost::TCliHost(const CliOptions& options, TFileList& list, TProgressDisplay& progress)
    : m_options(options), m_list(list), m_progress(progress) {}

bool TCliHost::CancelRequested() {
    return g_cancelRequested != 0;
}

void TCliHost::SetProgressPosition(int position) {
    if (position > 0)
        m_finished = position;
}

void TCliHost::ProcessPendingEvents() {
    if (!m_progress.Enabled())
        return;
    const std::string name = m_finished < m_max ? m_list.Item(m_finished) : std::string();
    m_progress.Draw(m_finished, m_max, name);
}

bool TCliHost::PictureFailed(const std::string& name, const std::exception& error) {
    if (!m_options.keepGoing) {
        m_failingPicture = name;
        return false;
    }
    ++m_failed;
    m_progress.Clear();
    std::fprintf(stderr, "%s\n", TerminalSafe(name + ": " + FailureText(error)).c_str());
    return true;
}

std::string FailureText(const std::exception& error) {
    std::string text = ErrorBoxText(error.what());
    if (const auto* io = dynamic_cast<const EInOutError*>(&error); io && io->OsErrno() != 0)
        text += " (" + OsErrorMessage(io->OsErrno()) + ")";
    return text;
}

void TCliHost::OpenFolder(const std::string& path) {
    if (!ShellOpen(path))
        std::printf("Složka s výsledkem: %s\n", TerminalSafe(path).c_str());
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
    const std::string folder =
        ExpandFileName(options.folder.empty() ? GetCurrentDir() : options.folder);
    TFileList list(folder);
    TProgressDisplay progress;
    TCliHost host(options, list, progress);
    try {
        // As the start button does: the count first, which lists the folder.
        if (list.Count() == 0) {
            std::fprintf(stderr, "%s\n", kNoPictures);
            return kExitFailed;
        }
        const TRunEnd end = ProcessFolder(host);
        progress.Clear();
        const std::string result = TerminalSafe(ResultFolder(GetCurrentDir()));
        const std::string failed =
            host.Failed() > 0 ? ", chybných: " + std::to_string(host.Failed()) : std::string();
        if (end == TRunEnd::Cancelled) {
            std::printf("Zrušeno, převedeno obrázků: %d z %d%s (%s)\n", host.Converted(),
                        host.Total(), failed.c_str(), result.c_str());
            return kExitCancelled;
        }
        std::printf("Hotovo, převedeno obrázků: %d%s (%s)\n", host.Converted(), failed.c_str(),
                    result.c_str());
        return host.Failed() > 0 ? kExitFailed : kExitDone;
    } catch (const std::exception& e) {
        progress.Clear();
        // Named by what it concerns: the picture that failed, or else the folder.
        const std::string& concerns =
            host.FailingPicture().empty() ? folder : host.FailingPicture();
        std::fprintf(stderr, "%s\n", TerminalSafe(concerns + ": " + FailureText(e)).c_str());
        return kExitFailed;
    }
}
