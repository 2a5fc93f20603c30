#include "cli/Forms.h"

#include "platform/IntText.h"
#include "platform/Utf8.h"

#include <limits>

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

namespace {

// An integer by the integer text rule within [lowest, highest].
std::optional<int32_t> IntegerIn(const std::string& text, int32_t lowest, int32_t highest) {
    const auto value = TryStrToInt(text);
    if (!value || *value < lowest || *value > highest)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int32_t> ParseSize(const std::string& text) {
    return IntegerIn(text, 1, std::numeric_limits<int32_t>::max());
}

std::optional<int32_t> ParseQuality(const std::string& text) {
    return IntegerIn(text, 1, 100);
}

std::optional<int> ParseJobs(const std::string& text) {
    return IntegerIn(text, 1, 1024);
}

std::string TerminalSafe(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Bytes that are not valid UTF-8 pass as they are.
        const TUtf8Char c = DecodeUtf8(text, i);
        if (c.valid && (c.codePoint < 0x20 || c.codePoint == 0x7F)) {
            safe += "\\x";
            safe += kHex[c.codePoint >> 4];
            safe += kHex[c.codePoint & 0xF];
        } else if (c.valid && c.codePoint >= 0x80 && c.codePoint <= 0x9F) {
            // The C1 controls, CSI among them.
            safe += "\\u00";
            safe += kHex[c.codePoint >> 4];
            safe += kHex[c.codePoint & 0xF];
        } else {
            safe.append(text, i, c.length);
        }
        i += c.length;
    }
    return safe;
}
