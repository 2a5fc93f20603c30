#pragma once
// The words the command line reports a picture's failure or warning with.

#include "batch/Picture.h"
#include "platform/Stream.h"

#include <exception>
#include <string>

// The text a failure is reported with: the error box's text and, where that does not say the
// system's cause (a bare code of an EInOutError, the "Stream write error" of a full disk or an
// I/O error), the system's own explanation in parentheses.
std::string FailureText(const std::exception& error);

// What a decoder's warning means for the picture, in Czech, with libjpeg's own words where
// they add something.
std::string WarningText(const TPictureWarning& warning);

// "NAME: text" as the error stream shows it (control characters escaped): how every message that
// concerns a picture, a folder or a file names it.
std::string Concerning(const std::string& name, const std::string& text);

// The one way an error is printed on the error stream: an EContext as "NAME: reason" (the
// reason as FailureText gives it), any other error as its FailureText.
void PrintFailure(TStream& err, const std::exception& error);
