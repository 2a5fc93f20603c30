#include "cli/RunHost.h"

#include "cli/Forms.h"
#include "cli/Messages.h"

#include <cstdio>

#include <unistd.h>

void PrintError(std::FILE* err, const std::string& concerns, const std::exception& error) {
    std::fprintf(err, "%s\n", TerminalSafe(concerns + ": " + FailureText(error)).c_str());
}

void PrintUsageProblem(std::FILE* err, const std::string& message) {
    std::fprintf(err, "obralec-cli: %s\n", TerminalSafe(message).c_str());
}

void PrintOutputIsSource(std::FILE* err, const std::string& output) {
    PrintUsageProblem(err, "výstupní složka „" + output +
                               "“ je složka s obrázky, výsledky by je přepsaly");
}

void WarnLeftOutJpeg(std::FILE* err, int count) {
    if (count > 0)
        std::fprintf(err,
                     "varování: souborů s příponou .jpeg nebo .jpe, které maska vynechala: %d "
                     "(převede je --mask '*.jpg;*.jpeg;*.jpe')\n",
                     count);
}

TCliRunHost::TCliRunHost(const CliOptions& options, const TCliStreams& streams,
                         const TInterruptState& interrupt, TProgressDisplay& progress)
    : m_options(options), m_streams(streams), m_progress(progress), m_interrupt(interrupt) {}

bool TCliRunHost::CancelRequested() {
    return m_interrupt.CancelRequested();
}

void TCliRunHost::Idle() {
    if (m_interrupt.EndRequested()) {
        m_progress.Clear();
        std::fflush(m_streams.out);
        std::fflush(m_streams.err);
        _exit(kExitCancelled);
    }
}

void TCliRunHost::Committed(int index, const TConvertedPicture& picture, uint32_t) {
    if (picture.orientation != 1 && !m_options.autoOrient)
        ++m_unturned;
    for (const std::string& note : picture.notes)
        Warn(index, note);
}

void TCliRunHost::Written(int index, const std::optional<TPictureWarning>& warning) {
    ++m_converted;
    if (warning)
        Warn(index, WarningText(*warning));
}

bool TCliRunHost::Failed(int index, const std::exception& error) {
    ++m_failed;
    if (!m_options.keepGoing) {
        m_failingPicture = Name(index);
        return false;
    }
    m_progress.Clear();
    PrintError(m_streams.err, Name(index), error);
    return true;
}

std::string TCliRunHost::CountsText(bool ofTotal, int skipped) const {
    std::string text = std::to_string(Converted());
    if (ofTotal)
        text += " z " + std::to_string(Total());
    if (FailedCount() > 0)
        text += ", chybných: " + std::to_string(FailedCount());
    if (NotStarted() > 0)
        text += ", vynechaných: " + std::to_string(NotStarted());
    if (skipped > 0)
        text += ", přeskočených hotových: " + std::to_string(skipped);
    return text;
}

void TCliRunHost::HintOrientation() const {
    std::fflush(m_streams.out);
    if (m_unturned > 0)
        std::fprintf(m_streams.err,
                     "varování: obrázků s orientací EXIF jinou než 1: %d; výsledky nejsou "
                     "otočené, otočí je --auto-orient\n",
                     m_unturned);
}

void TCliRunHost::Warn(int index, const std::string& text) {
    m_progress.Clear();
    std::fprintf(m_streams.err, "varování: %s\n", TerminalSafe(Name(index) + ": " + text).c_str());
}
