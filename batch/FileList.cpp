#include "batch/FileList.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <new>
#include <sys/stat.h>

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

void AddMatches(std::vector<Entry>& entries, const std::string& pattern) {
    // An enumeration that cannot start or stops on an error contributes what it delivered.
    const DirHandle dir(opendir("."));
    if (!dir)
        return;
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

std::vector<std::string> ListJpegFiles(const std::string& folder, const std::string& mask) {
    SetCurrentDir(folder);
    std::vector<Entry> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = mask.find(';', start);
        const std::string pattern =
            mask.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!pattern.empty())
            AddMatches(entries, pattern);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Entries that compare equal are the same name (matched by two patterns), so any sort gives
    // the one order.
    std::sort(entries.begin(), entries.end(), EntryLess);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (Entry& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

TFileList::TFileList(std::string folder, std::string mask)
    : m_folder(std::move(folder)), m_mask(std::move(mask)) {}

void TFileList::SetDirectory(const std::string& folder) {
    if (SameFileName(folder, m_folder))
        return;
    // A relative argument is meant relative to the listed folder, so enter that one first.
    if (DirectoryExists(m_folder))
        SetCurrentDir(m_folder);
    SetCurrentDir(folder);
    m_folder = GetCurrentDir();
    if (m_built)
        Build();
}

int TFileList::Count() {
    if (!m_built)
        Build();
    return static_cast<int>(m_entries.size());
}

std::string TFileList::Item(int index) {
    if (!m_built)
        Build();
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return m_entries[static_cast<std::size_t>(index)];
}

void TFileList::Build() {
    // Set first: a first build that fails still counts as done, with no entries.
    m_built = true;
    m_entries = ListJpegFiles(m_folder, m_mask);
}
