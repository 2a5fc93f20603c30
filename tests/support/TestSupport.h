#pragma once
// Helpers shared by the tests: temporary folders, files, fixtures, exception checks and the
// process-wide state. Pictures are in Pictures.h, libjpeg's tools in LibjpegReference.h.

#include <gtest/gtest.h>

#include "batch/Jpeg.h"
#include "platform/Color.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Asserts that stmt throws exactly a cls (or a subclass) whose message is msg.
#define EXPECT_THROW_MSG(stmt, cls, msg)                                                           \
    do {                                                                                           \
        try {                                                                                      \
            stmt;                                                                                  \
            ADD_FAILURE() << "no exception from " #stmt;                                           \
        } catch (const cls& e_) {                                                                  \
            EXPECT_EQ(std::string(e_.what()), std::string(msg));                                   \
        } catch (const std::exception& e_) {                                                       \
            ADD_FAILURE() << "wrong exception from " #stmt ": " << typeid(e_).name() << " "        \
                          << e_.what();                                                            \
        }                                                                                          \
    } while (0)

namespace testing_support {

// A fresh folder under /tmp, removed with everything in it at the end of the test. The current
// directory is restored too, since much of the program moves it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::string m_savedCwd;
};

std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The names in folder, hidden ones too.
std::set<std::string> FileNames(const std::string& folder);
// The hidden files of folder: a run's temporary files, which none may leave behind.
std::vector<std::string> HiddenFiles(const std::string& folder);

// Path of a committed fixture under tests/fixtures.
std::string Fixture(const std::string& relative);

// Sets a piece of the process-wide state for one scope and puts back what was there, also when
// an assertion ends the test early. set installs a value and returns the one it replaced.
template <typename Value, auto set> class ScopedSetting {
public:
    explicit ScopedSetting(Value value) : m_saved(set(std::move(value))) {}
    ~ScopedSetting() { set(std::move(m_saved)); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    Value m_saved;
};

using ScopedSysColorResolver = ScopedSetting<SysColorResolver, SetSysColorResolver>;

} // namespace testing_support
