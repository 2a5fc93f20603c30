#pragma once
// The command line's run, one way for every kind: the options become a plan and its job (a
// folder, a tree or a list, its shard, the results there left as they are), the engine runs it
// with the command line's host, and the outcome is printed: the summary on out; errors, warnings
// and the progress line on err; the report where it was asked for.

#include "batch/Picture.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/RunHost.h"

// The program's exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;

// The window's message for a folder without pictures.
inline constexpr const char* kNoPictures = "Ve vybraném umístění nejsou žádné obrázky.";

// Runs the options' folder, tree or list and prints the outcome. Returns the exit code. The
// current directory is the one the program was started in throughout. After a second interrupt
// the process ends between two writes, with kExitCancelled.
int RunCommand(const CliOptions& options, TCliStreams& streams, const TInterruptState& interrupt);

// What every picture of a run is decoded with: its profile read where it is kept or used.
TDecodeOptions DecodeOptionsOf(const CliOptions& options);
