/*
 * Checks the exact messages and codes of the error types, and the way from errno to a Windows code
 * and on to a text. RaiseInOutError joins both steps: EACCES becomes 5, and 5 reads "File access
 * denied". ErrorBoxText stands apart: it takes a finished message and adds a full stop only where
 * the last character calls for one.
 */
#include "platform/Errors.h"
#include "platform/OsError.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <type_traits>

namespace {

// A stop follows when the last byte sorts after '.', which is 0x2E: ')' is 0x29 and '-' is 0x2D,
// so both stay as they are. The last byte of ž in UTF-8 is 0xBE; compared as a signed char it
// would be negative and get no stop. An empty message has no last byte and stays empty.
TEST(ErrorBoxTextTest, FullStopAfterCharactersSortingAfterDot) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"File not found", "File not found."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends with a hyphen-", "Ends with a hyphen-"}, // '-' sorts before '.'
        {"I/O error 183", "I/O error 183."},            // digits sort after '.'
        {"Cannot open file \"/a/b.jpg\". No such file or directory",
         "Cannot open file \"/a/b.jpg\". No such file or directory."},
        {"chyba v názvu ž", "chyba v názvu ž."}, // a multi-byte letter sorts after '.'
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

// A code without its own text falls back to "I/O error" and the number, 0 included.
TEST(InOutErrorTest, TextsByCode) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {183, "I/O error 183"},
        {0, "I/O error 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InOutErrorText(c.code), c.text);
        EXPECT_EQ(EInOutError(c.code).Message(), c.text);
        EXPECT_EQ(EInOutError(c.code).ErrorCode(), c.code);
    }
}

// EACCES and EPERM share code 5, and an errno with no counterpart, such as 12345, gives 31.
TEST(InOutErrorTest, ErrnoMapsToNearestWindowsCode) {
    const struct {
        int errnum, code;
    } cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3}, {EMFILE, 4},   {EACCES, 5},         {EPERM, 5},  {EEXIST, 183},
        {ENOSPC, 112}, {EROFS, 19},  {ELOOP, 1921}, {ENAMETOOLONG, 206}, {EIO, 1117}, {12345, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsErrorCode(c.errnum), c.code) << c.errnum;
    EXPECT_THROW_MSG(RaiseInOutError(EACCES), EInOutError, "File access denied");
}

TEST(OsErrorMessageTest, TrailingStopsAndBlanksRemoved) {
    EXPECT_EQ(OsErrorMessage(ENOENT), "No such file or directory");
    const std::string text = OsErrorMessage(EACCES);
    // Calling back() on an empty string is undefined, so the test ends here if there is no text.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    // 99999 is no real errno, so only the length of whatever text comes back is checked.
    EXPECT_LE(OsErrorMessage(99999).size(), 255u);
}

// Catch clauses depend on these bases: a handler for EStreamError also gets EFOpenError, through
// EFileStreamError, and EReadError, through EFilerError. A broken link stops the build rather than
// failing at run time.
TEST(ExceptionTest, HierarchyAndMessages) {
    static_assert(std::is_base_of_v<EInvalidGraphic, EJPEG>);
    static_assert(std::is_base_of_v<EFileStreamError, EFOpenError>);
    static_assert(std::is_base_of_v<EFileStreamError, EFCreateError>);
    static_assert(std::is_base_of_v<EStreamError, EFileStreamError>);
    static_assert(std::is_base_of_v<EFilerError, EReadError>);
    static_assert(std::is_base_of_v<EFilerError, EWriteError>);
    static_assert(std::is_base_of_v<EStreamError, EFilerError>);
    static_assert(std::is_base_of_v<EMathError, EZeroDivide>);
    static_assert(std::is_base_of_v<Exception, EIniFileException>);
    EXPECT_EQ(EJPEG(53).Message(), "JPEG error #53");
    EXPECT_EQ(EFOpenError("/a/x.jpg", "No such file or directory").Message(),
              "Cannot open file \"/a/x.jpg\". No such file or directory");
    EXPECT_EQ(EFCreateError("/a/x.jpg", "Permission denied").Message(),
              "Cannot create file \"/a/x.jpg\". Permission denied");
    EXPECT_EQ(EReadError().Message(), "Stream read error");
    EXPECT_EQ(EWriteError().Message(), "Stream write error");
    EXPECT_EQ(EOutOfResources().Message(), "Out of system resources");
    EXPECT_EQ(EIniFileException("/opt/obralnik.ini").Message(),
              "Unable to write to /opt/obralnik.ini");
    EXPECT_EQ(EOverflow().Message(), "Floating point overflow");
}

} // namespace
