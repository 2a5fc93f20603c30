#include "cli/Interrupt.h"

#include "cli/Run.h"

#include <csignal>

#include <unistd.h>

namespace {

constexpr char kCancelling[] =
    "\r\033[KRuším, jakmile budou hotové převáděné obrázky (znovu Ctrl+C: hned)...";

constinit TInterruptState g_interrupt;
bool g_stderrIsTerminal = false;

extern "C" void OnInterrupt(int) {
    if (!g_interrupt.Interrupt()) {
        if (!g_interrupt.Writing())
            _exit(kExitCancelled);
        return;
    }
    // write() is safe here; the progress line is replaced until the run stops.
    if (g_stderrIsTerminal && write(STDERR_FILENO, kCancelling, sizeof kCancelling - 1) < 0) {
        // Nothing to do about a terminal that takes no more output.
    }
}

} // namespace

TInterruptState& InstallInterruptHandler() {
    g_stderrIsTerminal = isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a Ctrl+C must not turn a file read of the picture in progress into an error.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    return g_interrupt;
}
