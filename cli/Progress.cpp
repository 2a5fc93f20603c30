#include "cli/Progress.h"

#include "cli/Forms.h"
#include "platform/Utf8.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 24;
constexpr std::size_t kDefaultColumns = 80;

std::size_t TerminalColumns(int fd) {
    winsize ws{};
    return ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : kDefaultColumns;
}

} // namespace

std::string FitToWidth(const std::string& text, std::size_t columns) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); i += Utf8RunLength(text, i)) {
        // Continuation bytes at the start follow no character and take no column.
        if (IsUtf8Continuation(text[i]))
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

TProgressDisplay::TProgressDisplay(std::FILE* stream)
    : m_stream(stream), m_enabled(isatty(fileno(stream)) == 1) {}

void TProgressDisplay::Draw(int finished, int total, const std::string& name) {
    if (!m_enabled)
        return;
    std::fputs(ProgressLine(finished, total, name, TerminalColumns(fileno(m_stream))).c_str(),
               m_stream);
    std::fflush(m_stream);
}

void TProgressDisplay::Clear() {
    if (m_enabled)
        std::fputs("\r\033[K", m_stream);
}
