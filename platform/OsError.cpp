#include "platform/OsError.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace {

// errno -> the Windows error code that names the same condition. The I/O error texts and the
// numbers users see follow Windows, so every errno the program can meet is mapped here, and only
// here. Anything unlisted becomes ERROR_GEN_FAILURE (31) rather than a misleading neighbour.
struct ErrnoMapping {
    int errnum;
    int windowsCode;
};
constexpr ErrnoMapping kErrnoToWindows[] = {
    {ENOENT, 2},         // ERROR_FILE_NOT_FOUND
    {ENOTDIR, 3},        // ERROR_PATH_NOT_FOUND
    {EMFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {ENFILE, 4},         //   (the system-wide table full)
    {EACCES, 5},         // ERROR_ACCESS_DENIED
    {EPERM, 5},          //   (operation not permitted)
    {EISDIR, 5},         //   (a folder where a file was wanted)
    {EBADF, 6},          // ERROR_INVALID_HANDLE
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {EXDEV, 17},         // ERROR_NOT_SAME_DEVICE
    {EROFS, 19},         // ERROR_WRITE_PROTECT
    {ENODEV, 21},        // ERROR_NOT_READY
    {ENXIO, 21},         //   (device gone)
    {ENOMEDIUM, 21},     //   (no medium in the drive)
    {EBUSY, 32},         // ERROR_SHARING_VIOLATION
    {ETXTBSY, 32},       //   (file in use)
    {ENOSPC, 112},       // ERROR_DISK_FULL
    {EDQUOT, 112},       //   (quota exhausted)
    {EFBIG, 112},        //   (file too large for the volume)
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {ENOTEMPTY, 145},    // ERROR_DIR_NOT_EMPTY
    {EEXIST, 183},       // ERROR_ALREADY_EXISTS
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {EIO, 1117},         // ERROR_IO_DEVICE
    {ELOOP, 1921},       // ERROR_CANT_RESOLVE_FILENAME
    {ETIMEDOUT, 121},    // ERROR_SEM_TIMEOUT
    {EHOSTDOWN, 53},     // ERROR_BAD_NETPATH
    {ENETUNREACH, 53},   //
    {ESTALE, 53},        //   (stale network file handle)
};

} // namespace

int WindowsErrorCode(int errnum) {
    for (const ErrnoMapping& m : kErrnoToWindows) {
        if (m.errnum == errnum)
            return m.windowsCode;
    }
    return 31; // ERROR_GEN_FAILURE
}

std::string InOutErrorText(int windowsCode) {
    switch (windowsCode) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(windowsCode);
    }
}

std::string OsErrorMessage(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not live in buffer.
    std::string text = strerror_r(errnum, buffer, sizeof buffer);
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

void RaiseInOutError(int errnum) {
    throw EInOutError(WindowsErrorCode(errnum), errnum);
}
