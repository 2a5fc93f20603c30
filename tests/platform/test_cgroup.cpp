/*
 * Checks how CPU and memory limits are read from cgroup files and joined with the thread's
 * affinity mask and the system's available memory. The first tests feed text straight to the
 * parsers; the later ones build a cgroup root in a temporary folder and pass its paths as
 * TCgroupSources. The readers find the process's group from the self-cgroup file, look at it and
 * its ancestors and keep the tightest limit; UsableCpus and UsableMemory then take the smaller of
 * that and the system's figure. An empty optional means that no limit is known, while 0 bytes left
 * is a real answer.
 */
#include "platform/Cgroup.h"
#include "platform/Memory.h"
#include "platform/Processors.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include <sched.h>

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Only the first two colons of a line separate fields, so "1:name=systemd:/a:b" keeps the path
// "/a:b". The hierarchy must be a number that is not negative and the path must begin with a
// slash. An empty middle field gives an empty controller list, not a list with one empty name.
TEST(Cgroup, CgroupLinesOfV1V2AndHybrid) {
    struct Case {
        const char* text;
        std::vector<TCgroupLine> lines;
    };
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/session-2.scope\n",
         {{0, {}, "/user.slice/user-1000.slice/session-2.scope"}}},
        {"0::/\n", {{0, {}, "/"}}},
        // v1: co-mounted controllers, a named hierarchy, a path with a colon in it.
        {"12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/a:b\n",
         {{12, {"memory"}, "/docker/abc"},
          {4, {"cpu", "cpuacct"}, "/docker/abc"},
          {1, {"name=systemd"}, "/a:b"}}},
        // Hybrid: the controllers on v1, v2's line beside them.
        {"4:memory:/user.slice\n0::/user.slice/app.scope",
         {{4, {"memory"}, "/user.slice"}, {0, {}, "/user.slice/app.scope"}}},
        // Garbage lines are left out, the good ones kept.
        {"\nnonsense\nx:memory:/a\n3:memory:relative\n-1:cpu:/a\n5:pids:/p\n",
         {{5, {"pids"}, "/p"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<TCgroupLine> lines = ParseCgroupLines(c.text);
        // The loop below indexes c.lines by the size of lines, so a difference in length has to
        // end the test here.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].hierarchy, c.lines[i].hierarchy);
            EXPECT_EQ(lines[i].controllers, c.lines[i].controllers);
            EXPECT_EQ(lines[i].path, c.lines[i].path);
        }
    }
}

// The CPU count is quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2, 200001 gives
// 3, and 1000 still gives 1, so a small quota does not come out as 0 CPUs. A zero or negative
// number, a missing period or a third field makes the text no quota at all.
TEST(Cgroup, CpuQuotasGiveTheirCpusRoundedUp) {
    struct Case {
        const char* cpuMax;
        std::optional<int> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"max", std::nullopt},
        {"150000 100000\n", 2},
        {"200000 100000", 2},
        {"200001 100000", 3},
        {"50000 100000", 1},
        {"1000 100000", 1},
        {"800000 100000", 8},
        {"0 100000", std::nullopt},
        {"150000 0", std::nullopt},
        {"-150000 100000", std::nullopt},
        {"150000", std::nullopt},
        {"150000 100000 7", std::nullopt},
        {"1.5 1", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpuMax);
        const std::optional<TCpuQuota> quota = ParseCpuMax(c.cpuMax);
        // Presence is compared first, so when quota holds a value below, c.cpus holds one too and
        // may be dereferenced.
        ASSERT_EQ(quota.has_value(), c.cpus.has_value());
        if (quota) {
            EXPECT_EQ(QuotaCpus(*quota), *c.cpus);
        }
    }

    // In v1 quota and period are two separate files and -1 is the value for no limit. Both texts
    // must be usable: either one being empty leaves no quota, and v2's word max is not a number
    // here.
    struct V1Case {
        const char* quota;
        const char* period;
        std::optional<int> cpus;
    };
    const V1Case v1Cases[] = {
        {"-1\n", "100000\n", std::nullopt},
        {"150000\n", "100000\n", 2},
        {"300000", "100000", 3},
        {"25000", "50000", 1},
        {"150000", "", std::nullopt},
        {"", "100000", std::nullopt},
        {"max", "100000", std::nullopt},
        {"150000", "-100000", std::nullopt},
    };
    for (const V1Case& c : v1Cases) {
        SCOPED_TRACE(std::string(c.quota) + "/" + c.period);
        const std::optional<TCpuQuota> quota = ParseCfsQuota(c.quota, c.period);
        ASSERT_EQ(quota.has_value(), c.cpus.has_value());
        if (quota) {
            EXPECT_EQ(QuotaCpus(*quota), *c.cpus);
        }
    }
    // 2^62 CPUs do not fit in an int; the result stops at INT_MAX instead of wrapping.
    EXPECT_EQ(QuotaCpus({uint64_t{1} << 62, 1}), INT_MAX);
}

