// The benchmark's file, "messages", as the watcher finds it before a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace watch {

// Why the run cannot start where this program's own standard output or error is "messages"
// itself (or its block device): the benchmark's line or the summary would land in the data.
// Where standard error is the file, the refusal cannot be said there either without doing what
// it refuses: `silent`. Nothing where neither is.
struct Refusal {
    std::string message;
    bool silent = false;
};
std::optional<Refusal> why_own_streams_land_in(const std::string& messages);

// The size of an existing regular "messages", which the run replaces; nothing where there is none.
std::optional<std::uint64_t> old_size_of(const std::string& messages);

}  // namespace watch
