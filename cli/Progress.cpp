/*
 * Builds the progress line as a string and writes it over the one before. Draw asks the terminal
 * for its width on each call, so a resized window is followed; ProgressLine then puts the text
 * together and FitToWidth cuts the name to the columns left. Width is counted as one column per
 * character, not per byte. On a stream that is not a terminal, Draw and Clear write nothing.
 */
#include "cli/Progress.h"

#include "cli/Forms.h"
#include "platform/Utf8.h"

#include <cstdint>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 24;
constexpr std::size_t kDefaultColumns = 80;

// A terminal may answer with 0 columns, which would leave no room for a name, so that gives the
// default just as a failed call does.
std::size_t TerminalColumns(int fd) {
    winsize ws{};
    return ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : kDefaultColumns;
}

std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (const char c : text)
        columns += !IsUtf8Continuation(c);
    return columns;
}

} // namespace

std::string RateText(int finished, int total, double seconds) {
    if (finished <= 0 || seconds <= 0)
        return {};
    const double rate = finished / seconds;
    // Adding 0.5 before the cast rounds to the nearest second. 10 of 100 pictures in 4 s is 2.5 a
    // second, so the other 90 take 36 s: "2,5 obr./s, zbývá 0:00:36".
    const auto left = static_cast<long long>((total - finished) / rate + 0.5);
    char text[160];
    // The decimal comma, as Czech writes it.
    const auto tenths = static_cast<long long>(rate * 10 + 0.5);
    std::snprintf(text, sizeof text, "%lld,%lld obr./s, zbývá %lld:%02lld:%02lld", tenths / 10,
                  tenths % 10, left / 3600, left / 60 % 60, left % 60);
    return text;
}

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

std::string ProgressLine(int finished, int total, const std::string& name, std::size_t columns,
                         const std::string& rate) {
    // Multiplied in 64 bits, as 24 * finished could overflow an int. finished must not exceed
    // total, or the count of dashes below could turn negative.
    const int filled = total > 0 ? static_cast<int>(int64_t{kBarWidth} * finished / total) : 0;
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                       std::to_string(finished) + "/" + std::to_string(total) + " ";
    if (!rate.empty())
        line += rate + " ";
    // The carriage return takes no column, hence the 1 taken off. The name leaves the last column
    // free, so the line does not wrap: "7/10" without a rate uses 32 columns, and 80 leave 47. The
    // comparison keeps the unsigned subtraction from wrapping on a narrow terminal.
    const std::size_t used = Columns(line) - 1;
    line += FitToWidth(TerminalSafe(name), columns > used + 1 ? columns - used - 1 : 0);
    line += "\033[K";
    return line;
}

TProgressDisplay::TProgressDisplay(TStream& stream)
    : m_stream(stream), m_enabled(stream.IsTerminal()) {}

void TProgressDisplay::Draw(int finished, int total, const std::string& name,
                            const std::string& rate) {
    if (!m_enabled)
        return;
    m_stream.Write(ProgressLine(finished, total, name, TerminalColumns(m_stream.Fd()), rate));
    m_stream.Flush();
}

void TProgressDisplay::Clear() {
    if (m_enabled)
        m_stream.Write("\r\033[K");
}
