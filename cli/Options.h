#pragma once
// The command line's arguments as options: a pure function from argv to what to do, or a usage
// error with its message, both read from one table of the options, which the usage lines and
// --help are written from too. Nothing is read or written here.

#include "batch/Convert.h"
#include "batch/FileList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct CliOptions {
    // What every picture is converted with: the settings file's defaults (ImageSetup.h), and
    // what the options change of them. The file manager is opened only when asked.
    TConvertSettings convert;
    // The one size of --size is filled and cropped ("200x200^"): at the centre unless --crop
    // says where.
    bool sizeFills = false;
    bool open = false;
    // A picture that fails is reported and skipped instead of ending the run.
    bool keepGoing = false;
    // The folder the results go to; empty for the source folder's "vysledek_obralec".
    std::string output;
    // Pictures converted at once; 0 for one per processor the process may use.
    int jobs = 0;
    // Bytes the pictures being decoded may hold together; 0 for half the memory the process may
    // use.
    uint64_t memoryLimit = 0;
    // Empty for the current folder.
    std::string folder;

    // The folder's subfolders too, each into its own result folder or mirrored under output.
    bool recursive = false;
    // The pictures listed in this file ("-" for standard input) in place of a folder's.
    std::string filesFrom;
    // The list's paths end with NUL, not with a line end.
    bool nullSeparated = false;
    // What the listed pictures' results are mirrored from under output; empty for the current
    // folder.
    std::string base;
    // The file list's patterns, separated by ";".
    std::string mask = kPictureMask;
    // --shard: this run's share of the pictures; count 0 with shardAuto for the count the job
    // runner tells.
    bool sharded = false;
    bool shardAuto = false;
    uint32_t shardIndex = 0;
    uint32_t shardCount = 1;
    // A picture whose result is there already, not empty and not older, is left as it is.
    bool skipExisting = false;
    // Where the JSON Lines report goes ("-" for standard output); empty for none.
    std::string report;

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

// How an option appears in the usage lines.
enum class CliUsageForm {
    Own,    // "[--size N]"
    OrNext, // "[--square | --no-square]", with the option after it in the table
    Absent, // not a way to run: --help, --version
};

// One option of the command line.
struct CliOptionSpec {
    const char* name;
    // 'j' for "-j"; 0 for none.
    char shortName = 0;
    // The value's name in the usage and the help ("N"); none for a switch.
    const char* value = nullptr;
    // The value may be left out, and is then given only written on ("--sharpen=0.5"): a word
    // after the option is the folder. apply gets "" without one.
    bool valueOptional = false;
    // Its text in --help; each '\n' starts another line under the first.
    std::string help;
    CliUsageForm usage = CliUsageForm::Own;
    // False where the short form is accepted but not shown in --help ("-h").
    bool shortListed = true;
    // Takes the option's value (empty for a switch) into the command; spelled is the option as
    // written, for the message of a value it refuses.
    std::optional<CliUsageError> (*apply)(CliCommand& command, const std::string& value,
                                          const std::string& spelled) = nullptr;
};

// Every option, in the order of the usage lines and --help.
std::span<const CliOptionSpec> CliOptionTable();

// args: the arguments after the program's name. "--name=value" and "--name value" both give a
// value, and so do "-j N" and "-jN" for the short options that take one; "--" ends the options.
std::variant<CliCommand, CliUsageError> ParseArguments(const std::vector<std::string>& args);

// The usage lines.
std::string UsageText();
// What --help prints: the usage lines, what the program does, the options, the examples.
std::string HelpText();
// What a usage error prints: the message (control characters escaped), the usage lines and
// where the help is.
std::string UsageErrorText(const CliUsageError& error);
