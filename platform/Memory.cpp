#include "platform/Memory.h"

#if defined(__GLIBC__)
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
#if defined(__GLIBC__)
    // A fixed threshold: every block of a megabyte or more is mapped on its own and unmapped as
    // it is freed; the smaller ones stay in the arenas as before.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
