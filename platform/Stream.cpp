#include "platform/Stream.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

TStream TStream::CreateFile(const std::string& path, int& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    error = file ? 0 : errno;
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