// Both parsers get the same text. ParseByteCount returns the number as it stands, while
// ParseMemoryLimit also turns huge values into no limit: 2^62 - 1 (4611686018427387903) is still a
// limit, but 2^63 - 65536 (9223372036854710272) is none. 18446744073709551616 is 2^64, one more
// than uint64_t holds, and both refuse it rather than wrap it to 0. A limit of 0 is kept as a real
// limit.
TEST(Cgroup, MemoryValues) {
    struct Case {
        const char* text;
        std::optional<uint64_t> limit;
        std::optional<uint64_t> count;
    };
    const Case cases[] = {
        {"max\n", std::nullopt, std::nullopt},
        {"2147483648\n", 2 * kGiB, 2 * kGiB},
        {"0\n", 0, 0},
        // v1's "no limit" with 4 KiB and 64 KiB pages, and LONG_MAX as v2 takes it.
        {"9223372036854771712\n", std::nullopt, 9223372036854771712u},
        {"9223372036854710272\n", std::nullopt, 9223372036854710272u},
        {"9223372036854775807", std::nullopt, 9223372036854775807u},
        {"4611686018427387903", 4611686018427387903u, 4611686018427387903u},
        {"-1", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"12k", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMemoryLimit(c.text), c.limit);
        EXPECT_EQ(ParseByteCount(c.text), c.count);
    }

    // The key has to match a whole name: "file" ends three of these names and finds none of them,
    // and inactive_file must not be taken from the total_inactive_file line. The line "weird 1 2"
    // has one value too many and gives nothing.
    const std::string stat = "active_file 4096\ninactive_file 8192\ntotal_inactive_file 16384\n"
                             "bad_line\nweird 1 2\n";
    EXPECT_EQ(ParseMemoryStat(stat, "inactive_file"), 8192u);
    EXPECT_EQ(ParseMemoryStat(stat, "total_inactive_file"), 16384u);
    EXPECT_EQ(ParseMemoryStat(stat, "file"), std::nullopt);
    EXPECT_EQ(ParseMemoryStat(stat, "weird"), std::nullopt);
    EXPECT_EQ(ParseMemoryStat("", "inactive_file"), std::nullopt);
}

// A cgroup file system made in a temporary folder, with the process's /proc/self/cgroup.
class FakeCgroups {
public:
    // The root starts out empty, so until Write is called the readers find the process's group
    // named but no hierarchy to look it up in.
    explicit FakeCgroups(const std::string& selfCgroup) {
        WriteFile(m_dir / "self-cgroup", selfCgroup);
        std::filesystem::create_directories(m_dir / "root");
    }

    // Writes text to the file at path under the cgroup root, making its folders.
    void Write(const std::string& path, const std::string& text) const {
        const std::filesystem::path file = m_dir / ("root/" + path);
        std::filesystem::create_directories(file.parent_path());
        WriteFile(file.string(), text);
    }

    // Hands out paths and not contents, so a file written after one read is seen by the next read
    // through the same paths.
    TCgroupSources Sources() const { return {m_dir / "root", m_dir / "self-cgroup"}; }
    // Writes the file anew and returns its path. The unit in meminfo is kB, so the bytes are
    // divided by 1024 and a remainder is lost: 512 MiB becomes 524288 kB. MemTotal and MemFree
    // hold quite different figures, so a reader that took either of them would fail the
    // comparisons.
    std::string MemInfo(uint64_t availableBytes) const {
        WriteFile(m_dir / "meminfo", "MemTotal:       99999999 kB\nMemFree:        1 kB\n"
                                     "MemAvailable:   " +
                                         std::to_string(availableBytes / 1024) + " kB\n");
        return m_dir / "meminfo";
    }

private:
    TempDir m_dir;
};

