#pragma once
// The pictures the command line's tests convert, and what they check of the files written.

#include "batch/Jpeg.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cli_files {

inline TBitmap Pattern(int32_t w, int32_t h) {
    TBitmap raster = TBitmap::Uninitialized(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            raster.SetPixel(
                x, y, {static_cast<uint8_t>(255 * x / w), static_cast<uint8_t>(255 * y / h), 90});
    return raster;
}

inline void WriteJpeg(const std::string& path, int32_t w, int32_t h, bool progressive = false) {
    testing_support::WriteFile(path, EncodeJpeg(Pattern(w, h), 90, progressive));
}

using testing_support::HiddenFiles;

// djpeg reads the file to its end without a warning (a cut or torn file gives "Premature end of
// JPEG file" or an error); its messages are left in scratch.
inline bool WholeForDjpeg(const std::string& path, const std::string& scratch) {
    const std::string command = "djpeg -outfile /dev/null '" + path + "' 2> '" + scratch + "'";
    return std::system(command.c_str()) == 0 && testing_support::ReadFile(scratch).empty();
}

using Files = std::map<std::string, std::vector<uint8_t>>;

// The results below folder (files not hidden) while a run may still write there: counted from the
// listing alone, since a temporary file listed may be renamed before it could be read.
inline std::size_t CountResults(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::size_t count = 0;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        count += it->is_regular_file(error) && it->path().filename().string().front() != '.';
    return count;
}

// Every file below folder by its path there (links not followed), with its bytes; none for a
// folder that does not exist.
inline Files TreeFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    Files files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), folder).string()] =
                testing_support::ReadFile(entry.path().string());
    return files;
}

// A stream whose text is kept in memory.
class MemoryStream {
public:
    MemoryStream() : m_file(open_memstream(&m_data, &m_size)) {}
    ~MemoryStream() {
        std::fclose(m_file);
        std::free(m_data);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* File() const { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return {m_data, m_size};
    }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

} // namespace cli_files
