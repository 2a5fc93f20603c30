#include "cli/Library.h"

#include "batch/Plan.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include <unistd.h>

namespace {

// A job runner's number as 64 bits; nothing for a text that is none.
std::optional<uint64_t> Number(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// At most as many shards as --shard I/N takes.
constexpr uint64_t kMaxShards = uint64_t{1} << 31;

} // namespace

std::string ReadListFile(const std::string& path) {
    std::string text;
    if (path == "-") {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                RaiseInOutError(errno);
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw EFOpenError(ExpandFileName(path), OsErrorMessage(errno));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
        RaiseInOutError(errno);
    return text;
}

std::vector<std::string> SplitFileList(std::string_view text, bool nullSeparated) {
    const char end = nullSeparated ? '\0' : '\n';
    std::vector<std::string> paths;
    while (!text.empty()) {
        const std::size_t at = text.find(end);
        if (at != 0)
            paths.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return paths;
}

void SpellBelow(std::vector<std::string>& paths, const std::string& physical,
                const std::string& spelled) {
    if (physical == spelled)
        return;
    const std::string below = physical == "/" ? "/" : physical + "/";
    for (std::string& path : paths) {
        if (path.empty() || path.front() == '/')
            continue;
        const std::string normal = NormalPath(path);
        if (normal.starts_with(below))
            path = spelled + "/" + normal.substr(below.size());
    }
}

std::variant<TShardIndex, std::string>
ShardFromEnvironment(uint32_t count, const std::function<const char*(const char*)>& environment) {
    // A variable that is set but is no number, or one beyond the shards' limit, is refused by
    // its name and value: a job that reads it wrongly would convert another job's share.
    std::optional<std::string> refused;
    const auto variable = [&](const char* name) -> std::optional<uint64_t> {
        const char* text = environment(name);
        if (!text || !*text || refused)
            return std::nullopt;
        const std::optional<uint64_t> value = Number(text);
        if (!value)
            refused = std::string("--shard auto: ") + name + "=„" + text + "“ není celé číslo od 0";
        else if (*value > kMaxShards)
            refused = std::string("--shard auto: ") + name + "=" + text + " je víc než " +
                      std::to_string(kMaxShards);
        return refused ? std::nullopt : value;
    };
    std::optional<uint64_t> index;
    std::optional<uint64_t> told;
    if (const auto slurm = variable("SLURM_ARRAY_TASK_ID")) {
        const auto min = variable("SLURM_ARRAY_TASK_MIN");
        const auto max = variable("SLURM_ARRAY_TASK_MAX");
        if (min && *slurm < *min)
            return std::string("SLURM_ARRAY_TASK_ID je menší než SLURM_ARRAY_TASK_MIN");
        index = *slurm - min.value_or(0);
        told = variable("SLURM_ARRAY_TASK_COUNT");
        // A task's share is its place in the range MIN..MAX: an array with gaps (a list, or a
        // step) would leave some shares to no task.
        const auto step = variable("SLURM_ARRAY_TASK_STEP");
        if (refused)
            return *refused;
        if ((step && *step != 1) ||
            (told && min && max && (*max < *min || *told != *max - *min + 1)))
            return std::string("--shard auto: úlohy pole Slurm nejsou souvislá řada čísel "
                               "(SLURM_ARRAY_TASK_MIN až _MAX po jedné); zadejte --array=0-N "
                               "nebo --shard I/N");
        if (!told && min && max && *max >= *min)
            told = *max - *min + 1;
        if (told && *told > kMaxShards)
            return "--shard auto: SLURM_ARRAY_TASK_MIN=" + std::to_string(*min) +
                   " až SLURM_ARRAY_TASK_MAX=" + std::to_string(*max) + " je víc úloh než " +
                   std::to_string(kMaxShards);
    } else if (const auto kubernetes = variable("JOB_COMPLETION_INDEX")) {
        index = kubernetes;
    } else if (const auto aws = variable("AWS_BATCH_JOB_ARRAY_INDEX")) {
        index = aws;
        told = variable("AWS_BATCH_JOB_ARRAY_SIZE");
    }
    if (refused)
        return *refused;
    if (!index)
        return std::string("--shard auto nenašlo číslo úlohy: není nastavena žádná z proměnných "
                           "SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, AWS_BATCH_JOB_ARRAY_INDEX");
    if (count > 0)
        told = count;
    if (!told)
        return std::string("--shard auto: počet úloh neznámý, zadejte jej jako --shard auto/N");
    if (*index >= *told)
        return "--shard auto: úloha číslo " + std::to_string(*index) + " není menší než počet " +
               std::to_string(*told);
    return TShardIndex{static_cast<uint32_t>(*index), static_cast<uint32_t>(*told)};
}
