#pragma once
// The glue between the codec and libjpeg: the error manager that turns libjpeg's errors into a
// jump back to the guarded call, the source that reads a file's bytes from memory, the
// destination that grows a byte vector, and the two libjpeg objects with their only owners.
// For the codec's own files (JpegDecode.cpp, JpegEncode.cpp) only.

#include "batch/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace jpeg_glue {

// libjpeg is handed the input, and hands back the output, in blocks of this size.
inline constexpr std::size_t kBlockSize = 4096;

inline constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";

// error_exit jumps back to the setjmp of the guarded function that called libjpeg; the guarded
// functions and the callbacks hold no object with a destructor, so the jump skips nothing that
// C++ would have to unwind.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool outOfMemory; // set by the destination manager when the output buffer could not grow
    // The warnings so far, the first one's code and text, and whether the data ended early.
    int warnings;
    int firstWarningCode;
    char firstWarning[JMSG_LENGTH_MAX];
    bool sawEof;
};

// The jump buffer of the guarded function running on cinfo.
inline std::jmp_buf& JumpOf(void* cinfo) {
    return reinterpret_cast<ErrorManager*>(reinterpret_cast<j_common_ptr>(cinfo)->err)->jump;
}

struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
    std::size_t position;
    bool startOfFile;
};

struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
};

// The progress monitor that ends a decoding past its limit of scans, as a libjpeg error would.
struct ScanLimit {
    jpeg_progress_mgr pub;
    int maxScans;
};

// The decompression object with its managers, and its only owner: the destructor alone destroys
// the libjpeg object, however the decoding ends (done, a libjpeg error, or an error outside
// libjpeg such as a raster that cannot be allocated).
class Decompressor {
public:
    Decompressor(const std::vector<uint8_t>& bytes, int maxScans);
    ~Decompressor() { jpeg_destroy_decompress(&m_cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct* Info() { return &m_cinfo; }
    MemorySource* Source() { return &m_src; }
    jpeg_progress_mgr* Progress() { return &m_progress.pub; }
    // Lowers the scans the decoding may read, once the frame is known.
    void LowerScanLimit(int maxScans) {
        m_progress.maxScans = std::min(m_progress.maxScans, maxScans);
    }

    // Turns the failure that a guarded step reported into the exception; the object is
    // destroyed as the exception leaves the decoding.
    [[noreturn]] void Fail() const;

    std::optional<TPictureWarning> Warning() const;

private:
    // Zeroed, so that destroying an object that was never created does nothing.
    jpeg_decompress_struct m_cinfo{};
    ErrorManager m_err{};
    MemorySource m_src{};
    ScanLimit m_progress{};
};

// The compression object with its managers, and its only owner, as Decompressor is.
class Compressor {
public:
    explicit Compressor(std::vector<uint8_t>& out);
    ~Compressor() { jpeg_destroy_compress(&m_cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct* Info() { return &m_cinfo; }
    MemoryDestination* Destination() { return &m_dest; }

    [[noreturn]] void Fail() const;

private:
    jpeg_compress_struct m_cinfo{};
    ErrorManager m_err{};
    MemoryDestination m_dest{};
};

} // namespace jpeg_glue
