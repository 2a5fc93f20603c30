#pragma once
// The command line's arguments as options: a pure function from argv to what to do, or a usage
// error with its message. Nothing is read or written here.

#include "platform/Color.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct CliOptions {
    // The settings file's defaults; the file manager is opened only when asked.
    CliOptions();

    std::string size;
    int32_t quality;
    bool square;
    TColor background;
    bool open = false;
    // A picture that fails is reported and skipped instead of ending the run.
    bool keepGoing = false;
    // The folder the results go to; empty for the source folder's "vysledek_obralec".
    std::string output;
    // Pictures converted at once; 0 for one per online processor.
    int jobs = 0;
    // Each picture turned or mirrored as its EXIF orientation says.
    bool autoOrient = false;
    // Empty for the current folder.
    std::string folder;

    friend bool operator==(const CliOptions&, const CliOptions&) = default;
};

enum class CliAction { Run, Help, Version };

struct CliCommand {
    CliAction action = CliAction::Run;
    CliOptions options;
    friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

struct CliUsageError {
    // Czech, without the program's name or a final newline.
    std::string message;
    friend bool operator==(const CliUsageError&, const CliUsageError&) = default;
};

// args: the arguments after the program's name. "--name=value" and "--name value" both give a
// value, and so do "-j N" and "-jN" for the short options that take one; "--" ends the options;
// "-h" is "--help".
std::variant<CliCommand, CliUsageError> ParseArguments(const std::vector<std::string>& args);

// The usage lines, and the help that follows them for --help.
extern const char* const kCliUsage;
extern const char* const kCliHelp;
