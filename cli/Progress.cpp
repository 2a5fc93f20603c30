#include "cli/Progress.h"

#include "cli/Forms.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 24;
constexpr std::size_t kDefaultColumns = 80;

std::size_t TerminalColumns() {
    winsize ws{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col
                                                                       : kDefaultColumns;
}

} // namespace

std::string FitToWidth(const std::string& text, std::size_t columns) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (chars == columns)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::string ProgressLine(int finished, int total, const std::string& name, std::size_t columns) {
    const int filled = total > 0 ? kBarWidth * finished / total : 0;
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                       std::to_string(finished) + "/" + std::to_string(total) + " ";
    const std::size_t used = line.size() - 1;
    line += FitToWidth(TerminalSafe(name), columns > used + 1 ? columns - used - 1 : 0);
    line += "\033[K";
    return line;
}

TProgressDisplay::TProgressDisplay() : m_enabled(isatty(STDERR_FILENO) == 1) {}

void TProgressDisplay::Draw(int finished, int total, const std::string& name) {
    if (!m_enabled)
        return;
    std::fputs(ProgressLine(finished, total, name, TerminalColumns()).c_str(), stderr);
    std::fflush(stderr);
}

void TProgressDisplay::Clear() {
    if (m_enabled)
        std::fputs("\r\033[K", stderr);
}
