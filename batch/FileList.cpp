#include "batch/FileList.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name as the order compares it first: case-folded UTF-8, whose bytes compare in code point
// order. A name that is not valid UTF-8 is its bytes.
std::string OrderKey(const std::string& name) {
    return FoldCaseUtf8(name).value_or(name);
}

// A listed name with its order key, made once per name.
struct Entry {
    std::string key;
    std::string name;
};

bool EntryLess(const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.name < b.name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A regular file, or a link that leads to one: folders, devices, pipes, sockets and dangling
// links are passed over.
bool IsRegularFile(DIR* dir, const dirent& entry) {
    if (entry.d_type == DT_REG)
        return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return fstatat(dirfd(dir), entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// Names are collected in the enumeration's order and sorted once at the end.
void Append(std::vector<Entry>& entries, std::string name) {
    try {
        entries.push_back(Entry{OrderKey(name), std::move(name)});
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Unable to insert a line");
    }
}

void AddMatches(std::vector<Entry>& entries, int folder, const std::string& pattern) {
    // An enumeration that cannot start or stops on an error contributes what it delivered.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    const DirHandle dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.')
            continue;
        if (!MatchesMask(name, pattern) || !IsRegularFile(dir.get(), *entry))
            continue;
        Append(entries, name);
    }
}

} // namespace

bool MatchesMask(const std::string& name, const std::string& pattern) {
    std::size_t n = 0, p = 0;
    // Where the last "*" was seen and how much of the name it has swallowed so far.
    std::size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            // One character, not one byte.
            n += Utf8RunLength(name, n);
            ++p;
        } else if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(name[n])) {
            ++n;
            ++p;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            starN += Utf8RunLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool FileNameLess(const std::string& a, const std::string& b) {
    return EntryLess({OrderKey(a), a}, {OrderKey(b), b});
}

std::vector<std::string> MaskPatterns(const std::string& mask) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = mask.find(';', start);
        std::string pattern =
            mask.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!pattern.empty())
            patterns.push_back(std::move(pattern));
        if (end == std::string::npos)
            return patterns;
        start = end + 1;
    }
}

std::vector<std::string> ListJpegFiles(const std::string& folder, const std::string& mask) {
    const FileDescriptor dir = OpenFolderToList(folder);
    std::vector<Entry> entries;
    for (const std::string& pattern : MaskPatterns(mask))
        AddMatches(entries, dir.Get(), pattern);
    // Entries that compare equal are the same name (matched by two patterns), so any sort gives
    // the one order.
    std::sort(entries.begin(), entries.end(), EntryLess);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (Entry& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}
