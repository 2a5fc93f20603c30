/*
 * Builds the texts that exceptions carry and the error box shows, and wraps a caught error so that
 * its message survives.
 */
#include "platform/Errors.h"

#include "platform/OsError.h"

EInOutError::EInOutError(int errorCode, int errnum)
    : Exception(InOutErrorText(errorCode)), m_errorCode(errorCode), m_errnum(errnum) {}

std::string ErrorBoxText(const std::string& message) {
    // The cast makes UTF-8 bytes from 0x80 up sort after "." where char is signed.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

namespace {

std::string MessageOf(const std::exception_ptr& cause) {
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Unknown error";
}

} // namespace

// The base is initialised first, so MessageOf reads cause before it is moved from.
EContext::EContext(std::string concerns, std::exception_ptr cause)
    : Exception(MessageOf(cause)), m_concerns(std::move(concerns)), m_cause(std::move(cause)) {}
