// obralec-cli: the batch conversion of one folder for scripts and machines without a display.
// The arguments become options, and RunCommand converts their folder, tree or list with the
// engine, several pictures at once, written in the list's order, Ctrl+C asking it to cancel; a
// message stream that is closed, or whose reader goes away, ends the messages but not the run.

#include "cli/Forms.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Run.h"
#include "cli/StandardStreams.h"
#include "platform/Errors.h"
#include "platform/Memory.h"

#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char** argv) {
    ReturnLargeBlocksWhenFreed();
    PrepareStandardStreams();
    // The one place an exception ends the program, whatever part of it was working.
    try {
        const auto parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (const auto* error = std::get_if<CliUsageError>(&parsed)) {
            std::fputs(UsageErrorText(*error).c_str(), stderr);
            return kExitUsage;
        }
        const CliCommand& command = std::get<CliCommand>(parsed);
        switch (command.action) {
        case CliAction::Help:
            std::fputs(HelpText().c_str(), stdout);
            return kExitDone;
        case CliAction::Version:
            std::printf("obralec-cli %s\n", OBRALEC_VERSION);
            return kExitDone;
        case CliAction::Run:
            break;
        }
        TCliStreams streams{TStream::Borrow(stdout), TStream::Borrow(stderr)};
        return RunCommand(command.options, streams, InstallInterruptHandler());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", TerminalSafe(ErrorBoxText(e.what())).c_str());
        return kExitFailed;
    }
}