TEST(Cgroup, V2LimitsOfTheGroupAndItsAncestors) {
    FakeCgroups fake("0::/kubepods/pod1/c1\n");
    // The kernel puts cgroup.controllers in v2 hierarchies and not in v1 ones, so it lets a reader
    // tell which kind is mounted at the root.
    fake.Write("cgroup.controllers", "cpuset cpu io memory pids\n");
    fake.Write("kubepods/cpu.max", "max 100000\n");
    fake.Write("kubepods/pod1/cpu.max", "150000 100000\n");
    fake.Write("kubepods/pod1/c1/cpu.max", "max 100000\n");
    fake.Write("kubepods/memory.max", "max\n");
    fake.Write("kubepods/memory.current", "900000000\n");
    fake.Write("kubepods/pod1/memory.max", std::to_string(2 * kGiB));
    fake.Write("kubepods/pod1/memory.current", std::to_string(512 * kMiB));
    fake.Write("kubepods/pod1/c1/memory.max", "max\n");
    fake.Write("kubepods/pod1/c1/memory.current", std::to_string(500 * kMiB));
    EXPECT_EQ(CgroupCpuLimit(fake.Sources()), 2);
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), 1536 * kMiB);

    // The inactive file cache is given back before the kernel kills: it counts as free.
    fake.Write("kubepods/pod1/memory.stat",
               "active_file 1\ninactive_file " + std::to_string(256 * kMiB) + "\n");
    // 1536 + 256 = 1792 MiB. The comparison is exact, so adding the single byte of active_file
    // would fail it.
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), 1792 * kMiB);
}

// Inner alone would allow 4 CPUs and 4096 - 100 = 3996 MiB, but it also lives under outer's
// limits: 1 CPU and 1024 - 900 = 124 MiB. The room is worked out for each group from its own limit
// and usage, and the smallest result counts.
TEST(Cgroup, ATighterAncestorWins) {
    FakeCgroups fake("0::/outer/inner\n");
    fake.Write("cgroup.controllers", "cpu memory\n");
    fake.Write("outer/cpu.max", "100000 100000\n");
    fake.Write("outer/inner/cpu.max", "400000 100000\n");
    fake.Write("outer/memory.max", std::to_string(kGiB));
    fake.Write("outer/memory.current", std::to_string(900 * kMiB));
    fake.Write("outer/inner/memory.max", std::to_string(4 * kGiB));
    fake.Write("outer/inner/memory.current", std::to_string(100 * kMiB));
    EXPECT_EQ(CgroupCpuLimit(fake.Sources()), 1);
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), 124 * kMiB);

    // A group that holds more than its limit (the limit lowered under it) leaves nothing.
    fake.Write("outer/memory.current", std::to_string(2 * kGiB));
    // In uint64_t, 1 GiB less 2 GiB would wrap to an enormous amount of free memory, so the
    // subtraction has to stop at 0.
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), 0u);
}

// Each controller is looked up in the folder of its own hierarchy. For the CPU, docker's -1 is no
// limit and abc's 250000 / 100000 rounds up to 3. For memory, 1024 - 256 + 64 = 832 MiB are left:
// the cache comes from total_inactive_file, which in v1 covers the groups below as well, and not
// from the inactive_file line.
TEST(Cgroup, V1HierarchiesOfTheirControllers) {
    FakeCgroups fake("11:memory:/docker/abc\n"
                     "4:cpu,cpuacct:/docker/abc\n"
                     "1:name=systemd:/docker/abc\n");
    fake.Write("cpu,cpuacct/docker/cpu.cfs_quota_us", "-1\n");
    fake.Write("cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n");
    fake.Write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n");
    fake.Write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
    // The two upper levels carry v1's number for no limit and have no usage file, yet the answer
    // still comes from abc.
    fake.Write("memory/memory.limit_in_bytes", "9223372036854771712\n");
    fake.Write("memory/docker/memory.limit_in_bytes", "9223372036854771712\n");
    fake.Write("memory/docker/abc/memory.limit_in_bytes", std::to_string(kGiB));
    fake.Write("memory/docker/abc/memory.usage_in_bytes", std::to_string(256 * kMiB));
    fake.Write("memory/docker/abc/memory.stat",
               "inactive_file 1\ntotal_inactive_file " + std::to_string(64 * kMiB) + "\n");
    // v1's limit files under a v2 name, and v2's under a v1 hierarchy, are not read.
    fake.Write("memory/docker/abc/memory.max", "1\n");
    // If this were read, the CPU answer would be 1 instead of 3.
    fake.Write("cpu,cpuacct/docker/abc/cpu.max", "1000 100000\n");
    EXPECT_EQ(CgroupCpuLimit(fake.Sources()), 3);
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), 832 * kMiB);
}

