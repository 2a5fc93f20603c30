#pragma once
// What both of the command line's runs (a folder, and a tree or list) tell of their pictures:
// the interrupt, the counts, the decoder's warnings and the notes of what was not carried over,
// a failure reported or kept for the run's last message, and the orientation hint at the end.

#include "batch/OrderedRun.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Run.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// The window's message for a folder without pictures.
inline constexpr const char* kNoPictures = "Ve vybraném umístění nejsou žádné obrázky.";

void PrintError(std::FILE* err, const std::string& concerns, const std::exception& error);
// "obralec-cli: message", for arguments that cannot be run (exit 2).
void PrintUsageProblem(std::FILE* err, const std::string& message);
// The output folder is the pictures' own: results under their names would replace them.
void PrintOutputIsSource(std::FILE* err, const std::string& output);
// Once at the end of a run: the files of the other JPEG spellings that the mask left out.
void WarnLeftOutJpeg(std::FILE* err, int count);

class TCliRunHost : public IOrderedRunHost {
public:
    TCliRunHost(const CliOptions& options, const TCliStreams& streams,
                const TInterruptState& interrupt, TProgressDisplay& progress);

    bool CancelRequested() override;
    // Ends the program after a second Ctrl+C.
    void Idle() override;
    // Prints what of the picture's profile and metadata was not carried over, and counts the
    // pictures that carry an orientation the run did not apply.
    void Committed(int index, const TConvertedPicture& picture, uint32_t milliseconds) override;
    // Counts the picture; a warning of its decoder becomes "varování: NAME: text".
    void Written(int index, const std::optional<TPictureWarning>& warning) override;
    // With --keep-going: reports "NAME: text" and goes on; otherwise remembers the name for the
    // message that ends the run.
    bool Failed(int index, const std::exception& error) override;

    // Once at the end of the run, after the summary: the pictures that viewers turn but the
    // results do not.
    void HintOrientation() const;

    // The summary's counts: "W[ z T][, chybných: F][, vynechaných: S]" and the pictures
    // skipped as done already.
    std::string CountsText(bool ofTotal, int skipped = 0) const;

    int Converted() const { return m_converted; }
    int FailedCount() const { return m_failed; }
    // Pictures neither converted nor failed: the run stopped before them.
    int NotStarted() const { return Total() - m_converted - m_failed; }
    virtual int Total() const = 0;
    // The picture whose failure ended the run; empty when the run ended elsewhere.
    const std::string& FailingPicture() const { return m_failingPicture; }

protected:
    // The picture as messages name it.
    virtual const std::string& Name(int index) const = 0;

    const CliOptions& m_options;
    const TCliStreams& m_streams;
    TProgressDisplay& m_progress;

private:
    void Warn(int index, const std::string& text);

    const TInterruptState& m_interrupt;
    int m_converted = 0;
    int m_failed = 0;
    int m_unturned = 0;
    std::string m_failingPicture;
};
