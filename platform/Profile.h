#pragma once
// Our own reader and writer of INI ("profile") files, one key per call, with the finer points of
// the Windows profile functions: section and key names match without regard to (ASCII) letter
// case, blanks around names and values are dropped, one pair of enclosing quotes is stripped on
// reading, lines beginning with ";" are comments, LF, CR LF and a lone CR each end a line, a NUL
// ends a value (the Windows functions hand out C strings), a new file uses CRLF. Nothing stays
// open or cached between calls; TProfile reads a file once for several keys.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The longest file read: a settings file is a few lines, and anything longer (a log or a disk
// image put in its place) reads as a missing file rather than filling the memory.
inline constexpr std::size_t kMaxProfileSize = std::size_t{1} << 20;

// The value of key in section of the file at path, or defaultValue when the file, the section or
// the key is missing or the file cannot be read. The result has at most bufferSize - 1 bytes and
// is never cut inside a UTF-8 character. A file that is no regular file (a FIFO, a device, a
// folder) or is longer than kMaxProfileSize reads as missing, without blocking.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize,
                                    const std::string& path);

// A profile file read once, for looking up several keys: each lookup answers as
// GetPrivateProfileString would have when the file was read. Holds only the file's text.
class TProfile {
public:
    explicit TProfile(const std::string& path);

    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize) const;

private:
    std::string m_text; // empty for a file that reads as missing
};

// Sets key in section to value, creating the file and the section when they are missing; every
// other line of the file keeps its bytes. The new content replaces the file in one rename, so a
// failure or a crash leaves the old file whole; temporary files that writers which died left
// beside it are removed. Where the folder takes no new file but the file may be written, the
// file is written in place instead. A symbolic link is followed to its target, whose
// permissions (and owner, where allowed) are kept. Returns false, with errno set, when the file
// is read-only (no write bit for anyone, or the system refuses the write), it is missing and
// its folder is not writable, the file exists but cannot be read or is no regular file (a FIFO,
// a device: EINVAL, without waiting), or a name or the value holds a line break. A file longer
// than kMaxProfileSize, which reads as missing, is replaced by one holding the new key alone.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);
