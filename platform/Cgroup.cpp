#include "platform/Cgroup.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// v1 reports "no limit" as LONG_MAX rounded down to its page size (9223372036854771712 with
// 4 KiB pages); no machine has 2^62 bytes, so anything from there up is taken as that.
constexpr uint64_t kNoMemoryLimitFloor = uint64_t{1} << 62;

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

template <typename Int> std::optional<Int> ParseInt(const std::string& field) {
    Int value{};
    const char* end = field.data() + field.size();
    const auto [ptr, ec] = std::from_chars(field.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// The one number a file holds, its newline and any blanks around it allowed.
template <typename Int> std::optional<Int> ParseSingle(const std::string& text) {
    const std::vector<std::string> fields = SplitFields(text);
    if (fields.size() != 1)
        return std::nullopt;
    return ParseInt<Int>(fields[0]);
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

std::string ReadOrEmpty(const fs::path& path) {
    return ReadSmallFile(path).value_or("");
}

bool IsDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The folders of a cgroup at path in the hierarchy mounted at base, the group's own first, then
// each ancestor up to the root. A container that sees only its own group mounted (no cgroup
// namespace) is told a path from the host's root that is not there: its group is then the root.
std::vector<fs::path> GroupAndAncestors(const fs::path& base, const std::string& path) {
    std::vector<std::string> parts;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) {
        if (part == "." || part == "..")
            return {base};
        if (!part.empty())
            parts.push_back(part);
    }
    fs::path own = base;
    for (const std::string& part : parts)
        own /= part;
    if (!IsDirectory(own))
        return {base};
    std::vector<fs::path> folders;
    for (size_t depth = parts.size() + 1; depth-- > 0;) {
        fs::path folder = base;
        for (size_t i = 0; i < depth; ++i)
            folder /= parts[i];
        folders.push_back(folder);
    }
    return folders;
}

// Where v2's hierarchy is mounted: the root itself, or unified/ beside the v1 hierarchies.
std::optional<fs::path> UnifiedBase(const fs::path& root) {
    for (const fs::path& base : {root, root / "unified"}) {
        std::error_code error;
        if (fs::exists(base / "cgroup.controllers", error))
            return base;
    }
    return std::nullopt;
}

// Where the v1 hierarchy of a line is mounted: the folder named by all its controllers, or by
// one of them (the others are links to it, or mounted alone).
std::optional<fs::path> V1Base(const fs::path& root, const TCgroupLine& line) {
    std::string joined;
    for (const std::string& controller : line.controllers)
        joined += (joined.empty() ? "" : ",") + controller;
    if (IsDirectory(root / joined))
        return root / joined;
    for (const std::string& controller : line.controllers)
        if (IsDirectory(root / controller))
            return root / controller;
    return std::nullopt;
}

// Calls visit with every folder that may hold the limits of controller for this process: v1's
// group of the hierarchy with that controller, and v2's group, each with its ancestors. A
// controller is in one hierarchy at a time, so the other's files are simply not there.
void ForEachGroup(const TCgroupSources& sources, const std::string& controller,
                  const std::function<void(const fs::path&, bool v2)>& visit) {
    const std::optional<std::string> text = ReadSmallFile(sources.selfCgroup);
    if (!text)
        return;
    const fs::path root = sources.mountRoot;
    for (const TCgroupLine& line : ParseCgroupLines(*text)) {
        const bool v2 = line.hierarchy == 0 && line.controllers.empty();
        if (!v2 && std::find(line.controllers.begin(), line.controllers.end(), controller) ==
                       line.controllers.end())
            continue;
        const std::optional<fs::path> base = v2 ? UnifiedBase(root) : V1Base(root, line);
        if (!base)
            continue;
        for (const fs::path& folder : GroupAndAncestors(*base, line.path))
            visit(folder, v2);
    }
}

} // namespace

std::vector<TCgroupLine> ParseCgroupLines(const std::string& text) {
    std::vector<TCgroupLine> lines;
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        const size_t first = raw.find(':');
        const size_t second = first == std::string::npos ? first : raw.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::optional<int> hierarchy = ParseInt<int>(raw.substr(0, first));
        TCgroupLine line;
        line.path = raw.substr(second + 1);
        if (!hierarchy || *hierarchy < 0 || line.path.empty() || line.path[0] != '/')
            continue;
        line.hierarchy = *hierarchy;
        std::istringstream controllers(raw.substr(first + 1, second - first - 1));
        for (std::string controller; std::getline(controllers, controller, ',');)
            if (!controller.empty())
                line.controllers.push_back(controller);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<TCpuQuota> ParseCpuMax(const std::string& text) {
    const std::vector<std::string> fields = SplitFields(text);
    if (fields.size() != 2)
        return std::nullopt;
    const std::optional<uint64_t> quota = ParseInt<uint64_t>(fields[0]);
    const std::optional<uint64_t> period = ParseInt<uint64_t>(fields[1]);
    if (!quota || !period || *quota == 0 || *period == 0)
        return std::nullopt;
    return TCpuQuota{*quota, *period};
}

std::optional<TCpuQuota> ParseCfsQuota(const std::string& quota, const std::string& period) {
    const std::optional<int64_t> q = ParseSingle<int64_t>(quota);
    const std::optional<int64_t> p = ParseSingle<int64_t>(period);
    if (!q || !p || *q <= 0 || *p <= 0)
        return std::nullopt;
    return TCpuQuota{static_cast<uint64_t>(*q), static_cast<uint64_t>(*p)};
}

int QuotaCpus(const TCpuQuota& quota) {
    if (quota.period == 0)
        return INT_MAX;
    const uint64_t whole = quota.quota / quota.period + (quota.quota % quota.period != 0);
    return static_cast<int>(std::clamp<uint64_t>(whole, 1, INT_MAX));
}

std::optional<uint64_t> ParseMemoryLimit(const std::string& text) {
    const std::optional<uint64_t> bytes = ParseByteCount(text);
    if (!bytes || *bytes >= kNoMemoryLimitFloor)
        return std::nullopt;
    return bytes;
}

std::optional<uint64_t> ParseByteCount(const std::string& text) {
    return ParseSingle<uint64_t>(text);
}

std::optional<uint64_t> ParseMemoryStat(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = SplitFields(line);
        if (fields.size() == 2 && fields[0] == key)
            return ParseInt<uint64_t>(fields[1]);
    }
    return std::nullopt;
}

std::optional<int> CgroupCpuLimit(const TCgroupSources& sources) {
    std::optional<int> cpus;
    ForEachGroup(sources, "cpu", [&](const fs::path& folder, bool v2) {
        const std::optional<TCpuQuota> quota =
            v2 ? ParseCpuMax(ReadOrEmpty(folder / "cpu.max"))
               : ParseCfsQuota(ReadOrEmpty(folder / "cpu.cfs_quota_us"),
                               ReadOrEmpty(folder / "cpu.cfs_period_us"));
        if (quota)
            cpus = std::min(cpus.value_or(INT_MAX), QuotaCpus(*quota));
    });
    return cpus;
}

std::optional<uint64_t> CgroupMemoryLeft(const TCgroupSources& sources) {
    std::optional<uint64_t> left;
    ForEachGroup(sources, "memory", [&](const fs::path& folder, bool v2) {
        const std::optional<uint64_t> limit =
            ParseMemoryLimit(ReadOrEmpty(folder / (v2 ? "memory.max" : "memory.limit_in_bytes")));
        if (!limit)
            return;
        const uint64_t usage =
            ParseByteCount(ReadOrEmpty(folder / (v2 ? "memory.current" : "memory.usage_in_bytes")))
                .value_or(0);
        // v1's usage counts the groups below too, as its total_ figures do.
        const uint64_t inactive = ParseMemoryStat(ReadOrEmpty(folder / "memory.stat"),
                                                  v2 ? "inactive_file" : "total_inactive_file")
                                      .value_or(0);
        const uint64_t held = usage - std::min(usage, inactive);
        const uint64_t free = *limit > held ? *limit - held : 0;
        left = std::min(left.value_or(UINT64_MAX), free);
    });
    return left;
}
