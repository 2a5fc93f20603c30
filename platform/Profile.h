#pragma once
// Our own reader and writer of INI ("profile") files, one key per call, with the finer points of
// the Windows profile functions: section and key names match without regard to (ASCII) letter
// case, blanks around names and values are dropped, one pair of enclosing quotes is stripped on
// reading, lines beginning with ";" are comments, CRLF and LF both read, a new file uses CRLF.
// Nothing stays open or cached between calls.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The value of key in section of the file at path, or defaultValue when the file, the section or
// the key is missing or the file cannot be read. The result has at most bufferSize - 1 bytes and
// is never cut inside a UTF-8 character.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize,
                                    const std::string& path);

// Sets key in section to value, creating the file and the section when they are missing; every
// other line of the file keeps its bytes. The new content replaces the file in one rename, so a
// failure or a crash leaves the old file whole; temporary files that writers which died left
// beside it are removed. Where the folder takes no new file but the file may be written, the
// file is written in place instead. A symbolic link is followed to its target, whose
// permissions (and owner, where allowed) are kept. Returns false, with errno set, when the file
// is read-only (no write bit for anyone, or the system refuses the write), it is missing and
// its folder is not writable, the file exists but cannot be read, or a name or the value holds
// a line break.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);
