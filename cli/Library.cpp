#include "cli/Library.h"

#include "batch/Plan.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/OsError.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <poll.h>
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

TListSplitter::TListSplitter(bool nullSeparated, TTake take)
    : m_nullSeparated(nullSeparated), m_take(std::move(take)) {}

bool TListSplitter::Take() {
    if (++m_entries > kMaxListEntries)
        throw Exception("seznam má víc než " + std::to_string(kMaxListEntries) +
                        " položek; rozdělte ho");
    std::string path = std::move(m_entry);
    m_entry.clear();
    return path.empty() || m_take(std::move(path), m_entries);
}

bool TListSplitter::Feed(std::string_view bytes) {
    const char end = m_nullSeparated ? '\0' : '\n';
    while (!bytes.empty()) {
        const std::size_t at = bytes.find(end);
        const std::string_view piece = bytes.substr(0, at);
        const std::string entry =
            std::string(m_nullSeparated ? "položka " : "řádek ") + std::to_string(m_entries + 1);
        // No path holds a NUL: a list of lines that does is a list for -0, or no list.
        if (!m_nullSeparated && piece.find('\0') != std::string_view::npos)
            throw Exception(entry + " seznamu obsahuje znak NUL (cesty oddělené znakem NUL se "
                                    "čtou s -0)");
        // A path the system could not open ends the list at once, before it grows without end.
        if (m_entry.size() + piece.size() >= PATH_MAX)
            throw Exception(entry + " seznamu je delší než nejdelší cesta (" +
                            std::to_string(PATH_MAX - 1) + " bajtů)");
        m_entry.append(piece);
        if (at == std::string_view::npos)
            break;
        if (!Take())
            return false;
        bytes.remove_prefix(at + 1);
    }
    return true;
}

bool TListSplitter::End() {
    return m_entry.empty() || Take();
}

bool ReadListFile(const std::string& path, TListSplitter& splitter,
                  const std::function<bool()>& cancelled) {
    FileDescriptor file;
    int fd = STDIN_FILENO;
    if (path != "-") {
        file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!file)
            throw EFOpenError(ExpandFileName(path), OsErrorMessage(errno));
        fd = file.Get();
    }
    char buffer[65536];
    for (;;) {
        if (cancelled())
            return false;
        // A pipe or a terminal may keep the list waiting: a Ctrl+C is heard meanwhile.
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            RaiseInOutError(errno);
        if (polled <= 0)
            continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return splitter.End();
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            RaiseInOutError(errno);
        if (!splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(got))))
            return false;
    }
}

std::string SpelledBelow(const std::string& path, const std::string& physical,
                         const std::string& spelled) {
    if (physical == spelled || path.empty() || path.front() == '/')
        return path;
    const std::string below = physical == "/" ? "/" : physical + "/";
    const std::string normal = NormalPath(path);
    return normal.starts_with(below) ? spelled + "/" + normal.substr(below.size()) : path;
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
