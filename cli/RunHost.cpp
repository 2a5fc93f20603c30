/*
 * Turns the calls of a run into the progress line, the warnings and failures on err, and the
 * report's lines. Results pass through Written or Failed, which raise the counts that the progress
 * line, Summary and CountsText are computed from. Repeats among one picture's sizes are found by
 * comparing a result with the job entry just before it and with the text kept from the last one,
 * so results have to arrive in the job's order.
 */
#include "cli/RunHost.h"

#include "cli/Messages.h"
#include "cli/Run.h"
#include "platform/Errors.h"
#include "platform/ReplaceFile.h"

#include <algorithm>

#include <unistd.h>

TCliRunHost::TCliRunHost(const CliOptions& options, const TJob& job, TCliStreams& streams,
                         const TInterruptState& interrupt, TProgressDisplay& progress,
                         TReport& report)
    : m_options(options), m_job(job), m_streams(streams), m_interrupt(interrupt),
      m_progress(progress), m_report(report) {}

bool TCliRunHost::CancelRequested() {
    return m_interrupt.CancelRequested();
}

void TCliRunHost::EndWhereAsked() {
    if (m_interrupt.EndRequested()) {
        // What the run has written and not yet committed goes, the names left as they were.
        RemoveOwnTempFiles();
        m_progress.Clear();
        m_streams.out.Flush();
        m_streams.err.Flush();
        // _exit runs no destructors and flushes no buffers, so the temporary files and both
        // streams are dealt with before it.
        _exit(kExitCancelled);
    }
}

void TCliRunHost::BeforePicture(std::size_t index) {
    EndWhereAsked();
    if (!m_progress.Enabled() || CancelRequested())
        return;
    // Failures count as finished too; the time runs from the making of this host.
    const int finished = m_converted + m_failed;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_begun).count();
    m_progress.Draw(finished, Total(), Name(index), RateText(finished, Total(), seconds));
}

void TCliRunHost::AwaitConversion(IConversionWait& wait) {
    // The interrupt is looked at before each Block, so a second Ctrl+C takes effect once the
    // current Block returns.
    while (!wait.Done()) {
        EndWhereAsked();
        wait.Block();
    }
}

TReportPicture TCliRunHost::Line(const TJobPicture& picture, const char* status) const {
    TReportPicture line;
    line.status = status;
    line.source = picture.source;
    line.relative = picture.Relative();
    line.result = m_job.ResultPath(picture);
    if (picture.size != TJobPicture::kOwnSize)
        line.size = m_options.convert.sizes.at(picture.size).Spelled();
    return line;
}

void TCliRunHost::Written(std::size_t index, const TConvertedPicture& picture,
                          uint32_t milliseconds) {
    // A picture at several sizes counts once, and its notes shared by every size are shown once.
    const bool again = SharesDecodingWithPrevious(index);
    if (picture.orientation != 1 && !m_options.convert.autoOrient && !again)
        ++m_unturned;
    // If one size left the notes A and B and the next has A and C, only C is shown for the second.
    for (const std::string& note : picture.notes)
        if (!again || std::find(m_lastNotes.begin(), m_lastNotes.end(), note) == m_lastNotes.end())
            Warn(index, note);
    m_lastNotes = picture.notes;
    if (m_report.Enabled()) {
        TReportPicture line = Line(m_job.pictures[index], "converted");
        line.width = picture.width;
        line.height = picture.height;
        line.bytes = picture.length;
        line.warning = picture.warning;
        line.milliseconds = milliseconds;
        line.filter = FilterName(picture.filter);
        line.carries = picture.carries;
        line.notes = picture.notes;
        line.leftOut = picture.leftOut;
        line.quality = picture.quality;
        m_report.Write(line);
    }
    ++m_converted;
    // A picture's decoder warns once, with its first result, however many sizes it is made at.
    if (picture.warning && !SharesDecodingWithPrevious(index))
        Warn(index, WarningText(*picture.warning));
}

// Has to be called while the exception is being handled, or current_exception() gives EContext
// nothing to carry. The report line and the count come before the throw, so a failure that ends
// the run is still in both.
bool TCliRunHost::Failed(std::size_t index, const std::exception& error) {
    if (m_report.Enabled()) {
        TReportPicture line = Line(m_job.pictures[index], "failed");
        line.error = FailureText(error);
        line.errorClass = ErrorClass(error);
        m_report.Write(line);
    }
    ++m_failed;
    const EContext failure(Name(index), std::current_exception());
    if (!m_options.keepGoing) {
        m_failingPicture = Name(index);
        throw failure;
    }
    // The results of one picture at several sizes fail together: the failure is shown once.
    const std::string shown = FailureText(error);
    // Only the message is held back: a picture failing alike at three sizes still adds three to
    // m_failed and three lines to the report.
    if (SharesDecodingWithPrevious(index) && shown == m_lastFailure)
        return true;
    m_lastFailure = shown;
    m_progress.Clear();
    PrintFailure(m_streams.err, failure);
    return true;
}

bool TCliRunHost::SharesDecodingWithPrevious(std::size_t index) const {
    // The test for 0 comes first, as index - 1 would wrap around to a huge index.
    return index > 0 && m_job.pictures[index].SharesDecodingWith(m_job.pictures[index - 1]);
}

void TCliRunHost::Skipped(const TJobPicture& picture) {
    if (m_report.Enabled())
        m_report.Write(Line(picture, "skipped"));
}

void TCliRunHost::Summary(const char* end, int skipped, uint64_t milliseconds) {
    if (!m_report.Enabled())
        return;
    TReportSummary line;
    line.end = end;
    // The job's pictures do not include the skipped ones, so they are added: 10 in the job and 2
    // skipped give 12, the sum of converted, failed, skipped and not started.
    line.total = Total() + skipped;
    line.converted = m_converted;
    line.failed = m_failed;
    line.skipped = skipped;
    line.notStarted = NotStarted();
    line.milliseconds = milliseconds;
    m_report.Write(line);
}

std::string TCliRunHost::CountsText(bool ofTotal, int skipped) const {
    // Counts of zero are left out. With 10 pictures, 6 converted and 1 failed, ofTotal gives "6 z
    // 10, chybných: 1, vynechaných: 3".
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

void TCliRunHost::HintOrientation() {
    // Flushed first so that the summary stays ahead of the hint where both streams lead to one
    // terminal.
    m_streams.out.Flush();
    if (m_unturned > 0)
        m_streams.err.Line(
            "varování: obrázků s orientací EXIF jinou než 1: " + std::to_string(m_unturned) +
            "; výsledky nejsou otočené, otočí je --auto-orient");
}

void TCliRunHost::Warn(std::size_t index, const std::string& text) {
    // Without this the warning would run into the progress line still on the terminal.
    m_progress.Clear();
    m_streams.err.Line("varování: " + Concerning(Name(index), text));
}
