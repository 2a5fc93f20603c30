#include "platform/Errors.h"

#include "platform/OsError.h"

EInOutError::EInOutError(int errorCode, int errnum)
    : Exception(InOutErrorText(errorCode)), m_errorCode(errorCode), m_errnum(errnum) {}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}
