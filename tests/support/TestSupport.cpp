/*
 * Gives tests scratch folders, whole-file reads and writes, folder listings and fixture paths. A
 * TempDir notes the current directory when made; its destructor goes back there and deletes the
 * tree, passing an error_code to the filesystem calls so that a failed step does not throw. The
 * text versions of reading and writing go through the byte versions, so line ends stay as they
 * are.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() : m_savedCwd(fs::current_path().string()) {
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "obralec-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Symbolic links are resolved so that Path() can be compared with the current directory as the
    // system reports it.
    m_path = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::current_path(m_savedCwd, ec);
    // Tests make files read-only; give write access back so that the tree can go.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // permissions follows symbolic links, so touching one would change a target that may lie
        // outside the tree.
        if (!it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator visits what is inside m_path but not m_path itself.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open ends up here too, since writing to a failed stream leaves it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

std::set<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<std::string> HiddenFiles(const std::string& folder) {
    // Names come in the directory's own order, which is unspecified; sort them before comparing
    // several.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.')
            names.push_back(name);
    }
    return names;
}

std::string Fixture(const std::string& relative) {
    const char* dir = std::getenv("OBRALEC_FIXTURES");
    // The environment variable wins when set and not empty; otherwise the path fixed at compile
    // time is used.
    return std::string(dir && *dir ? dir : OBRALEC_FIXTURES) + "/" + relative;
}

} // namespace testing_support
