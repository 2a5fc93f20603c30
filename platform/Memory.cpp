#include "platform/Memory.h"

// glibc's allocator is the process's own, unless a sanitizer has replaced malloc: then its arenas
// hold nothing to trim, and their lazy set-up, reached by malloc_trim from several threads at
// once, is not safe (AddressSanitizer saw a thread read a null arena there).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define OBRALEC_SANITIZER_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OBRALEC_SANITIZER_MALLOC 1
#endif
#if defined(__GLIBC__) && !defined(OBRALEC_SANITIZER_MALLOC)
#define OBRALEC_GLIBC_MALLOC 1
#include <malloc.h>
#endif

#include <algorithm>
#include <fstream>

std::optional<uint64_t> AvailableMemory(const std::string& meminfo) {
    std::ifstream info(meminfo);
    std::string key;
    uint64_t kibibytes = 0;
    std::string unit;
    while (info >> key >> kibibytes) {
        std::getline(info, unit);
        if (key == "MemAvailable:")
            return kibibytes * 1024;
    }
    return std::nullopt;
}

std::optional<uint64_t> UsableMemory(const TCgroupSources& sources, const std::string& meminfo) {
    const std::optional<uint64_t> available = AvailableMemory(meminfo);
    const std::optional<uint64_t> cgroup = CgroupMemoryLeft(sources);
    if (available && cgroup)
        return std::min(*available, *cgroup);
    return available ? available : cgroup;
}

void ReturnLargeBlocksWhenFreed() {
#if defined(OBRALEC_GLIBC_MALLOC)
    // Fixed thresholds: every block of 4 MB or more (a large picture's raster or file) is
    // mapped on its own and unmapped as it is freed, and an arena keeps at most 4 MB free at its
    // top. The smaller blocks stay in the arenas, to be used again by the next picture without
    // the page faults of fresh memory: mapping every block of a megabyte and trimming the
    // arenas to glibc's 128 KB cost a 9-megapixel photo at N = 800 a third more time.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
}

void ReturnFreedMemory() {
#if defined(OBRALEC_GLIBC_MALLOC)
    malloc_trim(0);
#endif
}
