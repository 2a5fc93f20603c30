/*
 * Counts the CPUs open to the calling thread, falling back to those online when the affinity mask
 * can't be read, then lets a cgroup quota lower the count but never raise it.
 */
#include "platform/Processors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <sched.h>
#include <unistd.h>

std::optional<int> AffinityCpus() {
    // The kernel refuses a mask smaller than its own CPU count (EINVAL): grow it until it fits.
    for (size_t sets = 1; sets <= 1024; sets *= 2) {
        std::vector<cpu_set_t> mask(sets);
        // The kernel takes the size in bytes: with glibc's 1024-bit set, 128 at first, then 256,
        // up to 128 KiB.
        const size_t bytes = sets * sizeof(cpu_set_t);
        if (::sched_getaffinity(0, bytes, mask.data()) == 0) {
            const int count = CPU_COUNT_S(bytes, mask.data());
            return count > 0 ? std::optional<int>(count) : std::nullopt;
        }
        if (errno != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

int UsableCpus(const TCgroupSources& sources) {
    int cpus = 1;
    if (const std::optional<int> affinity = AffinityCpus()) {
        cpus = *affinity;
    } else {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > 0 ? static_cast<int>(std::min<long>(online, INT_MAX)) : 1;
    }
    // With 8 CPUs, a quota of 2 gives 2, while a quota of 16 leaves 8.
    if (const std::optional<int> quota = CgroupCpuLimit(sources))
        cpus = std::min(cpus, *quota);
    return std::max(cpus, 1);
}
