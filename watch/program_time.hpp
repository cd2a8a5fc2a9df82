// Where the benchmark's own time went, and what the drive was busy with, over a stretch of its
// samples: the measurements the verdict is read from.
#pragma once

#include "analysis.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace watch {

// What a blocked program was waiting for, by the place its wchan named: the kernel's write-back
// holding it (the dirty-page throttle first), or anything else. The list is kept in one place.
enum class WaitKind { writeback, other };
WaitKind wait_kind(std::string_view wchan);

// No share of the program's time is judged from fewer samples of its state.
constexpr std::uint64_t fewest_judged_samples = 100;

// The benchmark's time from `from` to `to` seconds, in shares that add up to 1. On a CPU and
// waiting for one come from its schedstat counts (the quota, of the waiting, from its cgroup's);
// the rest, off a CPU, is split by its sampled waits: held by write-back, in the sync (any wait
// after `sync_from`, the benchmark's last write), other waits.
struct ProgramShares {
    double seconds = 0;
    double on_cpu = 0;
    std::optional<double> waiting_for_cpu;  // where schedstat tells
    std::optional<double> cpu_quota;        // of the waiting, its cgroup's quota
    double held_by_writeback = 0;
    double in_the_sync = 0;
    double other_waits = 0;  // without wchan, every wait off a CPU
    std::optional<std::string> held_at;  // the commonest place of each, where one was sampled
    std::optional<std::string> sync_at;
    std::optional<std::string> other_at;
    std::uint64_t samples = 0;  // of its state in the stretch
    bool judged = false;        // at least fewest_judged_samples
    bool waits_known = true;    // its wchan was read: the waits are split
};
std::optional<ProgramShares> program_shares(const Timeline& samples, double from, double to, double sync_from = 1e300);

// The shares of the drive's busy time from `from` to `to` seconds taken by writes, reads and
// discards, interval by interval in proportion to the milliseconds each took; an interval with
// only reads in flight is the reads' alone. Nothing where the stat file did not tell.
struct BusyWith {
    double busy = 0;  // of the stretch, as iostat's %util
    // Of the busy time (adding up to 1 where it was busy at all).
    double writes = 0;
    double reads = 0;
    double discards = 0;
    std::uint64_t read_bytes = 0;
    std::optional<std::uint64_t> discard_bytes;
};
std::optional<BusyWith> busy_with(const Timeline& samples, double from, double to);

}  // namespace watch
