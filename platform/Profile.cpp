#include "platform/Profile.h"

#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// At most the first bufferSize - 1 bytes of text, backing off to the start of a UTF-8 character
// that the cut would split.
std::string CutToBuffer(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    const std::size_t cut = bufferSize - 1;
    if (text.size() <= cut)
        return std::string(text);
    return std::string(text.substr(0, Utf8CompleteLength(text.substr(0, cut))));
}

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    std::size_t begin = 0; // first byte of the line
    std::size_t end = 0;   // end of its text, before any CR LF
    std::size_t next = 0;  // first byte after its terminator
    LineKind kind = LineKind::Blank;
    std::string_view name;                 // section or key name, trimmed
    std::size_t nameEnd = 0;               // offset just past the key name
    std::size_t valueBegin = 0;            // offset of the value after "=" and its blanks
    std::optional<std::string_view> value; // trimmed; none for a key line without "="
};

std::vector<Line> ParseLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const auto newline = text.find('\n', pos);
        line.next = newline == std::string_view::npos ? text.size() : newline + 1;
        line.end = newline == std::string_view::npos ? text.size() : newline;
        if (line.end > line.begin && text[line.end - 1] == '\r')
            --line.end;
        pos = line.next;

        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        const std::string_view trimmed = Trim(content);
        if (trimmed.empty()) {
            line.kind = LineKind::Blank;
        } else if (trimmed.front() == ';') {
            line.kind = LineKind::Comment;
        } else if (trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
            line.kind = LineKind::Section;
            const auto close = trimmed.rfind(']');
            line.name = Trim(trimmed.substr(1, close - 1));
        } else {
            line.kind = LineKind::Key;
            const auto equals = content.find('=');
            const std::string_view namePart = content.substr(0, equals);
            const auto nameFirst = namePart.find_first_not_of(kBlanks);
            if (nameFirst != std::string_view::npos) {
                const auto nameLast = namePart.find_last_not_of(kBlanks);
                line.name = namePart.substr(nameFirst, nameLast - nameFirst + 1);
                line.nameEnd = line.begin + nameLast + 1;
            } else {
                line.nameEnd = line.begin;
            }
            if (equals != std::string_view::npos) {
                const std::string_view rest = content.substr(equals + 1);
                const auto valueStart = rest.find_first_not_of(kBlanks);
                line.valueBegin = line.begin + equals + 1 +
                                  (valueStart == std::string_view::npos ? rest.size() : valueStart);
                line.value = Trim(rest);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// Index range [first, last) of the lines inside the first section named section, the header
// excluded; nullopt when there is no such section.
std::optional<std::pair<std::size_t, std::size_t>> FindSection(const std::vector<Line>& lines,
                                                               std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section || !SameName(lines[i].name, section))
            continue;
        std::size_t last = i + 1;
        while (last < lines.size() && lines[last].kind != LineKind::Section)
            ++last;
        return std::pair{i + 1, last};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines,
                                   std::pair<std::size_t, std::size_t> range,
                                   std::string_view key) {
    for (std::size_t i = range.first; i < range.second; ++i) {
        if (lines[i].kind == LineKind::Key && SameName(lines[i].name, key))
            return i;
    }
    return std::nullopt;
}

bool ReadAll(int fd, std::string& out) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// The file that path finally names once every symbolic link on its last component is followed
// (the target may not exist yet); empty with errno set on a loop or an unreadable link.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) >= target.size()) {
            errno = ENAMETOOLONG;
            return {};
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.starts_with('/') ? target : JoinPath(DirName(path), target);
    }
    errno = ELOOP;
    return {};
}

// Without a write bit for anyone, a file or folder is read-only even for root, who the system
// would otherwise let through; beyond that the system's own answer decides.
bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

bool IsSafeText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Replaces the file at target with content in one rename, keeping the earlier file's mode and
// owner. Where its folder takes no new file but the file may be written, it is written in place,
// as the profile functions do everywhere.
bool ReplaceSettingsFile(const std::string& target, std::string_view content) {
    const std::vector<std::string> names{BaseName(target)};
    RemoveStaleTempFiles(DirName(target), &names);
    const TReplaceResult result = ReplaceFile(
        target, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
        {.keepOwner = true, .honourReadOnlyMode = true});
    errno = result.error;
    return static_cast<bool>(result);
}

std::string UpdatedContent(std::string content, std::string_view section, std::string_view key,
                           std::string_view value) {
    const auto lines = ParseLines(content);
    const auto firstNewline = content.find('\n');
    const std::string eol = firstNewline != std::string::npos &&
                                    (firstNewline == 0 || content[firstNewline - 1] != '\r')
                                ? "\n"
                                : "\r\n";
    const bool endsOpen = !content.empty() && content.back() != '\n';
    const std::string keyLine = std::string(key) + "=" + std::string(value) + eol;

    const auto range = FindSection(lines, section);
    if (!range) {
        if (endsOpen)
            content += eol;
        content += "[" + std::string(section) + "]" + eol + keyLine;
        return content;
    }
    if (const auto index = FindKey(lines, *range, key)) {
        const Line& line = lines[*index];
        if (line.value)
            content.replace(line.valueBegin, line.end - line.valueBegin, value);
        else
            content.replace(line.nameEnd, line.end - line.nameEnd, "=" + std::string(value));
        return content;
    }
    // A new key goes after the section's last key line, ahead of the blanks and comments that
    // lead into the next section.
    std::size_t after = range->first - 1;
    for (std::size_t i = range->first; i < range->second; ++i) {
        if (lines[i].kind == LineKind::Key)
            after = i;
    }
    const std::size_t at = lines[after].next;
    content.insert(at, (at == content.size() && endsOpen ? eol : std::string()) + keyLine);
    return content;
}

} // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize,
                                    const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string content;
    if (!fd || !ReadAll(fd.Get(), content))
        return CutToBuffer(defaultValue, bufferSize);
    fd.Close();

    const auto lines = ParseLines(content);
    const auto range = FindSection(lines, section);
    const auto index = range ? FindKey(lines, *range, key) : std::nullopt;
    if (!index || !lines[*index].value)
        return CutToBuffer(defaultValue, bufferSize);

    std::string_view value = *lines[*index].value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return CutToBuffer(value, bufferSize);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
    // A name or value that would read back as something else, or split into further lines.
    const std::string_view trimmedKey = Trim(key);
    if (Trim(section).empty() || trimmedKey.empty() || trimmedKey.front() == ';' ||
        trimmedKey.front() == '[' || key.find('=') != std::string_view::npos ||
        !IsSafeText(section) || !IsSafeText(key) || !IsSafeText(value)) {
        errno = EINVAL;
        return false;
    }

    const std::string target = FollowLinks(path);
    if (target.empty())
        return false;

    std::string content;
    struct stat st {};
    FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    const bool exists = static_cast<bool>(fd);
    if (!exists && errno != ENOENT)
        return false;
    if (exists) {
        if (::fstat(fd.Get(), &st) != 0)
            return false;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        if (IsReadOnly(st)) {
            errno = EACCES;
            return false;
        }
        // Never replace a file that we could not have written in place.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
        if (!ReadAll(fd.Get(), content))
            return false;
        fd.Close();
    }

    return ReplaceSettingsFile(target, UpdatedContent(std::move(content), section, key, value));
}
