#pragma once
// What the system tells of its memory.

#include "platform/Cgroup.h"

#include <cstdint>
#include <optional>
#include <string>

// Large blocks (4 MB or more) are handed back to the system as they are freed. Otherwise the
// allocator keeps them for its thread's next ones (glibc raises its threshold for mapping a block
// to the largest freed so far), and the pictures converted on several threads leave the process
// holding far more than the memory budget lets them hold together. Called once as the program
// starts.
void ReturnLargeBlocksWhenFreed();

// Hands the memory the allocator holds free back to the system, every thread's: after a
// conversion that held much in many small blocks (a profile's or metadata's segments), which the
// thread's arena would otherwise keep for itself.
void ReturnFreedMemory();

// The memory available for new work without swapping (Linux's MemAvailable), in bytes; nothing
// where the system does not say.
std::optional<uint64_t> AvailableMemory(const std::string& meminfo = "/proc/meminfo");

// The memory this process may still take: the smaller of AvailableMemory and what its cgroups
// still allow (CgroupMemoryLeft), so that a container limited below the machine's memory is
// not killed by the kernel. Nothing where neither says.
std::optional<uint64_t> UsableMemory(const TCgroupSources& sources = {},
                                     const std::string& meminfo = "/proc/meminfo");
