/*
 * Turns the text of command-line values into typed values and makes text fit to print on a
 * terminal. The parsers answer refused text with an empty optional, so the wording of an error is
 * left to the caller. Sizes, quality and job counts pass through IntegerIn, which adds a range to
 * the integer text rule; shard numbers and memory sizes are read as plain decimal digits with
 * limits of their own. Nothing is kept between calls, so their order doesn't matter.
 */
#include "cli/Forms.h"

#include "platform/IntText.h"
#include "platform/Utf8.h"

#include <limits>
#include <string_view>

std::optional<TColor> ParseColor(const std::string& text) {
    if (text.size() == 7 && text[0] == '#') {
        const auto rgb = TryStrToInt(std::string("$").append(text, 1));
        // The six characters are checked as well as the number, so the form holds whatever else
        // the integer rule might let through after the "$".
        if (!rgb || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            return std::nullopt;
        const auto v = static_cast<uint32_t>(*rgb);
        // Red and blue change places and green stays: "#FF8000" is read as 0xFF8000 and returned
        // as 0x0080FF.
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

std::optional<std::vector<TResultSize>> ParseSizes(const std::string& text) {
    std::vector<TResultSize> sizes;
    std::size_t start = 0;
    for (;;) {
        // With no comma left, find gives npos and the minimum makes the item end with the text. A
        // comma at the very end leads to one more, empty item.
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::string item = text.substr(start, end - start);
        const bool fill = item.size() > 1 && item.back() == '^';
        if (fill)
            item.pop_back();
        const std::size_t x = item.find_first_of("xX");
        // A number first: the integer text rule reads "0x64" as 100.
        if (const std::optional<int32_t> side = ParseSize(item)) {
            // One number sets both sides and leaves the third field false: "800,1200x630^" gives
            // {800, 800, false, false} and {1200, 630, true, true}.
            sizes.push_back({*side, *side, false, fill});
        } else if (x == std::string::npos) {
            return std::nullopt;
        } else {
            const std::optional<int32_t> w = ParseSize(item.substr(0, x));
            const std::optional<int32_t> h = ParseSize(item.substr(x + 1));
            if (!w || !h)
                return std::nullopt;
            sizes.push_back({*w, *h, true, fill});
        }
        if (end == text.size())
            return sizes;
        start = end + 1;
    }
}

std::optional<int32_t> ParseQuality(const std::string& text) {
    return IntegerIn(text, 1, 100);
}

std::optional<int> ParseJobs(const std::string& text) {
    return IntegerIn(text, 1, 1024);
}

namespace {

// Decimal digits only, at most 2^31.
std::optional<uint32_t> ShardNumber(std::string_view text) {
    // Ten digits are enough for 2^31 = 2147483648 and keep stoull from ever overflowing; leading
    // zeros count towards the ten.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const uint64_t value = std::stoull(std::string(text));
    if (value > (uint64_t{1} << 31))
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

std::optional<TShardForm> ParseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    const std::string_view first = std::string_view(text).substr(0, slash);
    TShardForm shard;
    if (first == "auto") {
        shard.automatic = true;
        if (slash == std::string::npos)
            return shard;
    } else if (const auto index = ShardNumber(first); index && slash != std::string::npos) {
        shard.index = *index;
    } else {
        return std::nullopt;
    }
    // A slash is certain here, as both forms without one have already returned. "3/4" passes,
    // "4/4" is refused because the index must stay below the count.
    const auto count = ShardNumber(std::string_view(text).substr(slash + 1));
    if (!count || *count == 0 || (!shard.automatic && shard.index >= *count))
        return std::nullopt;
    shard.count = *count;
    return shard;
}

std::optional<uint64_t> ParseMemorySize(const std::string& text) {
    std::size_t digits = 0;
    uint64_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const auto digit = static_cast<uint64_t>(text[digits] - '0');
        // Tested before multiplying, since value * 10 + digit would wrap around silently.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (digits == 0)
        return std::nullopt;
    std::string unit = text.substr(digits);
    for (char& c : unit)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    int shift = 0;
    if (!unit.empty()) {
        const std::string_view prefixes = "KMGT";
        const auto at = prefixes.find(unit.front());
        const std::string rest = unit.substr(1);
        if (at == std::string_view::npos || (rest != "" && rest != "B" && rest != "IB"))
            return std::nullopt;
        // The prefix's place gives the power of 1024: "2g" finds G at 2, shifts by 30 and yields
        // 2147483648. A bare "B" is no prefix, so "512B" is refused.
        shift = 10 * static_cast<int>(at + 1);
    }
    // Refuses a shift that would push bits out: "16777216T" is 2^24 shifted by 40, one more than
    // UINT64_MAX >> 40 allows.
    if (value == 0 || value > (UINT64_MAX >> shift))
        return std::nullopt;
    return value << shift;
}

std::string TerminalSafe(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    // Writes exactly two hex digits, so value must stay below 256 or the first lookup leaves the
    // table; the callers pass single bytes or code points up to 0x9F.
    const auto escape = [&safe](const char* form, unsigned value) {
        safe += form;
        safe += kHex[value >> 4];
        safe += kHex[value & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const TUtf8Char c = DecodeUtf8(text, i);
        if (!c.valid) {
            // Every byte of broken text: a terminal may take a lone 0x9B for CSI.
            for (std::size_t j = i; j < i + c.length; ++j)
                escape("\\x", static_cast<unsigned char>(text[j]));
        } else if (c.codePoint < 0x20 || c.codePoint == 0x7F) {
            escape("\\x", c.codePoint);
        } else if (c.codePoint >= 0x80 && c.codePoint <= 0x9F) {
            // The C1 controls, CSI among them.
            escape("\\u00", c.codePoint);
        } else {
            safe.append(text, i, c.length);
        }
        i += c.length;
    }
    return safe;
}
