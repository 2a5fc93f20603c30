#include "cli/Forms.h"

#include "platform/IntText.h"

#include <algorithm>

std::optional<TColor> ParseColor(const std::string& text) {
    if (text.size() == 7 && text[0] == '#') {
        const auto rgb = TryStrToInt("$" + text.substr(1));
        if (!rgb || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            return std::nullopt;
        const auto v = static_cast<uint32_t>(*rgb);
        return static_cast<TColor>(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
    }
    return TryStrToInt(text);
}

int32_t ParseQuality(const std::string& text) {
    return std::clamp(StrToIntDef(text, 1), int32_t{1}, int32_t{100});
}
