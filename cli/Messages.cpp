/*
 * Turns exceptions and decoder warnings into the Czech text the command line prints. PrintFailure
 * looks inside an EContext for the real cause, takes the reason from FailureText and puts the
 * concerned name in front. Every line it prints is escaped as a whole, name and reason together.
 */
#include "cli/Messages.h"

#include "cli/Forms.h"
#include "platform/Errors.h"
#include "platform/OsError.h"

namespace {

// The errno behind an error whose text does not say it, 0 when none is known.
int UntoldErrno(const std::exception& error) {
    if (const auto* io = dynamic_cast<const EInOutError*>(&error))
        return io->OsErrno();
    if (const auto* write = dynamic_cast<const EWriteError*>(&error))
        return write->OsErrno();
    // Zero makes FailureText leave out the parentheses.
    return 0;
}

} // namespace

std::string FailureText(const std::exception& error) {
    std::string text = ErrorBoxText(error.what());
    if (const int errnum = UntoldErrno(error); errnum != 0)
        text += " (" + OsErrorMessage(errnum) + ")";
    return text;
}

std::string WarningText(const TPictureWarning& warning) {
    switch (warning.kind) {
    case TPictureWarningKind::Truncated:
        return "soubor končí předčasně, obrázek je neúplný";
    case TPictureWarningKind::Corrupt:
        return "poškozená data, obrázek může mít vadná místa (" + warning.text + ")";
    case TPictureWarningKind::FirstFrame:
        return "animovaný obrázek, převádí se jen jeho první snímek (" + warning.text + ")";
    case TPictureWarningKind::Other:
        break;
    }
    return "knihovna libjpeg hlásí: " + warning.text;
}

std::string Concerning(const std::string& name, const std::string& text) {
    return TerminalSafe(name + ": " + text);
}

void PrintFailure(TStream& err, const std::exception& error) {
    if (const auto* context = dynamic_cast<const EContext*>(&error)) {
        try {
            // Rethrowing keeps the cause's own type, so UntoldErrno can still recognise an
            // EInOutError or EWriteError in it.
            context->RethrowCause();
        } catch (const std::exception& cause) {
            err.Line(Concerning(context->Concerns(), FailureText(cause)));
            return;
        } catch (...) {
        }
    }
    // Also reached for an EContext whose cause is not a std::exception; its own what() is then the
    // text.
    err.Line(TerminalSafe(FailureText(error)));
}
