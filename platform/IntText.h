#pragma once
// The integer text rule shared by the size text, the quality box and the settings file: blanks
// before the number, an optional sign, then decimal digits or a hexadecimal prefix ("$", "x", "X",
// "0x", "0X") with up to eight significant hexadecimal digits taken as 32 bits ("FFFFFFFF" is -1).
// The digits must run to the end of the text; anything after them makes it invalid.

#include <cstdint>
#include <optional>
#include <string_view>

std::optional<int32_t> TryStrToInt(std::string_view text);

// Throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

int32_t StrToIntDef(std::string_view text, int32_t fallback);
