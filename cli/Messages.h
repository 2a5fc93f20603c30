#pragma once
// The words the command line reports a picture's failure or warning with.

#include "batch/Picture.h"

#include <exception>
#include <string>

// The text a failure is reported with: the error box's text and, where that does not say the
// system's cause (a bare code of an EInOutError, the "Stream write error" of a full disk or an
// I/O error), the system's own explanation in parentheses.
std::string FailureText(const std::exception& error);

// What a decoder's warning means for the picture, in Czech, with libjpeg's own words where
// they add something.
std::string WarningText(const TPictureWarning& warning);
