#include "platform/Profile.h"

#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstdint>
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
    std::size_t end = 0;   // end of its text, before its LF, CR LF or lone CR
    std::size_t next = 0;  // first byte after its terminator
    LineKind kind = LineKind::Blank;
    std::string_view name;                 // section or key name, trimmed
    std::size_t nameEnd = 0;               // offset just past the key name
    std::size_t valueBegin = 0;            // offset of the value after "=" and its blanks
    std::optional<std::string_view> value; // trimmed; none for a key line without "="
};

Line ParseLine(std::string_view text, std::size_t begin) {
    Line line;
    line.begin = begin;
    const auto terminator = text.find_first_of("\r\n", begin);
    if (terminator == std::string_view::npos) {
        line.end = line.next = text.size();
    } else {
        line.end = terminator;
        line.next = terminator + (text.substr(terminator, 2) == "\r\n" ? 2 : 1);
    }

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
    return line;
}

// The lines of a file's text one at a time, after a leading UTF-8 byte order mark, so that a
// file of a million short lines takes no more memory than its text.
class LineCursor {
public:
    explicit LineCursor(std::string_view text)
        : m_text(text), m_pos(text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0) {}

    std::optional<Line> Next() {
        if (m_pos >= m_text.size())
            return std::nullopt;
        Line line = ParseLine(m_text, m_pos);
        m_pos = line.next;
        return line;
    }

private:
    std::string_view m_text;
    std::size_t m_pos;
};

// The first key line named key inside the first section named section.
std::optional<Line> FindKeyLine(std::string_view text, std::string_view section,
                                std::string_view key) {
    LineCursor lines(text);
    bool inSection = false;
    while (const auto line = lines.Next()) {
        if (line->kind == LineKind::Section) {
            if (inSection)
                return std::nullopt;
            inSection = SameName(line->name, section);
        } else if (inSection && line->kind == LineKind::Key && SameName(line->name, key)) {
            return line;
        }
    }
    return std::nullopt;
}

// Opens path for reading without waiting: the open of a FIFO without a writer would block, and
// a terminal would become the program's own.
FileDescriptor OpenForReading(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// The text of the regular file st open at fd, or empty text when it is longer than
// kMaxProfileSize, by its size or by what the read finds (it may grow meanwhile). False, with
// errno set, on a read error.
bool ReadProfileText(int fd, const struct stat& st, std::string& out) {
    out.clear();
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxProfileSize)
        return true;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (static_cast<std::size_t>(got) > kMaxProfileSize - out.size()) {
            std::string().swap(out);
            return true;
        }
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
    const TFolder folder(DirName(target), true);
    if (!folder)
        return false;
    const std::vector<std::string> names{BaseName(target)};
    RemoveStaleTempFiles(folder, &names);
    const TReplaceResult result =
        ReplaceFile(folder, names.front(),
                    std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
                    {.keepOwner = true, .honourReadOnlyMode = true});
    errno = result.error;
    return static_cast<bool>(result);
}

std::string UpdatedContent(std::string content, std::string_view section, std::string_view key,
                           std::string_view value) {
    const auto firstNewline = content.find('\n');
    const std::string eol = firstNewline != std::string::npos &&
                                    (firstNewline == 0 || content[firstNewline - 1] != '\r')
                                ? "\n"
                                : "\r\n";
    const bool endsOpen = !content.empty() && content.back() != '\n' && content.back() != '\r';
    const std::string keyLine = std::string(key) + "=" + std::string(value) + eol;

    // A new key goes after the section's last key line, ahead of the blanks and comments that
    // lead into the next section: after is the end of that line, or of the section's header.
    std::optional<std::size_t> after;
    LineCursor lines(content);
    while (const auto line = lines.Next()) {
        if (line->kind == LineKind::Section) {
            if (after)
                break;
            if (SameName(line->name, section))
                after = line->next;
        } else if (after && line->kind == LineKind::Key) {
            if (SameName(line->name, key)) {
                if (line->value)
                    content.replace(line->valueBegin, line->end - line->valueBegin, value);
                else
                    content.replace(line->nameEnd, line->end - line->nameEnd,
                                    std::string("=").append(value));
                return content;
            }
            after = line->next;
        }
    }
    if (!after) {
        if (endsOpen)
            content += eol;
        content.append("[").append(section).append("]").append(eol).append(keyLine);
        return content;
    }
    content.insert(*after, (*after == content.size() && endsOpen ? eol : std::string()) + keyLine);
    return content;
}

} // namespace

TProfile::TProfile(const std::string& path) {
    const FileDescriptor fd = OpenForReading(path);
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !ReadProfileText(fd.Get(), st, m_text))
        m_text.clear();
}

std::string TProfile::GetString(std::string_view section, std::string_view key,
                                std::string_view defaultValue, std::size_t bufferSize) const {
    const auto line = FindKeyLine(m_text, section, key);
    if (!line || !line->value)
        return CutToBuffer(defaultValue, bufferSize);

    std::string_view value = *line->value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // The Windows functions hand the value out as a C string, which ends at its first NUL.
    value = value.substr(0, value.find('\0'));
    return CutToBuffer(value, bufferSize);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize,
                                    const std::string& path) {
    return TProfile(path).GetString(section, key, defaultValue, bufferSize);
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
    FileDescriptor fd = OpenForReading(target);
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
        if (!ReadProfileText(fd.Get(), st, content))
            return false;
        fd.Close();
    }

    return ReplaceSettingsFile(target, UpdatedContent(std::move(content), section, key, value));
}
