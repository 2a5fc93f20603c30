#pragma once
// What the system tells of its memory.

#include <cstdint>
#include <optional>

// The memory available for new work without swapping (Linux's MemAvailable), in bytes; nothing
// where the system does not say.
std::optional<uint64_t> AvailableMemory();
