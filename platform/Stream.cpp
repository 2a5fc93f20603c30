#include "platform/Stream.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TStream TStream::CreateFile(const std::string& path, int& error) {
    // A link there is followed only where it is the user's or root's: in a shared folder
    // another user's link would send the text over a file of theirs choosing.
    struct stat link {};
    const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink && link.st_uid != ::geteuid() && link.st_uid != 0) {
        error = EACCES;
        return {};
    }
    // Opened without waiting (a FIFO without a reader fails at once), and emptied only once it
    // is known to be a regular file.
    FileDescriptor fd(::open(
        path.c_str(),
        O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isLink ? 0 : O_NOFOLLOW), 0666));
    if (!fd) {
        error = errno;
        return {};
    }
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) {
        error = errno;
        return {};
    }
    const bool regular = S_ISREG(opened.st_mode);
    // A pipe opened has a reader; a terminal or a device such as /dev/null takes text as it
    // comes. A disk, a socket or a folder is no report.
    if (!regular && !S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)) {
        error = S_ISDIR(opened.st_mode) ? EISDIR : ENOTSUP;
        return {};
    }
    if ((regular && ::ftruncate(fd.Get(), 0) != 0) ||
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
        return {};
    }
    std::FILE* file = ::fdopen(fd.Get(), "w");
    if (!file) {
        error = errno;
        return {};
    }
    (void)fd.Release();
    error = 0;
    return Own(file);
}

TStream::~TStream() {
    if (m_owned && m_stream)
        std::fclose(m_stream);
}

TStream::TStream(TStream&& other) noexcept
    : m_stream(std::exchange(other.m_stream, nullptr)), m_owned(other.m_owned),
      m_error(other.m_error) {}

TStream& TStream::operator=(TStream&& other) noexcept {
    if (this != &other) {
        if (m_owned && m_stream)
            std::fclose(m_stream);
        m_stream = std::exchange(other.m_stream, nullptr);
        m_owned = other.m_owned;
        m_error = other.m_error;
    }
    return *this;
}

bool TStream::Failed() {
    if (m_error == 0)
        m_error = errno != 0 ? errno : EIO;
    return false;
}

bool TStream::Write(std::string_view text) {
    if (!m_stream)
        return false;
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), m_stream) != text.size())
        return Failed();
    return true;
}

bool TStream::Line(std::string_view text) {
    return Write(text) && Write("\n");
}

bool TStream::Flush() {
    if (!m_stream)
        return false;
    errno = 0;
    return std::fflush(m_stream) == 0 || Failed();
}

bool TStream::IsTerminal() const {
    return m_stream && ::isatty(::fileno(m_stream)) == 1;
}

int TStream::Fd() const {
    return m_stream ? ::fileno(m_stream) : -1;
}

bool TStream::Close() {
    if (!m_stream)
        return m_error == 0;
    const bool flushed = Flush();
    if (!m_owned)
        return flushed && m_error == 0;
    errno = 0;
    const bool closed = std::fclose(std::exchange(m_stream, nullptr)) == 0;
    if (!closed)
        Failed();
    return flushed && closed && m_error == 0;
}
