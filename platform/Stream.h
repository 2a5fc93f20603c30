#pragma once
// A stream the program writes its text to: a standard stream it borrows, or a file it opened,
// which it owns and whose close reports the error that a late write met.

#include <cstdio>
#include <string>
#include <string_view>

class TStream {
public:
    TStream() = default;
    // Borrows stream (standard output or error, a test's memory stream): never closed here.
    static TStream Borrow(std::FILE* stream) { return TStream(stream, false); }
    // Owns stream: closed by Close, or else by the destructor.
    static TStream Own(std::FILE* stream) { return TStream(stream, true); }
    // A file created, or emptied, for writing; not open (error set to its errno) where it
    // cannot be.
    static TStream CreateFile(const std::string& path, int& error);
    ~TStream();
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    TStream(TStream&& other) noexcept;
    TStream& operator=(TStream&& other) noexcept;

    explicit operator bool() const { return m_stream != nullptr; }
    // Writes text; false where the write fails (its errno kept, see Error).
    bool Write(std::string_view text);
    // text and a line end.
    bool Line(std::string_view text);
    bool Flush();
    // Whether it is a terminal.
    bool IsTerminal() const;
    int Fd() const;
    // The errno of the first write, flush or close that failed; 0 for none.
    int Error() const { return m_error; }
    // Flushes, and closes an owned stream; false (Error set) where either fails.
    bool Close();

private:
    TStream(std::FILE* stream, bool owned) : m_stream(stream), m_owned(owned) {}
    bool Failed();

    std::FILE* m_stream = nullptr;
    bool m_owned = false;
    int m_error = 0;
};
