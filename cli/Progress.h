#pragma once
// The progress line on a terminal: a bar, the pictures finished of all, and the name of the
// picture about to start, redrawn in place on one line.

#include "platform/Stream.h"

#include <cstddef>
#include <string>

// The first columns characters of text (characters, not bytes: a name with diacritics is cut at
// a character boundary).
std::string FitToWidth(const std::string& text, std::size_t columns);

// The line as drawn: carriage return, the bar, "finished/total", the name (control characters
// escaped) fitted to the terminal's columns, and the erasure of what an earlier, longer line
// left.
std::string ProgressLine(int finished, int total, const std::string& name, std::size_t columns,
                         const std::string& rate = {});

// The rate after the count in a long run's line: "12,5 obr./s, zbývá 1:02:03" from the
// pictures finished in seconds; "" before the first is finished.
std::string RateText(int finished, int total, double seconds);

// Draws on stream, and only when it is a terminal.
class TProgressDisplay {
public:
    explicit TProgressDisplay(TStream& stream);

    bool Enabled() const { return m_enabled; }
    void Draw(int finished, int total, const std::string& name, const std::string& rate = {});
    // Erases the line, so that what follows starts on a clean one.
    void Clear();

private:
    TStream& m_stream;
    bool m_enabled;
};
