#pragma once
// The batch host of the command line: the run's inputs from the options, its progress to the
// terminal's progress line, and its cancel request from Ctrl+C.

#include "batch/FileList.h"
#include "batch/ProcessFolder.h"
#include "cli/Options.h"
#include "cli/Progress.h"

// The program's exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

class TCliHost : public IBatchHost {
public:
    TCliHost(const CliOptions& options, TFileList& list, TProgressDisplay& progress);

    std::string WorkingFolder() override { return m_list.Directory(); }
    int FileCount() override { return m_list.Count(); }
    std::string FileItem(int index) override { return m_list.Item(index); }

    std::string SizeText() override { return m_options.size; }
    bool SquareOption() override { return m_options.square; }
    TColor BackgroundColor() override { return m_options.background; }
    int32_t Quality() override { return m_options.quality; }

    bool CancelRequested() override;
    // A fresh process has no earlier request to clear, and a Ctrl+C pressed while the folder
    // was being listed must still count.
    void ClearCancelRequest() override {}

    void SetProgressMax(int max) override { m_max = max; }
    void SetProgressPosition(int position) override;
    // The only moment between two pictures: draws the line for the picture about to start.
    void ProcessPendingEvents() override;

    // With --keep-going: reports "NAME: text" and goes on; otherwise remembers the name for the
    // message that ends the run.
    bool PictureFailed(const std::string& name, const std::exception& error) override;

    bool OpenResultOption() override { return m_options.open; }
    // Asks the file manager; where there is none to ask, prints the folder instead.
    void OpenFolder(const std::string& path) override;

    // Pictures converted, and pictures that failed and were skipped.
    int Converted() const { return m_finished - m_failed; }
    int Failed() const { return m_failed; }
    int Total() const { return m_max; }
    // The picture whose failure ended the run; empty when the run ended elsewhere.
    const std::string& FailingPicture() const { return m_failingPicture; }

private:
    const CliOptions& m_options;
    TFileList& m_list;
    TProgressDisplay& m_progress;
    int m_max = 0;
    int m_finished = 0;
    int m_failed = 0;
    std::string m_failingPicture;
};

// The text a failure is reported with: the error box's text and, where that is a bare code of
// the system's (an EInOutError), the system's own explanation in parentheses.
std::string FailureText(const std::exception& error);

// Makes Ctrl+C a cancel request: the picture in progress is finished, then the run stops. On a
// terminal the progress line says so at once.
void InstallInterruptHandler();

// Converts the options' folder as the window's start button does and prints the outcome: the
// summary on standard output, an error or "no pictures" on standard error. Returns the exit code.
int RunFolder(const CliOptions& options);
