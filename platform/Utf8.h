#pragma once
// UTF-8 walked one sequence at a time, and Unicode's case folding of it. Names and labels come
// from the file system as bytes, so each reading says what it makes of broken text: the decoder
// goes by Unicode's well-formedness, the run and the cut by the bytes' high bits alone.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A continuation byte (10xxxxxx), which never starts a character.
constexpr bool IsUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

struct TUtf8Char {
    char32_t codePoint = 0; // U+FFFD when not valid
    std::size_t length = 1; // bytes taken, at least one
    bool valid = false;
};

// What the decoder makes of a sequence longer than its code point needs (C0 80 for U+0000).
enum class TUtf8Overlong { Invalid, Accepted };

// The character at text[pos], pos < text.size(): valid when well-formed (shortest form, no
// surrogate, at most U+10FFFF). A sequence that is not takes the longest start of one that could
// still have been, at least one byte, as ICU and the WHATWG decoder do.
TUtf8Char DecodeUtf8(std::string_view text, std::size_t pos,
                     TUtf8Overlong overlong = TUtf8Overlong::Invalid);

// Every sequence of text well-formed (DecodeUtf8).
bool IsValidUtf8(std::string_view text);

// Appends codePoint (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// The byte at text[pos], pos < text.size(), with the continuation bytes that follow it, however
// many: one character to the "?" wildcard and to the progress line's width, valid or not.
std::size_t Utf8RunLength(std::string_view text, std::size_t pos);

// The length of text less a character cut short at its end: a lead byte among the last three,
// followed only by continuation bytes, that claims more bytes than it has (by its high bits
// alone, F8..FF claiming four) is dropped with them.
std::size_t Utf8CompleteLength(std::string_view text);

// Unicode's full case folding, so that letter case counts in no alphabet ("Č" and "č", "Σ", "σ"
// and "ς" fold alike, "ß" to "ss"); none when text is not valid UTF-8, or too long for ICU's
// 32-bit lengths.
std::optional<std::string> FoldCaseUtf8(std::string_view text);
