/*
 * Decodes, checks, encodes and cuts UTF-8 by hand, and leaves only case folding to ICU. DecodeUtf8
 * judges one sequence at a time; a caller walks a text by adding the returned length to its
 * position, as IsValidUtf8 does, and since that length is at least one even for a bad byte, the
 * walk ends. The two length functions look at high bits alone, so they also work on broken text.
 * Nothing here keeps state between calls.
 */
#include "platform/Utf8.h"

#include <climits>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

TUtf8Char DecodeUtf8(std::string_view text, std::size_t pos, TUtf8Overlong overlong) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return {lead, 1, true};
    const bool shortestOnly = overlong == TUtf8Overlong::Invalid;
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The second byte's range is where overlong forms, surrogates and code points past U+10FFFF
    // show first; the later bytes are plain continuation bytes.
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    // C0 and C1 can only start overlong forms, so they count as leads only when those are
    // accepted. C1 81 then gives (1 << 6) | 1 = 0x41, the letter A.
    if (lead >= (shortestOnly ? 0xC2 : 0xC0) && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0 && shortestOnly)
            secondLow = 0xA0;
        // ED A0 would begin D800, the first surrogate, which is refused even when overlong forms
        // are accepted.
        if (lead == 0xED)
            secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0 && shortestOnly)
            secondLow = 0x90;
        if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut by the end of the text takes the bytes that matched so far: E2 82 at the
        // end gives length 2.
        if (pos + i >= text.size())
            return {kReplacement, i, false};
        const unsigned char next = byte(pos + i);
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        // The byte that does not fit is left for the next call, as it may start a character: E2 41
        // takes one byte, and the A is then read by itself.
        if (next < low || next > high)
            return {kReplacement, i, false};
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return {codePoint, length, true};
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const TUtf8Char c = DecodeUtf8(text, i);
        if (!c.valid)
            return false;
        i += c.length;
    }
    return true;
}

// The lead byte holds the highest bits and each later byte six more: U+010D gives C0 | 4 = C4,
// then 80 | 0D = 8D.
void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::size_t Utf8RunLength(std::string_view text, std::size_t pos) {
    std::size_t length = 1;
    while (pos + length < text.size() && IsUtf8Continuation(text[pos + length]))
        ++length;
    return length;
}

std::size_t Utf8CompleteLength(std::string_view text) {
    const std::size_t size = text.size();
    // Three bytes back are enough: a lead followed by three continuation bytes already has the
    // four it can claim at most.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        if (IsUtf8Continuation(text[size - back]))
            continue;
        const auto c = static_cast<unsigned char>(text[size - back]);
        const std::size_t claimed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // For a text ending in E2 82 the lead is found at back 2 and claims 3, so both bytes go.
        // After C4 8D it claims 2 and the whole text stays.
        return claimed > back ? size - back : size;
    }
    return size;
}

std::optional<std::string> FoldCaseUtf8(std::string_view text) {
    // The last buffer may need 3 * 3 * size + 1 bytes, so a tenth of INT32_MAX keeps every length
    // below within int32_t.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 10))
        return std::nullopt;
    const auto size = static_cast<int32_t>(text.size());
    // UTF-16 never needs more units than UTF-8 has bytes; folding one unit gives at most three.
    std::u16string utf16(text.size() + 1, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    // ICU reports an error on ill-formed input here rather than replacing it, so this call is also
    // the validity check.
    u_strFromUTF8(utf16.data(), size + 1, &length, text.data(), size, &error);
    if (U_FAILURE(error))
        return std::nullopt;
    std::u16string folded(3 * static_cast<std::size_t>(length) + 1, u'\0');
    const int32_t foldedLength = u_strFoldCase(folded.data(), 3 * length + 1, utf16.data(), length,
                                               U_FOLD_CASE_DEFAULT, &error);
    if (U_FAILURE(error))
        return std::nullopt;
    // One UTF-16 unit gives at most three UTF-8 bytes, and a surrogate pair four for its two
    // units; the extra byte is for the closing NUL.
    std::string result(3 * static_cast<std::size_t>(foldedLength) + 1, '\0');
    int32_t resultLength = 0;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &resultLength, folded.data(),
                foldedLength, &error);
    if (U_FAILURE(error))
        return std::nullopt;
    result.resize(static_cast<std::size_t>(resultLength));
    return result;
}
