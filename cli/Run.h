#pragma once
// The command line's run: its pictures converted in order by RunOrdered, its progress on the
// terminal's progress line, its warnings and failures on the error stream, its cancel request
// from an interrupt state.

#include "batch/Convert.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"

#include <cstdint>
#include <cstdio>

// The program's exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

// Where a run prints: the summary on out; errors, warnings and the progress line (only when it
// is a terminal) on err.
struct TCliStreams {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Converts the options' folder and prints the outcome: the summary on out, an error or "no
// pictures" on err. Returns the exit code. Enters the folder, as the program runs there. After
// a second interrupt the process ends between two writes, with kExitCancelled.
int RunFolder(const CliOptions& options, const TCliStreams& streams,
              const TInterruptState& interrupt);

// A run with any of the library options (a tree, a list file, a mask, a shard, the results
// there left as they are, --shrink-only, a report): RunFolder hands it to RunLibrary.
bool IsLibraryRun(const CliOptions& options);
int RunLibrary(const CliOptions& options, const TCliStreams& streams,
               const TInterruptState& interrupt);

// What every picture of a run is converted with.
TConvertSettings ConvertSettingsOf(const CliOptions& options);
// What every picture of a run is decoded with: its profile read where it is kept or used.
TDecodeOptions DecodeOptionsOf(const CliOptions& options);
