#include "platform/Errors.h"
#include "platform/IntText.h"
#include "support/TestSupport.h"

#include <optional>

namespace {

struct Case {
    const char* text;
    std::optional<int32_t> value;
};

// Each row is a case that decides the rule; nullopt means the text is refused.
const Case kCases[] = {
    {"0", 0},
    {"85", 85},
    {"   85", 85},          // spaces before are skipped
    {"85 ", std::nullopt},  // a trailing space is not
    {"\t85", std::nullopt}, // only the space character is skipped
    {"+85", 85},
    {"-85", -85},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+-1", std::nullopt},
    {"012", 12}, // leading zeros change nothing
    {"0000000000000000000012", 12},
    {"$32", 50},
    {"x32", 50},
    {"X32", 50},
    {"0x32", 50},
    {"0X32", 50},
    {"0xff", 255},
    {"$Ff", 255},
    {"-$10", -16},
    {"-0x10", -16},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"x", std::nullopt},
    {"$-1", std::nullopt},
    {"$FFFFFFFF", -1}, // eight F: the 32 bits as they stand
    {"$7FFFFFFF", 2147483647},
    {"$80000000", int32_t(-2147483647 - 1)},
    {"$000000000FFFFFFFF", -1},   // leading zeros are not significant
    {"$100000000", std::nullopt}, // nine significant digits
    {"-$FFFFFFFF", 1},
    {"$1G", std::nullopt},
    {"2147483647", 2147483647},
    {"2147483648", std::nullopt},
    {"-2147483648", int32_t(-2147483647 - 1)},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"1e3", std::nullopt},
    {"1.5", std::nullopt},
    {"abc", std::nullopt},
    {"12abc", std::nullopt},
    {"0x0x1", std::nullopt},
};

TEST(IntTextTest, TableOfCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(TryStrToInt(c.text), c.value);
        EXPECT_EQ(StrToIntDef(c.text, 77), c.value.value_or(77));
    }
}

TEST(IntTextTest, StrToIntNamesTheTextAsTyped) {
    EXPECT_THROW_MSG(StrToInt("abc"), EConvertError, "'abc' is not a valid integer value");
    EXPECT_THROW_MSG(StrToInt(" 1 "), EConvertError, "' 1 ' is not a valid integer value");
    EXPECT_THROW_MSG(StrToInt(""), EConvertError, "'' is not a valid integer value");
    EXPECT_EQ(StrToInt("0x64"), 100);
}

} // namespace