// The line names cpu,cpuacct together, but the folder is called just cpu, so the controller's own
// name has to be tried as well as the joint one. Half a CPU rounds up to 1.
TEST(Cgroup, V1ControllerMountedUnderItsOwnName) {
    FakeCgroups fake("4:cpu,cpuacct:/job\n");
    fake.Write("cpu/job/cpu.cfs_quota_us", "50000\n");
    fake.Write("cpu/job/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(CgroupCpuLimit(fake.Sources()), 1);
}

TEST(Cgroup, HybridReadsEachControllerFromItsHierarchy) {
    // Memory on a v1 hierarchy, the CPU controller on v2's, mounted in unified/.
    FakeCgroups fake("5:memory:/user.slice/app.scope\n"
                     "3:pids:/user.slice\n"
                     "0::/user.slice/app.scope\n");
    // In a hybrid layout the root itself has no cgroup.controllers; the file in unified/ shows
    // where v2 is mounted.
    fake.Write("unified/cgroup.controllers", "cpu\n");
    fake.Write("unified/user.slice/cpu.max", "600000 100000\n");
    fake.Write("unified/user.slice/app.scope/cpu.max", "max 100000\n");
    fake.Write("memory/user.slice/memory.limit_in_bytes", std::to_string(3 * kGiB));
    fake.Write("memory/user.slice/memory.usage_in_bytes", std::to_string(kGiB));
    fake.Write("memory/user.slice/app.scope/memory.limit_in_bytes", "9223372036854771712\n");
    fake.Write("memory/user.slice/app.scope/memory.usage_in_bytes", "4096\n");
    // Both answers come from the parent, user.slice, as app.scope has no limit in either
    // hierarchy: 600000 / 100000 is 6 CPUs, and 3 GiB less the 1 GiB in use leaves 2 GiB.
    EXPECT_EQ(CgroupCpuLimit(fake.Sources()), 6);
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), 2 * kGiB);
}

TEST(Cgroup, MissingFilesMeanNoLimit) {
    // No cgroup file system at all; v2's root without the groups; groups without limit files.
    const char* selfCgroups[] = {"0::/a/b\n", "4:memory:/a/b\n3:cpu:/a/b\n"};
    for (const char* selfCgroup : selfCgroups) {
        SCOPED_TRACE(selfCgroup);
        FakeCgroups fake(selfCgroup);
        EXPECT_EQ(CgroupCpuLimit(fake.Sources()), std::nullopt);
        EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), std::nullopt);
        // Now there are usage and period files with no limit or quota beside them, and a cpu.max
        // that cannot be parsed. None of them may count as a limit, least of all as a limit of 0.
        fake.Write("cgroup.controllers", "cpu memory\n");
        fake.Write("memory/a/b/memory.usage_in_bytes", "4096\n");
        fake.Write("cpu/a/b/cpu.cfs_period_us", "100000\n");
        fake.Write("a/b/memory.current", "4096\n");
        fake.Write("a/cpu.max", "garbage\n");
        EXPECT_EQ(CgroupCpuLimit(fake.Sources()), std::nullopt);
        EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), std::nullopt);
    }

    // Here even the membership file is absent. The answer is still an empty optional, and an
    // exception would fail the test.
    const TCgroupSources nowhere{"/nonexistent-cgroup-root", "/nonexistent-proc/cgroup"};
    EXPECT_EQ(CgroupCpuLimit(nowhere), std::nullopt);
    EXPECT_EQ(CgroupMemoryLeft(nowhere), std::nullopt);
}

TEST(Cgroup, AGroupNotMountedIsTheMountedRoot) {
    // A container without its own cgroup namespace is told its path on the host, while only its
    // own group is mounted: that group's limits are at the root of the mount.
    FakeCgroups fake("0::/kubepods/burstable/pod7/c9\n");
    fake.Write("cgroup.controllers", "cpu memory\n");
    fake.Write("cpu.max", "200000 100000\n");
    fake.Write("memory.max", std::to_string(2 * kGiB));
    fake.Write("memory.current", std::to_string(kGiB));
    // The path kubepods/burstable/pod7/c9 does not exist under the root, so the files in the root
    // itself decide: 2 CPUs, and 2 GiB less 1 GiB in use.
    EXPECT_EQ(CgroupCpuLimit(fake.Sources()), 2);
    EXPECT_EQ(CgroupMemoryLeft(fake.Sources()), kGiB);

    // A path out of the namespace's view ("/../x") is not followed above the mount.
    FakeCgroups outside("0::/../sibling\n");
    outside.Write("cgroup.controllers", "cpu memory\n");
    outside.Write("memory.max", std::to_string(kGiB));
    // There is no memory.current beside this limit; unknown usage counts as none, and the whole 1
    // GiB is left.
    EXPECT_EQ(CgroupMemoryLeft(outside.Sources()), kGiB);
}

