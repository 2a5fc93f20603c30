#pragma once
// The bad-input corpus of tests/fixtures/bad: its manifest, and each case put in place as a file
// of a folder, the way the batch meets it. Shared by the core test and the obralec-cli test.

#include "support/TestSupport.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bad_input {

// One line of MANIFEST.tsv. stage is the step that fails ("-" for none), errorClass and message
// what it throws ("{path}" stands for the input's full path), cli what obralec-cli does with the
// file alone in its folder: "error" (exit 1 and the message), "converted" or "not listed";
// warning what obralec-cli prints of a converted file after "varování: NAME: " ("-": nothing).
struct Case {
    std::string name, source, stage, errorClass, message, cli, description, warning;
    bool Fails() const { return stage != "-"; }
};

inline std::vector<Case> ReadManifest() {
    std::istringstream in(testing_support::ReadText(testing_support::Fixture("bad/MANIFEST.tsv")));
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 8)
            throw std::runtime_error("MANIFEST.tsv: 8 fields expected in: " + line);
        cases.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                         fields[6], fields[7]});
    }
    return cases;
}

inline std::string Substitute(std::string text, const std::string& path) {
    if (const auto at = text.find("{path}"); at != std::string::npos)
        text.replace(at, 6, path);
    return text;
}

// Whether the system has what a case needs: the sysfs file must still claim more bytes than it
// gives, the proc file fewer.
inline bool Available(const Case& c) {
    if (!c.source.starts_with("link:/sys/") && !c.source.starts_with("link:/proc/"))
        return true;
    const std::string target = c.source.substr(5);
    struct stat info {};
    if (stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(target.c_str(), R_OK))
        return false;
    const std::size_t length = testing_support::ReadFile(target).size();
    return c.source.starts_with("link:/sys/") ? static_cast<std::size_t>(info.st_size) > length
                                              : info.st_size == 0 && length > 0;
}

// Puts the case into dir under its name: a copy of the committed file, a symbolic link, a pipe or
// a sparse file.
inline void Place(const Case& c, const std::string& dir) {
    const std::string path = dir + "/" + c.name;
    if (c.source == "file") {
        std::filesystem::copy_file(testing_support::Fixture("bad/" + c.name), path);
    } else if (c.source.starts_with("link:")) {
        std::filesystem::create_symlink(c.source.substr(5), path);
    } else if (c.source.starts_with("sparse:")) {
        // A file of that length that takes no disk space.
        testing_support::WriteFile(path, std::string());
        std::filesystem::resize_file(path, std::stoull(c.source.substr(7)));
    } else if (c.source == "fifo") {
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
    } else {
        throw std::runtime_error("MANIFEST.tsv: unknown source " + c.source);
    }
}

// What each entry of a folder is, to show that a run changed none of them: for a file its
// bytes (only size and time for a file too big to read whole), size and modification time, for
// a link its target, for anything else its type.
inline std::map<std::string, std::string> Snapshot(const std::string& dir,
                                                   const std::string& skip) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == skip)
            continue;
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0)
            throw std::runtime_error("lstat failed");
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
                            " " + std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(info.st_mode)) {
            state += std::filesystem::read_symlink(entry.path()).string();
        } else if (S_ISREG(info.st_mode) && info.st_size <= (16 << 20)) {
            const std::vector<uint8_t> bytes = testing_support::ReadFile(entry.path().string());
            state.append(bytes.begin(), bytes.end());
        }
        entries[name] = state;
    }
    return entries;
}

} // namespace bad_input
