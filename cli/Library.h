#pragma once
// What the command line reads for a photo library's run besides the folders: the list file of
// --files-from, and the shard a job runner gives --shard auto.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The entries of a list file, handed over one at a time as they end: one a line (a last line may
// lack its line end), or each ended by NUL. Empty entries are no paths, but count as entries.
class TListSplitter {
public:
    // take gets each path and its entry's number (from 1); false from it stops the list.
    using TTake = std::function<bool(std::string&& path, uint64_t entry)>;
    TListSplitter(bool nullSeparated, TTake take);

    // A piece of the list; false once take has stopped it. Throws Exception for an entry longer
    // than the system's longest path, or a list of more than kMaxListEntries entries.
    bool Feed(std::string_view bytes);
    // The end of the list: its last entry, if it lacks its end.
    bool End();

private:
    bool Take();

    bool m_nullSeparated;
    TTake m_take;
    std::string m_entry;
    uint64_t m_entries = 0;
};

// More entries than any photo library holds: a list without end (/dev/zero, "yes") stops here.
inline constexpr uint64_t kMaxListEntries = 10'000'000;

// Reads the list file ("-": standard input) a piece at a time into splitter, asking cancelled
// between pieces and at least every tenth of a second while it waits for them. False when it was
// cancelled or the splitter stopped. EFOpenError, EInOutError, and the splitter's Exception.
bool ReadListFile(const std::string& path, TListSplitter& splitter,
                  const std::function<bool()>& cancelled);

// A relative listed path that lies below the folder physical, once expanded against it, spelled
// below spelled (another name of that folder) instead; any other path as it is.
std::string SpelledBelow(const std::string& path, const std::string& physical,
                         const std::string& spelled);

struct TShardIndex {
    uint32_t index = 0;
    uint32_t count = 1;
};

// The shard a job runner gives: SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_COUNT, or with
// SLURM_ARRAY_TASK_MIN and _MAX; JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX with count
// (0: not given). environment looks a variable up (null when unset). A message (Czech) when
// none is found or it does not fit; the variables are read as 64-bit numbers, and one that is
// no number or above 2^31 (the shards --shard I/N takes) is refused by its name and value.
std::variant<TShardIndex, std::string>
ShardFromEnvironment(uint32_t count, const std::function<const char*(const char*)>& environment);
