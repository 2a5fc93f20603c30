#pragma once
// The command line's run: its pictures converted in order by RunOrdered, its progress on the
// terminal's progress line, its warnings and failures on standard error, its cancel request
// from Ctrl+C.

#include "batch/OrderedRun.h"
#include "cli/Options.h"
#include "cli/Progress.h"

#include <string>
#include <vector>

// The program's exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

class TCliHost : public IOrderedRunHost {
public:
    TCliHost(const CliOptions& options, const std::vector<std::string>& names,
             TProgressDisplay& progress);

    bool CancelRequested() override;
    // Draws the line for the picture waited for.
    void Waiting(int index) override;
    // Ends the program after a second Ctrl+C.
    void Idle() override;
    // Counts the picture; a warning of its decoder becomes "varování: NAME: text".
    void Written(int index, const std::optional<TJpegWarning>& warning) override;
    // With --keep-going: reports "NAME: text" and goes on; otherwise remembers the name for the
    // message that ends the run.
    bool Failed(int index, const std::exception& error) override;

    int Converted() const { return m_converted; }
    int FailedCount() const { return m_failed; }
    // Pictures neither converted nor failed: the run stopped before them.
    int Skipped() const { return Total() - m_converted - m_failed; }
    int Total() const { return static_cast<int>(m_names.size()); }
    // The picture whose failure ended the run; empty when the run ended elsewhere.
    const std::string& FailingPicture() const { return m_failingPicture; }

private:
    const CliOptions& m_options;
    const std::vector<std::string>& m_names;
    TProgressDisplay& m_progress;
    int m_converted = 0;
    int m_failed = 0;
    std::string m_failingPicture;
};

// The text a failure is reported with: the error box's text and, where that is a bare code of
// the system's (an EInOutError), the system's own explanation in parentheses.
std::string FailureText(const std::exception& error);

// What a decoder's warning means for the picture, in Czech, with libjpeg's own words where
// they add something.
std::string WarningText(const TJpegWarning& warning);

// Makes Ctrl+C a cancel request: no new picture starts, those in progress are finished and
// written, then the run stops. On a terminal the progress line says so at once. A second
// Ctrl+C ends the program within milliseconds, between two writes, so no result is left torn
// and no temporary file beside them.
void InstallInterruptHandler();

// Converts the options' folder and prints the outcome: the summary on standard output, an
// error or "no pictures" on standard error. Returns the exit code.
int RunFolder(const CliOptions& options);
