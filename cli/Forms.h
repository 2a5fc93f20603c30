#pragma once
// The value forms of the command line's options.

#include "batch/Convert.h"
#include "platform/Color.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// "#RRGGBB" as a TColor (0x00BBGGRR), or the text read by the integer text rule as the settings
// file stores a colour; nothing for any other text.
std::optional<TColor> ParseColor(const std::string& text);

// The size by the integer text rule, at least 1; nothing for any other text.
std::optional<int32_t> ParseSize(const std::string& text);

// --size's value: sizes separated by ",", each N (by ParseSize) or WxH (each side by it, "x" or
// "X" between them), with "^" after it for a size filled and cropped; nothing for any other
// text.
std::optional<std::vector<TResultSize>> ParseSizes(const std::string& text);

// The quality: an integer 1..100 by the integer text rule; nothing for any other text.
std::optional<int32_t> ParseQuality(const std::string& text);

// The number of jobs: an integer of at least 1 by the integer text rule, at most 1024; nothing
// for any other text.
std::optional<int> ParseJobs(const std::string& text);

// A memory size: decimal digits, optionally followed by K, M, G or T (powers of 1024, either
// case, an optional "B" or "iB" after it), at least 1 byte; nothing for anything else or a
// size beyond 64 bits.
std::optional<uint64_t> ParseMemorySize(const std::string& text);

// --shard's value: "I/N" with 0 <= I < N, or "auto" (count 0) or "auto/N" with N >= 1; N at
// most 2^31. Nothing for any other text.
struct TShardForm {
    bool automatic = false;
    uint32_t index = 0;
    uint32_t count = 0;
};
std::optional<TShardForm> ParseShard(const std::string& text);

// text as a terminal may be shown it: control characters (C0, DEL and C1), which could move the
// cursor or recolour the terminal, written as \xNN or \u00NN, and each byte that is not part of
// valid UTF-8 as \xNN.
std::string TerminalSafe(const std::string& text);
