// Where the benchmark's own time went, and what the drive was busy with, over a stretch of its
// samples: the measurements the verdict is read from.
#pragma once

#include "analysis.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

// What a blocked program was waiting for, by the place its wchan named: the kernel's write-back
// holding it (the dirty-page throttle first), or anything else. The list is kept in one place.
enum class WaitKind { writeback, other };
WaitKind wait_kind(std::string_view wchan);

// No share of the program's time is judged from fewer samples of its state.
constexpr std::uint64_t fewest_judged_samples = 100;

// The benchmark's time from `from` to `to` seconds (ProgramShares, in analysis.hpp), read from
// the samples that bound the stretch; any wait after `sync_from` is the sync's.
std::optional<ProgramShares> program_shares(const Timeline& samples, double from, double to, double sync_from = 1e300);

// The drive's busy time from `from` to `to` seconds by what took it (BusyWith, in analysis.hpp).
std::optional<BusyWith> busy_with(const Timeline& samples, double from, double to);

}  // namespace watch

namespace watch {

// The benchmark's time interval by interval, as the picture draws it: each interval between two
// samples that count it, in shares that add up to 1. On a CPU and waiting for one from its
// schedstat counts' growth over the interval; the rest, off a CPU, split by the waits sampled in
// it: held by write-back, other waits, or, of the interval's time after `sync_from` (the
// benchmark's last write), in the sync. Off a CPU with no wait sampled, other waits.
struct ProgramBand {
    double from = 0;  // seconds
    double to = 0;
    double on_cpu = 0;
    double waiting_for_cpu = 0;
    double held_by_writeback = 0;
    double in_the_sync = 0;
    double other_waits = 0;
};
std::vector<ProgramBand> program_bands(const Timeline& samples, double sync_from = 1e300);

}  // namespace watch
