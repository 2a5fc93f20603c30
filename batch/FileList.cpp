#include "batch/FileList.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <new>
#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name as the order compares it first: folded by Unicode's full case folding, so that letter
// case counts in no alphabet ("Čapek" and "čapek" fold alike, so do "Σ", "σ" and "ς"), and back
// in UTF-8, whose bytes compare in code point order. A name that is not valid UTF-8 is its bytes.
std::string OrderKey(const std::string& name) {
    if (name.size() > static_cast<std::size_t>(INT32_MAX / 10))
        return name;
    const auto size = static_cast<int32_t>(name.size());
    // UTF-16 never needs more units than UTF-8 has bytes; folding one unit gives at most three.
    std::u16string utf16(name.size() + 1, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), size + 1, &length, name.data(), size, &error);
    if (U_FAILURE(error))
        return name;
    std::u16string folded(3 * static_cast<std::size_t>(length) + 1, u'\0');
    const int32_t foldedLength = u_strFoldCase(folded.data(), 3 * length + 1, utf16.data(), length,
                                               U_FOLD_CASE_DEFAULT, &error);
    if (U_FAILURE(error))
        return name;
    std::string key(3 * static_cast<std::size_t>(foldedLength) + 1, '\0');
    int32_t keyLength = 0;
    u_strToUTF8(key.data(), static_cast<int32_t>(key.size()), &keyLength, folded.data(),
                foldedLength, &error);
    if (U_FAILURE(error))
        return name;
    key.resize(static_cast<std::size_t>(keyLength));
    return key;
}

// A listed name with its order key, made once per name.
struct Entry {
    std::string key;
    std::string name;
};

bool EntryLess(const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.name < b.name;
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

void InsertSorted(std::vector<Entry>& entries, std::string name) {
    try {
        Entry entry{OrderKey(name), std::move(name)};
        const auto at = std::upper_bound(entries.begin(), entries.end(), entry, EntryLess);
        entries.insert(at, std::move(entry));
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
