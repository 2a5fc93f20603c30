#include "cli/Forms.h"

#include "platform/IntText.h"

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
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            safe += "\\x";
            safe += kHex[c >> 4];
            safe += kHex[c & 0xF];
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080..U+009F in UTF-8: the C1 controls, CSI among them.
            safe += "\\u00";
            safe += kHex[next >> 4];
            safe += kHex[next & 0xF];
            ++i;
        } else {
            safe += static_cast<char>(c);
        }
    }
    return safe;
}
