#include "cli/Messages.h"

#include "platform/Errors.h"
#include "platform/OsError.h"

std::string FailureText(const std::exception& error) {
    std::string text = ErrorBoxText(error.what());
    if (const auto* io = dynamic_cast<const EInOutError*>(&error); io && io->OsErrno() != 0)
        text += " (" + OsErrorMessage(io->OsErrno()) + ")";
    return text;
}

std::string WarningText(const TJpegWarning& warning) {
    switch (warning.kind) {
    case TJpegWarningKind::Truncated:
        return "soubor končí předčasně, obrázek je neúplný";
    case TJpegWarningKind::Corrupt:
        return "poškozená data, obrázek může mít vadná místa (" + warning.text + ")";
    case TJpegWarningKind::Other:
        break;
    }
    return "knihovna libjpeg hlásí: " + warning.text;
}
