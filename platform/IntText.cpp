/*
 * Parses a whole text as a 32-bit integer, decimal or hexadecimal. TryStrToInt holds the one set
 * of rules and answers nullopt for invalid text; StrToInt turns that into EConvertError and
 * StrToIntDef into the caller's fallback.
 */
#include "platform/IntText.h"

#include "platform/Errors.h"

#include <string>

std::optional<int32_t> TryStrToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        return std::nullopt; // empty, a sign alone, or a prefix without digits

    if (hex) {
        uint32_t value = 0;
        int significant = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            // Leading zeros do not count: "$00000000FF" has two significant digits and gives 255.
            // A ninth significant digit is refused before the shift could push bits out of value.
            if (significant > 0 || digit != 0)
                ++significant;
            if (significant > 8)
                return std::nullopt;
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        // The 32 bits stand as they are ("FFFFFFFF" is -1); a "-" negates that value.
        const auto bits = static_cast<int32_t>(value);
        // Negating as unsigned wraps instead of overflowing: "-$FFFFFFFF" gives 1 and "-$80000000"
        // gives -2147483648.
        return negative ? static_cast<int32_t>(0u - value) : bits;
    }

    // Accumulate the magnitude in 64 bits; the limits differ by sign.
    int64_t magnitude = 0;
    // "-2147483648" is valid while "2147483648" is not.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // The limit is tested after each digit, so magnitude stays far inside 64 bits however long
        // the text is.
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t StrToInt(std::string_view text) {
    if (const auto value = TryStrToInt(text))
        return *value;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
    return TryStrToInt(text).value_or(fallback);
}
