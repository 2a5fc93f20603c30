#pragma once
// The processors the process may keep busy.

#include "platform/Cgroup.h"

#include <optional>

// The CPUs the calling thread may run on: its affinity mask, as nproc counts them (taskset and
// a cpuset cgroup narrow it). Nothing where the system does not say.
std::optional<int> AffinityCpus();

// Threads worth starting for work that keeps each one busy: the smaller of AffinityCpus and the
// cgroup's CPU quota (CgroupCpuLimit), at least 1; the processors online where the affinity
// mask cannot be read.
int UsableCpus(const TCgroupSources& sources = {});
