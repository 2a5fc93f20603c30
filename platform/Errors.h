#pragma once
// The program's exception classes. Each carries the exact text the error box shows (less the full
// stop that ErrorBoxText may append); the hierarchy mirrors the runtime library the program was
// designed on, so a handler can catch a whole family (every EStreamError, say).

#include <exception>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A folder that cannot be entered or created; the text comes from InOutErrorText(ErrorCode).
class EInOutError : public Exception {
public:
    // errnum: the errno it was mapped from, 0 when none is known.
    explicit EInOutError(int errorCode, int errnum = 0);
    int ErrorCode() const { return m_errorCode; }
    int OsErrno() const { return m_errnum; }

private:
    int m_errorCode;
    int m_errnum;
};

class EConvertError : public Exception {
    using Exception::Exception;
};

class EMathError : public Exception {
    using Exception::Exception;
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

class EOutOfResources : public Exception {
public:
    EOutOfResources() : Exception("Out of system resources") {}
    using Exception::Exception;
};

class EStringListError : public Exception {
    using Exception::Exception;
};

class EStreamError : public Exception {
    using Exception::Exception;
};
class EFileStreamError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFOpenError : public EFileStreamError {
public:
    // path is the full path; osMessage the system's text for the error (see OsErrorMessage).
    EFOpenError(const std::string& path, const std::string& osMessage)
        : EFileStreamError("Cannot open file \"" + path + "\". " + osMessage) {}
};
class EFCreateError : public EFileStreamError {
public:
    EFCreateError(const std::string& path, const std::string& osMessage)
        : EFileStreamError("Cannot create file \"" + path + "\". " + osMessage) {}
};
class EFilerError : public EStreamError {
    using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
    EReadError() : EFilerError("Stream read error") {}
};
class EWriteError : public EFilerError {
public:
    // errnum: the errno the write failed with, 0 when none is known; the text stays the same.
    explicit EWriteError(int errnum = 0) : EFilerError("Stream write error"), m_errnum(errnum) {}
    int OsErrno() const { return m_errnum; }

private:
    int m_errnum;
};

class EInvalidGraphic : public Exception {
    using Exception::Exception;
};
// Every libjpeg failure, numbered by libjpeg's message code.
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int msgCode)
        : EInvalidGraphic("JPEG error #" + std::to_string(msgCode)), m_msgCode(msgCode) {}
    int MsgCode() const { return m_msgCode; }

private:
    int m_msgCode;
};

class EIniFileException : public Exception {
public:
    explicit EIniFileException(const std::string& path) : Exception("Unable to write to " + path) {}
};

// An error and what it concerns (the picture, folder or file it met), as the command line prints
// it: "NAME: reason". Its message is the cause's own, so that the error box shows the error as it
// was raised; where the run's steps add what they concern, nothing else catches to say it.
class EContext : public Exception {
public:
    // cause: the error as raised, an exception of the program's own or any other.
    EContext(std::string concerns, std::exception_ptr cause);
    const std::string& Concerns() const { return m_concerns; }
    const std::exception_ptr& Cause() const { return m_cause; }
    [[noreturn]] void RethrowCause() const { std::rethrow_exception(m_cause); }

private:
    std::string m_concerns;
    std::exception_ptr m_cause;
};

// The error box's text: the message, with a full stop appended when its last character sorts
// after "." (so "File not found" gains one, while "...(3)" or "...end." stay as they are).
std::string ErrorBoxText(const std::string& message);
