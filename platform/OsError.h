#pragma once
// Operating-system errors in the terms the program's messages are written for. The messages
// number I/O errors as Windows does, so an errno is first mapped to the nearest Windows error
// code; the one table that does so lives in OsError.cpp.

#include <string>

// The Windows error code nearest to a POSIX errno value (ENOENT -> 2, EACCES -> 5, ...).
int WindowsErrorCode(int errnum);

// The EInOutError text for a Windows error code: 2 "File not found", ..., else "I/O error %d".
std::string InOutErrorText(int windowsCode);

// The system's own text for an errno, with trailing blanks and full stops removed, at most 255
// characters: the second half of the "Cannot open file" and "Cannot create file" messages.
std::string OsErrorMessage(int errnum);

// Throws EInOutError for errno (mapped through WindowsErrorCode).
[[noreturn]] void RaiseInOutError(int errnum);
