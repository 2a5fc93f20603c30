#pragma once
// What the process's control groups allow it: the CPU quota and the memory still free, read from
// the cgroup file system (v1, v2, or the hybrid of both), for the process's own group and every
// group above it, since an ancestor's limit binds its descendants too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the cgroup facts come from; tests point these at a folder of their own.
struct TCgroupSources {
    // v2's hierarchy here (or in unified/ beside v1's), each v1 hierarchy in a folder named by
    // its controllers ("memory", "cpu,cpuacct").
    std::string mountRoot = "/sys/fs/cgroup";
    std::string selfCgroup = "/proc/self/cgroup";
};

// One line of /proc/self/cgroup, "hierarchy:controllers:path". v2's line is hierarchy 0 with no
// controllers; a v1 line names the controllers of its hierarchy ("cpu,cpuacct").
struct TCgroupLine {
    int hierarchy = 0;
    std::vector<std::string> controllers;
    std::string path; // from the hierarchy's root, "/" for the root itself
};

// The lines of /proc/self/cgroup; a malformed line is left out.
std::vector<TCgroupLine> ParseCgroupLines(const std::string& text);

// quota microseconds of CPU time in every period of microseconds.
struct TCpuQuota {
    uint64_t quota = 0;
    uint64_t period = 0;
};

// v2's cpu.max ("150000 100000"). Nothing for "max" (no quota) or text that is no quota.
std::optional<TCpuQuota> ParseCpuMax(const std::string& text);
// v1's cpu.cfs_quota_us and cpu.cfs_period_us. Nothing for a quota of -1 (none) or bad text.
std::optional<TCpuQuota> ParseCfsQuota(const std::string& quota, const std::string& period);
// The CPUs a quota lets busy threads use, rounded up and at least 1: 1.5 CPUs give 2, since one
// thread would leave half a CPU of the quota unused and two are only slowed by a third.
int QuotaCpus(const TCpuQuota& quota);

// A memory limit (v2's memory.max, v1's memory.limit_in_bytes) in bytes. Nothing for "max", for
// v1's "no limit" (the largest page-aligned 64-bit signed value) or bad text.
std::optional<uint64_t> ParseMemoryLimit(const std::string& text);
// A byte count alone on its line (memory.current, memory.usage_in_bytes).
std::optional<uint64_t> ParseByteCount(const std::string& text);
// The value of key in memory.stat ("inactive_file 123" lines).
std::optional<uint64_t> ParseMemoryStat(const std::string& text, const std::string& key);

// The CPUs the tightest quota of the process's cgroup and its ancestors allows (QuotaCpus);
// nothing when no group has a quota or none can be read.
std::optional<int> CgroupCpuLimit(const TCgroupSources& sources = {});

// The bytes the process's cgroups still allow it: over the group and its ancestors, the
// smallest limit minus what the group holds, where the group's inactive file cache counts as
// free (the kernel takes it back before it kills). Nothing when no group has a limit.
std::optional<uint64_t> CgroupMemoryLeft(const TCgroupSources& sources = {});
