#pragma once
// What the system tells of its memory.

#include "platform/Cgroup.h"

#include <cstdint>
#include <optional>
#include <string>

// The memory available for new work without swapping (Linux's MemAvailable), in bytes; nothing
// where the system does not say.
std::optional<uint64_t> AvailableMemory(const std::string& meminfo = "/proc/meminfo");

// The memory this process may still take: the smaller of AvailableMemory and what its cgroups
// still allow (CgroupMemoryLeft), so that a container limited below the machine's memory is
// not killed by the kernel. Nothing where neither says.
std::optional<uint64_t> UsableMemory(const TCgroupSources& sources = {},
                                     const std::string& meminfo = "/proc/meminfo");
