#pragma once
// What the command line reads for a photo library's run besides the folders: the list file of
// --files-from, and the shard a job runner gives --shard auto.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The list file's whole text; "-" reads standard input. EFOpenError, EInOutError.
std::string ReadListFile(const std::string& path);

// The paths of a list file: one a line (a last line may lack its line end), or each ended by
// NUL; empty entries are no paths.
std::vector<std::string> SplitFileList(std::string_view text, bool nullSeparated);

// The relative paths of a list that lie below the folder physical, once expanded against it,
// spelled below spelled (another name of that folder) instead.
void SpellBelow(std::vector<std::string>& paths, const std::string& physical,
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
