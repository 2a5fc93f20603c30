/*
 * Table-driven checks of how UTF-8 is decoded, encoded, measured, trimmed at a cut end and
 * case-folded. One table of byte sequences, with the expected result under a strict and a lenient
 * reading of overlong forms, drives the first decoder test and returns in the last test, where
 * folding and validity checking must agree on it. The other tests bring their own cases. Some hold
 * two functions against each other: encoded bytes are decoded back, and run lengths are compared
 * with decoded lengths.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The replacement character, expected as the code point wherever decoding fails. The valid flag is
// what tells such a failure from a real U+FFFD in the text.
constexpr char32_t kBad = 0xFFFD;

struct DecodeCase {
    const char* what;
    // A std::string rather than a plain literal, so that the NUL case keeps its one byte instead
    // of ending at it.
    std::string bytes;
    // Code point, length, valid. For a bad sequence the length is how many bytes to step over: E2
    // 82 at the end gives 2, since both could begin a character, while E0 80 gives 1, since 80
    // cannot follow E0 here.
    TUtf8Char strict;   // TUtf8Overlong::Invalid
    // Differs from strict only for overlong forms: C0 80 becomes a valid NUL of length 2, and the
    // cut E0 80 is stepped over whole. Surrogates and values past U+10FFFF stay bad.
    TUtf8Char accepted; // TUtf8Overlong::Accepted
};

// Each sequence decoded at its first byte, under both readings of overlong forms.
const DecodeCase kDecodeCases[] = {
    {"ASCII", "A", {0x41, 1, true}, {0x41, 1, true}},
    {"NUL", std::string(1, '\0'), {0, 1, true}, {0, 1, true}},
    {"DEL", "\x7F", {0x7F, 1, true}, {0x7F, 1, true}},
    {"lowest two-byte", "\xC2\x80", {0x80, 2, true}, {0x80, 2, true}},
    {"c caron", "\xC4\x8D", {0x10D, 2, true}, {0x10D, 2, true}},
    {"highest two-byte", "\xDF\xBF", {0x7FF, 2, true}, {0x7FF, 2, true}},
    {"lowest three-byte", "\xE0\xA0\x80", {0x800, 3, true}, {0x800, 3, true}},
    {"euro sign", "\xE2\x82\xAC", {0x20AC, 3, true}, {0x20AC, 3, true}},
    {"last before surrogates", "\xED\x9F\xBF", {0xD7FF, 3, true}, {0xD7FF, 3, true}},
    {"first after surrogates", "\xEE\x80\x80", {0xE000, 3, true}, {0xE000, 3, true}},
    {"highest three-byte", "\xEF\xBF\xBF", {0xFFFF, 3, true}, {0xFFFF, 3, true}},
    {"lowest four-byte", "\xF0\x90\x80\x80", {0x10000, 4, true}, {0x10000, 4, true}},
    {"emoji", "\xF0\x9F\x98\x80", {0x1F600, 4, true}, {0x1F600, 4, true}},
    {"highest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}, {0x10FFFF, 4, true}},
    {"overlong NUL", "\xC0\x80", {kBad, 1, false}, {0, 2, true}},
    {"overlong A", "\xC1\x81", {kBad, 1, false}, {0x41, 2, true}},
    {"overlong three-byte NUL", "\xE0\x80\x80", {kBad, 1, false}, {0, 3, true}},
    {"overlong three-byte U+07FF", "\xE0\x9F\xBF", {kBad, 1, false}, {0x7FF, 3, true}},
    {"overlong four-byte NUL", "\xF0\x80\x80\x80", {kBad, 1, false}, {0, 4, true}},
    {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", {kBad, 1, false}, {0xFFFF, 4, true}},
    {"first surrogate", "\xED\xA0\x80", {kBad, 1, false}, {kBad, 1, false}},
    {"last surrogate", "\xED\xBF\xBF", {kBad, 1, false}, {kBad, 1, false}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", {kBad, 1, false}, {kBad, 1, false}},
    {"F5 lead", "\xF5\x80\x80\x80", {kBad, 1, false}, {kBad, 1, false}},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", {kBad, 1, false}, {kBad, 1, false}},
    {"FF", "\xFF", {kBad, 1, false}, {kBad, 1, false}},
    {"lone continuation", "\x80", {kBad, 1, false}, {kBad, 1, false}},
    {"two continuations", "\xBF\xBF", {kBad, 1, false}, {kBad, 1, false}},
    {"two-byte cut at the end", "\xC4", {kBad, 1, false}, {kBad, 1, false}},
    {"three-byte cut at the end", "\xE2\x82", {kBad, 2, false}, {kBad, 2, false}},
    {"four-byte cut at the end", "\xF0\x9F\x98", {kBad, 3, false}, {kBad, 3, false}},
    {"three-byte cut by ASCII",
     "\xE2\x82"
     "A",
     {kBad, 2, false},
     {kBad, 2, false}},
    {"lead before a lead", "\xC4\xC4\x8D", {kBad, 1, false}, {kBad, 1, false}},
    {"four-byte cut by a lead", "\xF0\x9F\xC4\x8D", {kBad, 2, false}, {kBad, 2, false}},
    {"overlong cut at the end", "\xE0\x80", {kBad, 1, false}, {kBad, 2, false}},
};

// Non-fatal checks, so one failing case reports each field that differs; the caller's SCOPED_TRACE
// says which case it was.
void ExpectChar(const TUtf8Char& got, const TUtf8Char& expected) {
    EXPECT_EQ(got.codePoint, expected.codePoint);
    EXPECT_EQ(got.length, expected.length);
    EXPECT_EQ(got.valid, expected.valid);
}

TEST(Utf8Decode, WellFormedOrTheLongestPossibleStart) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.what);
        ExpectChar(DecodeUtf8(c.bytes, 0), c.strict);
        ExpectChar(DecodeUtf8(c.bytes, 0, TUtf8Overlong::Accepted), c.accepted);
    }
}

// The text splits at positions 0, 1, 3, 4 and 7 and ends at 9: two good characters, a stray 80
// stepped over alone, the euro sign, then its first two bytes cut off by the end.
TEST(Utf8Decode, WalksFromAnyPosition) {
    const std::string text = "a\xC5\xBE\x80\xE2\x82\xAC\xE2\x82";
    const std::vector<TUtf8Char> expected = {
        {0x61, 1, true}, {0x17E, 2, true}, {kBad, 1, false}, {0x20AC, 3, true}, {kBad, 2, false}};
    std::size_t pos = 0;
    for (const TUtf8Char& e : expected) {
        SCOPED_TRACE(pos);
        // Stops the test before a decode at or past the end, should an earlier length have been
        // too long.
        ASSERT_LT(pos, text.size());
        const TUtf8Char c = DecodeUtf8(text, pos);
        ExpectChar(c, e);
        // Advancing by the length actually returned means one wrong length also puts the following
        // decodes out of step.
        pos += c.length;
    }
    EXPECT_EQ(pos, text.size());
}

// The cases sit on the edges where the length changes: 7F/80, 7FF/800 and FFFF/10000, with 10FFFF
// as the top.
TEST(Utf8Append, EncodesEachLengthAndDecodesBack) {
    const std::pair<char32_t, std::string> cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x10D, "\xC4\x8D"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [codePoint, bytes] : cases) {
        // Cast to print as a number; C++20 streams do not accept a char32_t.
        SCOPED_TRACE(static_cast<unsigned>(codePoint));
        // Starts non-empty, so an encoder that overwrote the string instead of appending would
        // fail.
        std::string out = "x";
        AppendUtf8(out, codePoint);
        EXPECT_EQ(out, "x" + bytes);
        ExpectChar(DecodeUtf8(bytes, 0), {codePoint, bytes.size(), true});
    }
}

// A run is the byte at pos, whatever it is, plus the 80..BF bytes right after it. What the lead
// claims plays no part: F0 9F 98 80 80 is a run of 5.
TEST(Utf8RunLength, ALeadAndEveryContinuationAfterIt) {
    const struct {
        std::string text;
        std::size_t pos, length;
    } cases[] = {
        {"ab", 0, 1},
        {"\xC4\x8D"
         "b",
         0, 2},
        {"a\xC4\x8D", 1, 2},
        {"\xF0\x9F\x98\x80", 0, 4},
        {"\xC4", 0, 1},
        {"a\x80\x80"
         "b",
         0, 3}, // stray continuation bytes go with the character before them
        {"\x80\x80"
         "b",
         0, 2},                         // or make one of their own
        {"\xF0\x9F\x98\x80\x80", 0, 5}, // more than the lead claims
        {"\xE0\x80\x80", 0, 3},         // invalid, yet one run
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8RunLength(c.text, c.pos), c.length) << c.text << " at " << c.pos;
}

// Equality holds only because valid text has exactly the continuation bytes its leads call for,
// hence the validity check first.
TEST(Utf8RunLength, IsTheDecodedLengthInValidText) {
    for (const std::string text : {"žluťoučký kůň", "€😀日本", "ΣΑΣ ς", "plain"}) {
        ASSERT_TRUE(IsValidUtf8(text)) << text;
        for (std::size_t i = 0; i < text.size(); i += Utf8RunLength(text, i))
            EXPECT_EQ(Utf8RunLength(text, i), DecodeUtf8(text, i).length) << text << " at " << i;
    }
}

// The result is how many bytes to keep. In "a", E2, 82 the lead claims three bytes but only two
// are there, so the cut falls before E2 and 1 is left. Looking at the last three bytes is enough,
// since a cut character of at most four bytes has no more than three present.
TEST(Utf8CompleteLength, DropsACharacterCutShortAtTheEnd) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xC4\x8D", 3},
        {"a\xC4", 1},
        {"\xC4", 0},
        {"a\xE2\x82\xAC", 4},
        {"a\xE2\x82", 1},
        {"a\xE2", 1},
        {"a\xF0\x9F\x98\x80", 5},
        {"a\xF0\x9F\x98", 1},
        {"a\x80\x80\x80", 4}, // no lead among the last three bytes
        {"\xC4\x8D\x80", 3},  // a lead with more than it claims is whole
        {"a\xC0", 1},         // leads count by their high bits alone, valid or not:
        {"a\xE0\x80", 1},     // E0 80 never starts a character, yet claims three bytes
        {"a\xFF", 1},         // F8..FF claim four
        {"a\xF8\x80\x80", 1},
    };
    for (const auto& [text, length] : cases)
        EXPECT_EQ(Utf8CompleteLength(text), length) << text;
}

// Folding may change the length: "ß" becomes "ss", and "İ" becomes an i with a combining dot,
// three bytes from two. Both small sigmas fold to one. Empty text gives an empty string, not
// nullopt, which is kept for invalid input.
TEST(Utf8FoldCase, FullFoldingOfValidTextOnly) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"ABC abc 09", "abc abc 09"},
        {"Čapek", "čapek"},
        {"ŽLUŤOUČKÝ KŮŇ ĎÁBELSKÉ ÓDY", "žluťoučký kůň ďábelské ódy"},
        {"ΣΑΣ ς", "σασ σ"},
        {"Straße", "strasse"},
        {"İ", "i\xCC\x87"},
        {"ПРИВЕТ Ё", "привет ё"},
        {"日本 😀", "日本 😀"},
        {"\xFF.jpg", std::nullopt},
        {"a\xC4", std::nullopt},
        {"\xC1\x81", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},
        {"\xF4\x90\x80\x80", std::nullopt},
    };
    for (const auto& [text, folded] : cases)
        EXPECT_EQ(FoldCaseUtf8(text), folded) << text;
}

// The file list sorts a name by its bytes exactly when the walker finds it invalid.
TEST(Utf8FoldCase, FoldsExactlyTheTextTheDecoderFindsValid) {
    for (const DecodeCase& c : kDecodeCases) {
        // Between x and y, a sequence cut by the end becomes one cut by ASCII, so both ways of
        // breaking off are compared.
        for (const std::string& text : {c.bytes, "x" + c.bytes + "y"})
            EXPECT_EQ(FoldCaseUtf8(text).has_value(), IsValidUtf8(text)) << c.what;
    }
}

} // namespace
