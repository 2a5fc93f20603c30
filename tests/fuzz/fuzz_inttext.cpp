// The integer text rule against a second reading of it written another way: split the text into
// blanks, sign, prefix and digits first, then let the standard library convert the digits.

#include "platform/Errors.h"
#include "platform/IntText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// True for an empty text, so the caller tests for that first.
bool AllOf(std::string_view text, int (*isClass)(int)) {
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from reaching the classifier as negative values.
        if (!isClass(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Only ASCII counts: the C classifiers follow the locale, which is "C" here.
int IsDecimal(int c) {
    return c >= '0' && c <= '9';
}
int IsHex(int c) {
    return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads optional spaces, one sign, one hex prefix, then digits to the very end: " -$0F" gives -15,
// while "$", "1 " and "$-1" give nothing.
std::optional<int32_t> Reference(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(start);
    const bool negative = rest.front() == '-';
    if (rest.front() == '-' || rest.front() == '+')
        rest.remove_prefix(1);

    bool hex = false;
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (rest.starts_with(prefix)) {
            hex = true;
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    if (rest.empty() || !AllOf(rest, hex ? IsHex : IsDecimal))
        return std::nullopt;

    // Leading zeros go first, so the length limits below count significant digits only. A text of
    // zeros alone becomes "0".
    const std::size_t firstSignificant = rest.find_first_not_of('0');
    const std::string digits(firstSignificant == std::string_view::npos
                                 ? std::string_view("0")
                                 : rest.substr(firstSignificant));
    if (hex) {
        // Eight hex digits fill 32 bits exactly.
        if (digits.size() > 8)
            return std::nullopt;
        const auto bits = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        // Negation wraps modulo 2^32, so no hex value is out of range: "$FFFFFFFF" gives -1 and
        // "-$FFFFFFFF" gives 1.
        return static_cast<int32_t>(negative ? ~bits + 1u : bits);
    }
    // Ten digits always fit long long, so strtoll cannot overflow.
    if (digits.size() > 10)
        return std::nullopt;
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    // The sign comes before the range check, so -2147483648 passes and 2147483648 does not.
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// Prints the input as hex bytes, since it may hold NULs or unprintable characters, and aborts so
// that the fuzzer records it.
[[noreturn]] void Mismatch(std::string_view text, const char* what) {
    std::fprintf(stderr, "integer text rule mismatch (%s) for %zu bytes:", what, text.size());
    for (const char c : text)
        std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

// Holds the three conversion functions to one expected result, each with its own way of reporting
// failure: an empty optional, the default value, an exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> expected = Reference(text);
    if (TryStrToInt(text) != expected)
        Mismatch(text, "TryStrToInt");
    if (StrToIntDef(text, 12345) != expected.value_or(12345))
        Mismatch(text, "StrToIntDef");
    try {
        // An empty expected never equals a number, so a missing exception is caught here too.
        if (StrToInt(text) != expected)
            Mismatch(text, "StrToInt value");
    } catch (const EConvertError& e) {
        // what() is a C string: a text holding a NUL shows up to it.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        if (expected || std::string(e.what()) != message.substr(0, message.find('\0')))
            Mismatch(text, "StrToInt error");
    }
    return 0;
}
