// Arbitrary contents of the settings file: loading must answer without failing, and writing one
// key must change that key alone. After the write the key reads back as written, the other four
// read as before, and every line of the old file is still there, in order, save the one line
// whose value was replaced. (Inputs stay far below kMaxProfileSize, past which a file reads as
// missing and a write starts it anew.)

#include "batch/ImageSetup.h"
#include "platform/Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kSection = "imagesetup";
constexpr const char* kKeys[] = {"velikost_obrazku", "barvapozadi", "jpegkomprese", "nevkladat",
                                 "otevritvex"};
constexpr std::size_t kBuffer = 2048;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_profile: %s\n", what);
    std::abort();
}

// The file lives in memory (fsync is free on tmpfs) in a folder of this process's own.
const std::string& SettingsPath() {
    static const std::string path = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string dir = std::string(base) + "/fuzz_profile.XXXXXX";
        if (!mkdtemp(dir.data()))
            Fail("cannot make a temporary folder");
        return dir + "/obralnik.ini";
    }();
    // libFuzzer ends a timed run through exit(); the folder goes with it.
    static const bool cleanup =
        std::atexit([] {
            unlink(SettingsPath().c_str());
            rmdir(SettingsPath().substr(0, SettingsPath().rfind('/')).c_str());
        }) == 0;
    (void)cleanup;
    return path;
}

void WriteContent(const std::string& path, std::string_view content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot write the settings file");
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n <= 0)
            Fail("cannot write the settings file");
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fd);
}

std::string ReadContent(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("the settings file is gone after a write");
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return content;
}

// Lines without their terminator (LF, CR LF or a lone CR), as the profile functions split them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    return lines;
}

// Every old line appears in the new file in order, except at most one that was replaced.
bool OldLinesKept(std::string_view before, std::string_view after) {
    const auto oldLines = Lines(before), newLines = Lines(after);
    std::size_t prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() &&
           oldLines[prefix] == newLines[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix &&
           oldLines[oldLines.size() - 1 - suffix] == newLines[newLines.size() - 1 - suffix])
        ++suffix;
    return prefix + suffix + 1 >= oldLines.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string& path = SettingsPath();
    WriteContent(path, content);

    const TImageSetup loaded = LoadImageSetup(path);
    if (loaded.velikost_obrazku.size() >= kBuffer)
        Fail("a value longer than the buffer");
    std::vector<std::string> before;
    for (const char* key : kKeys)
        before.push_back(GetPrivateProfileString(kSection, key, "\x01missing", kBuffer, path));

    // Which key is written follows from the input, so every key gets its turn.
    const std::size_t written = size % std::size(kKeys);
    if (!WritePrivateProfileString(kSection, kKeys[written], "42", path))
        Fail("writing one key failed");
    const std::string after = ReadContent(path);

    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const std::string value = GetPrivateProfileString(kSection, kKeys[i], "", kBuffer, path);
        if (i == written ? value != "42" : value != before[i] && before[i] != "\x01missing")
            Fail(i == written ? "the written key does not read back" : "another key changed");
        if (i != written && before[i] == "\x01missing" &&
            GetPrivateProfileString(kSection, kKeys[i], "\x01missing", kBuffer, path) != before[i])
            Fail("a missing key appeared");
    }
    // "42" read as each field's type: the text itself, the number, a true boolean.
    const TImageSetup reloaded = LoadImageSetup(path);
    const bool seen[] = {reloaded.velikost_obrazku == "42", reloaded.barvapozadi == 42,
                         reloaded.jpegkomprese == 42, reloaded.nevkladat, reloaded.otevritvex};
    if (!seen[written])
        Fail("LoadImageSetup does not see the written key");
    if (!OldLinesKept(content, after))
        Fail("a line of the old file was lost");
    return 0;
}
