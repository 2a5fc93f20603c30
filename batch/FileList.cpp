#include "batch/FileList.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ascending without regard to letter case; names that differ only in case (both can exist on
// this platform) are ordered by their bytes, so the order never depends on the enumeration.
bool NameLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(FoldCase(a[i]));
        const auto cb = static_cast<unsigned char>(FoldCase(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// Length of the UTF-8 sequence starting at s[i], so that "?" takes one character, not one byte.
std::size_t CharLength(const std::string& s, std::size_t i) {
    std::size_t len = 1;
    while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80)
        ++len;
    return len;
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

void InsertSorted(std::vector<std::string>& entries, std::string name) {
    try {
        const auto at = std::upper_bound(entries.begin(), entries.end(), name, NameLess);
        entries.insert(at, std::move(name));
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Unable to insert a line");
    }
}

void AddMatches(std::vector<std::string>& entries, const std::string& pattern) {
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
        InsertSorted(entries, name);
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
            n += CharLength(name, n);
            ++p;
        } else if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(name[n])) {
            ++n;
            ++p;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            starN += CharLength(name, starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string> ListJpegFiles(const std::string& folder, const std::string& mask) {
    SetCurrentDir(folder);
    std::vector<std::string> entries;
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
    return entries;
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
