// The manual page and the README's section on the command line name every option of the
// table, long and short, and no option the program does not have.

#include "cli/Options.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = testing_support::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

bool Lower(char c) {
    return c >= 'a' && c <= 'z';
}

// Part of a word such as "read-only" or "obralec-cli", where a dash starts no option.
bool InWord(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The options a text names, "--name" and "-x" where they start a word, without what is written
// on to them ("=800", "2", "*_DIR_"). A lone "--" ends the options and is none.
std::set<std::string> NamedOptions(const std::string& text) {
    std::set<std::string> options;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && InWord(text[i - 1])))
            continue;
        if (text[i + 1] == '-' && i + 2 < text.size() && Lower(text[i + 2])) {
            std::size_t end = i + 2;
            while (end < text.size() && (Lower(text[end]) || text[end] == '-'))
                ++end;
            options.insert(text.substr(i, end - i));
            i = end;
        } else if (std::isalpha(static_cast<unsigned char>(text[i + 1])) &&
                   (i + 2 == text.size() ||
                    !std::isalpha(static_cast<unsigned char>(text[i + 2])))) {
            options.insert(text.substr(i, 2));
        } else if (std::isdigit(static_cast<unsigned char>(text[i + 1])) && i > 0 &&
                   (text[i - 1] == '*' || text[i - 1] == '`') && i + 2 < text.size() &&
                   (text[i + 2] == '*' || text[i + 2] == '`')) {
            // A digit option ("-0") where it is marked as one; "-1" in a sentence is a number.
            options.insert(text.substr(i, 2));
        }
    }
    return options;
}

// From the heading to the next one of its level.
std::string Section(const std::string& markdown, const std::string& heading) {
    const auto start = markdown.find("\n" + heading + "\n");
    if (start == std::string::npos)
        return {};
    return markdown.substr(start, markdown.find("\n## ", start + 1) - start);
}

std::set<std::string> TableOptions() {
    std::set<std::string> options;
    for (const CliOptionSpec& option : CliOptionTable()) {
        options.insert(option.name);
        if (option.shortName != 0)
            options.insert(std::string{'-', option.shortName});
    }
    return options;
}

TEST(CliDocsTest, OptionsAreFoundAsTheDocumentsWriteThem) {
    EXPECT_EQ(NamedOptions("*--size*=800, *-j2*, *-o*_DIR_, `-k`, [*--no-square*]\n"
                           "obralec-cli, read-only, *--*, -1, x-y, dvě-tři -\n--open"),
              (std::set<std::string>{"--size", "-j", "-o", "-k", "--no-square", "--open"}));
    EXPECT_EQ(NamedOptions("*-0*, `-0`, -0, *-12*"), (std::set<std::string>{"-0"}));
}

TEST(CliDocsTest, ManualPageAndReadmeNameExactlyTheOptionsOfTheTable) {
    const struct {
        const char* name;
        std::string text;
    } documents[] = {
        {"docs/man/obralec-cli.1.scd", Text(OBRALEC_CLI_MANPAGE)},
        {"README.md, The command line", Section(Text(OBRALEC_README), "## The command line")},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        ASSERT_FALSE(document.text.empty());
        EXPECT_EQ(NamedOptions(document.text), TableOptions());
    }
}

} // namespace
