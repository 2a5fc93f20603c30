#pragma once
// The value forms of the command line's options.

#include "platform/Color.h"

#include <cstdint>
#include <optional>
#include <string>

// "#RRGGBB" as a TColor (0x00BBGGRR), or the text read by the integer text rule as the settings
// file stores a colour; nothing for any other text.
std::optional<TColor> ParseColor(const std::string& text);

// The quality as the window's quality box gives it: a text that is no number reads as 1, and
// the box clamps to 1..100 before a run starts.
int32_t ParseQuality(const std::string& text);
