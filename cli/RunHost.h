#pragma once
// The command line's host of a run: the progress line, the interrupt, the counts, the decoder's
// warnings and the notes of what was not carried over, a failure reported or ending the run, the
// report's lines, and the orientation hint at the end.

#include "batch/Engine.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Report.h"
#include "platform/Stream.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// Where a run prints: the summary on out; errors, warnings and the progress line (only when it
// is a terminal) on err.
struct TCliStreams {
    TStream out;
    TStream err;
};

class TCliRunHost : public IJobHost {
public:
    TCliRunHost(const CliOptions& options, const TJob& job, TCliStreams& streams,
                const TInterruptState& interrupt, TProgressDisplay& progress, TReport& report);

    bool Running() const { return m_started; }

    void Started() override { m_started = true; }
    // Ends the program after a second Ctrl+C, then draws the line for the picture at hand; after
    // a Ctrl+C the line keeps saying that the run is being cancelled.
    void BeforePicture(std::size_t index) override;
    bool CancelRequested() override;
    bool StopRequested() override { return CancelRequested(); }
    // Ctrl+C lets the pictures in progress be written.
    bool WritesStartedOnCancel() override { return true; }
    // The wait is where the process may end at once (a second Ctrl+C), as no result is being
    // written there.
    void AwaitConversion(IConversionWait& wait) override;
    // Prints what of the picture's profile and metadata was not carried over, writes its
    // report line, counts it, and turns a warning of its decoder into "varování: NAME: text".
    void Written(std::size_t index, const TConvertedPicture& picture,
                 uint32_t milliseconds) override;
    // With --keep-going: reports "NAME: text" and goes on; otherwise ends the run with the error
    // and what it concerns (EContext).
    bool Failed(std::size_t index, const std::exception& error) override;

    // A picture left as it is (--skip-existing), into the report.
    void Skipped(const TJobPicture& picture);
    // The report's summary: its end ("done", "cancelled", "stopped"), the counts, and what the
    // whole command took.
    void Summary(const char* end, int skipped, uint64_t milliseconds);

    // Once at the end of the run, after the summary: the pictures that viewers turn but the
    // results do not.
    void HintOrientation();

    // The summary's counts: "W[ z T][, chybných: F][, vynechaných: S][, přeskočených hotových:
    // K]".
    std::string CountsText(bool ofTotal, int skipped = 0) const;

    int Converted() const { return m_converted; }
    int FailedCount() const { return m_failed; }
    int Total() const { return static_cast<int>(m_job.pictures.size()); }
    // Pictures neither converted nor failed: the run stopped before them.
    int NotStarted() const { return Total() - m_converted - m_failed; }
    // The picture whose failure ended the run; empty when the run ended elsewhere.
    const std::string& FailingPicture() const { return m_failingPicture; }

private:
    std::string Name(std::size_t index) const { return std::string(m_job.pictures[index].Shown()); }
    TReportPicture Line(const TJobPicture& picture, const char* status) const;
    void Warn(std::size_t index, const std::string& text);
    // The result at index is one of a picture's several sizes, after another of them.
    bool SharesDecodingWithPrevious(std::size_t index) const;
    // Ends the program at once after a second Ctrl+C.
    void EndWhereAsked();

    const CliOptions& m_options;
    const TJob& m_job;
    TCliStreams& m_streams;
    const TInterruptState& m_interrupt;
    TProgressDisplay& m_progress;
    TReport& m_report;
    const std::chrono::steady_clock::time_point m_begun = std::chrono::steady_clock::now();
    bool m_started = false;
    int m_converted = 0;
    int m_failed = 0;
    // The text of the last failure shown, and the notes of the last result written.
    std::string m_lastFailure;
    std::vector<std::string> m_lastNotes;
    int m_unturned = 0;
    std::string m_failingPicture;
};
