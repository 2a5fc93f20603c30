// obralec-cli: the batch conversion of one folder for scripts and machines without a display.
// The arguments become options, and the same ProcessFolder as the window's runs through the
// command line's host.

#include "batch/ProcessFolder.h"
#include "cli/Forms.h"
#include "cli/Host.h"
#include "cli/Options.h"
#include "platform/Errors.h"

#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char** argv) {
    const auto parsed = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<CliUsageError>(&parsed)) {
        std::fprintf(stderr, "obralec-cli: %s\n%sNápověda: obralec-cli --help\n",
                     TerminalSafe(error->message).c_str(), kCliUsage);
        return kExitUsage;
    }
    const CliCommand& command = std::get<CliCommand>(parsed);
    switch (command.action) {
    case CliAction::Help:
        std::printf("%s%s", kCliUsage, kCliHelp);
        return kExitDone;
    case CliAction::Version:
        std::printf("obralec-cli %s\n", OBRALEC_VERSION);
        return kExitDone;
    case CliAction::Run:
        break;
    }
    try {
        InstallInterruptHandler();
        return RunFolder(command.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", TerminalSafe(ErrorBoxText(e.what())).c_str());
        return kExitFailed;
    }
}