// When one side is unknown the other stands alone: 8 GiB of the system before the pod has a limit,
// 1 GiB of the pod when meminfo cannot be read, and nothing when both are unknown. With both known
// the smaller wins either way round: the pod's 1 GiB against 8 GiB, then the system's 512 MiB
// against 1 GiB.
TEST(Cgroup, UsableMemoryIsTheSmallerOfTheSystemsAndTheGroups) {
    FakeCgroups fake("0::/pod\n");
    fake.Write("cgroup.controllers", "memory\n");
    EXPECT_EQ(UsableMemory(fake.Sources(), fake.MemInfo(8 * kGiB)), 8 * kGiB);
    fake.Write("pod/memory.max", std::to_string(2 * kGiB));
    fake.Write("pod/memory.current", std::to_string(kGiB));
    EXPECT_EQ(UsableMemory(fake.Sources(), fake.MemInfo(8 * kGiB)), kGiB);
    EXPECT_EQ(UsableMemory(fake.Sources(), fake.MemInfo(512 * kMiB)), 512 * kMiB);
    EXPECT_EQ(UsableMemory(fake.Sources(), "/nonexistent-proc/meminfo"), kGiB);
    const TCgroupSources nowhere{"/nonexistent-cgroup-root", "/nonexistent-proc/cgroup"};
    EXPECT_EQ(UsableMemory(nowhere, "/nonexistent-proc/meminfo"), std::nullopt);
}

// Narrows the calling thread to one CPU and gives its mask back at the end of the scope.
class ScopedOneCpu {
public:
    // Keeps the present mask, then narrows to the lowest CPU in it. The CPU is taken from that
    // mask and not fixed at 0, because the kernel refuses a mask without a CPU the thread may use,
    // and a container may leave CPU 0 out. If either call fails, m_narrowed stays false and the
    // caller learns it from Narrowed().
    ScopedOneCpu() {
        // Pid 0 means the calling thread; threads already running keep their own masks.
        m_saved = ::sched_getaffinity(0, sizeof m_mask, &m_mask) == 0;
        if (!m_saved)
            return;
        cpu_set_t one;
        // A local cpu_set_t starts with undefined bits, so it is cleared before one is set.
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_mask)) {
                CPU_SET(cpu, &one);
                break;
            }
        m_narrowed = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    // Nothing is put back unless the mask was changed: after a failed read m_mask does not hold
    // the thread's mask.
    ~ScopedOneCpu() {
        if (m_narrowed)
            ::sched_setaffinity(0, sizeof m_mask, &m_mask);
    }
    // A copy would restore the mask at its own end, while the first object still counts on one
    // CPU.
    ScopedOneCpu(const ScopedOneCpu&) = delete;
    ScopedOneCpu& operator=(const ScopedOneCpu&) = delete;

    bool Narrowed() const { return m_narrowed; }

private:
    // Holds the thread's original mask only once m_saved is true.
    cpu_set_t m_mask{};
    bool m_saved = false;
    bool m_narrowed = false;
};

// The number of CPUs differs between machines, so the expected values are built from the affinity
// measured at the start and not written as constants.
TEST(Processors, AffinityAndQuotaTheSmallerOfThem) {
    const std::optional<int> before = AffinityCpus();
    ASSERT_TRUE(before.has_value());
    EXPECT_GE(*before, 1);

    FakeCgroups unlimited("0::/\n");
    FakeCgroups quota("0::/job\n");
    quota.Write("cgroup.controllers", "cpu\n");
    quota.Write("job/cpu.max", "150000 100000\n");
    EXPECT_EQ(UsableCpus(unlimited.Sources()), *before);
    // The quota of 1.5 CPUs rounds up to 2: on 8 CPUs the answer is 2, on a single one it is 1.
    EXPECT_EQ(UsableCpus(quota.Sources()), std::min(*before, 2));
    {
        ScopedOneCpu one;
        ASSERT_TRUE(one.Narrowed());
        EXPECT_EQ(AffinityCpus(), 1);
        EXPECT_EQ(UsableCpus(unlimited.Sources()), 1);
        EXPECT_EQ(UsableCpus(quota.Sources()), 1);
    }
    // The destructor has run by now; without it, later tests on this thread would stay on one CPU.
    EXPECT_EQ(AffinityCpus(), before);
}

} // namespace
