#include "program_time.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace watch {

namespace {

// The places a writer blocks while the kernel's write-back holds it, as wchan names them. In the
// sync every wait counts as the sync's, whatever its name: this list speaks only before it.
constexpr std::array<std::string_view, 10> writeback_waits = {
    "balance_dirty_pages",          // the dirty-page throttle: past the freerun point
    "reclaim_throttle",             // reclaim waiting for write-back to clean pages (5.16 on)
    "congestion_wait",              // the same before 5.16
    "folio_wait_writeback",         // a page it writes again is still being written
    "wait_on_page_writeback",       // the same before folios
    "rq_qos_wait",                  // the block layer's write-back throttling (wbt)
    "wbt_wait",                     // the same before rq_qos (4.19)
    "blk_mq_get_tag",               // the drive's queue full of requests
    "blkcg_maybe_throttle_current", // the io cgroup's throttle, met on return to user space
    // ext4's delayed allocation waiting for the file's block map, which write-back holds while it
    // allocates the blocks of the pages it writes: met for a third of a writer's time beside a
    // slow write-back, and for none beside a fast one.
    "ext4_da_get_block_prep",
};
// A memory cgroup over its high limit makes its writers reclaim, which waits on write-back.
constexpr std::string_view over_high = "mem_cgroup_handle_over_high";
// jbd2's own waits, met by a writer whose handle waits for the journal's commit or space: the
// journal is written back before the handle goes on (wait_transaction_locked,
// add_transaction_credits, jbd2_log_wait_commit, __jbd2_log_wait_for_space, ...).
constexpr std::array<std::string_view, 3> jbd2_prefixes = {"jbd2_", "__jbd2_", "jbd2__"};
constexpr std::array<std::string_view, 4> jbd2_transaction_waits = {
    "wait_transaction_locked", "wait_transaction_switching", "add_transaction_credits", "start_this_handle"};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::uint64_t grown(std::uint64_t before, std::uint64_t after) {
    return after - std::min(before, after);
}

// The samples that bound the stretch from `from` to `to` seconds: the last at or before its start
// and the first at or after its end, or the ends of the timeline. Counts are read at samples, not
// between them: a cumulative count of waits sampled at 10 ms has no value in between.
std::pair<std::size_t, std::size_t> bounding(const Timeline& samples, double from, double to) {
    std::size_t first = 0;
    while (first + 1 < samples.size() && samples[first + 1].seconds <= from + 1e-9) {
        ++first;
    }
    std::size_t last = first;
    while (last + 1 < samples.size() && samples[last].seconds < to - 1e-9) {
        ++last;
    }
    return {first, last};
}

// The commonest place of a tally, "?" (the kernel did not say) left out.
std::optional<std::string> commonest(const std::map<std::string, std::uint64_t>& tally) {
    std::optional<std::string> place;
    std::uint64_t most = 0;
    for (const auto& [name, count] : tally) {
        if (name != "?" && count > most) {
            most = count;
            place = name;
        }
    }
    return place;
}

std::uint64_t waits_at(const ProgramTime& program, const std::string& name) {
    for (const auto& [place, count] : program.waits) {
        if (place == name) {
            return count;
        }
    }
    return 0;
}

}  // namespace

WaitKind wait_kind(std::string_view wchan) {
    if (std::find(writeback_waits.begin(), writeback_waits.end(), wchan) != writeback_waits.end() ||
        wchan == over_high ||
        std::find(jbd2_transaction_waits.begin(), jbd2_transaction_waits.end(), wchan) != jbd2_transaction_waits.end() ||
        std::any_of(jbd2_prefixes.begin(), jbd2_prefixes.end(), [&](std::string_view p) { return starts_with(wchan, p); })) {
        return WaitKind::writeback;
    }
    return WaitKind::other;
}

std::optional<ProgramShares> program_shares(const Timeline& samples, double from, double to, double sync_from) {
    if (samples.empty() || !(to > from)) {
        return std::nullopt;
    }
    const auto [first, last] = bounding(samples, from, to);
    if (!samples[first].program || !samples[last].program) {
        return std::nullopt;
    }
    const ProgramTime& start = *samples[first].program;
    const ProgramTime& end = *samples[last].program;
    const double interval = samples[last].seconds - samples[first].seconds;
    if (!(interval > 0)) {
        return std::nullopt;
    }
    const auto share = [&](std::uint64_t before, std::uint64_t after) {
        return std::clamp(static_cast<double>(grown(before, after)) / 1e9 / interval, 0.0, 1.0);
    };
    ProgramShares shares;
    shares.seconds = interval;
    shares.on_cpu = share(start.on_cpu_ns, end.on_cpu_ns);
    if (start.waiting_ns && end.waiting_ns) {
        // schedstat's time on a CPU lags by up to a tick: the two never add up to more than 1.
        shares.waiting_for_cpu = std::min(share(*start.waiting_ns, *end.waiting_ns), 1 - shares.on_cpu);
        // Without a quota on its cgroup, none of the waiting was the quota's.
        shares.cpu_quota = start.quota_ns && end.quota_ns
                               ? std::min(*shares.waiting_for_cpu, share(*start.quota_ns, *end.quota_ns))
                               : 0.0;
    }
    shares.samples = grown(start.samples, end.samples);
    shares.judged = shares.samples >= fewest_judged_samples;
    const double off_cpu = std::max(0.0, 1 - shares.on_cpu - shares.waiting_for_cpu.value_or(0));

    // The sampled waits, interval by interval: those after the last write are the sync's.
    std::map<std::string, std::uint64_t> held;
    std::map<std::string, std::uint64_t> in_sync;
    std::map<std::string, std::uint64_t> other;
    std::uint64_t held_count = 0;
    std::uint64_t sync_count = 0;
    std::uint64_t other_count = 0;
    const ProgramTime* before = &start;
    double before_seconds = samples[first].seconds;
    for (std::size_t i = first; i <= last; ++i) {
        if (!samples[i].program) {
            continue;
        }
        const ProgramTime& now = *samples[i].program;
        shares.waits_known = shares.waits_known && now.waits_known;
        const bool syncing = before_seconds >= sync_from - 1e-9;
        for (const auto& [place, count] : now.waits) {
            const std::uint64_t n = grown(waits_at(*before, place), count);
            if (n == 0) {
                continue;
            }
            if (syncing) {
                in_sync[place] += n;
                sync_count += n;
            } else if (wait_kind(place) == WaitKind::writeback) {
                held[place] += n;
                held_count += n;
            } else {
                other[place] += n;
                other_count += n;
            }
        }
        before = &now;
        before_seconds = samples[i].seconds;
    }
    const std::uint64_t waits = held_count + sync_count + other_count;
    if (!shares.waits_known || waits == 0) {
        // Nothing to split by: all the time off a CPU is an unnamed wait.
        shares.other_waits = off_cpu;
        return shares;
    }
    const auto part = [&](std::uint64_t count) {
        return off_cpu * static_cast<double>(count) / static_cast<double>(waits);
    };
    shares.held_by_writeback = part(held_count);
    shares.in_the_sync = part(sync_count);
    shares.other_waits = part(other_count);
    shares.held_at = commonest(held);
    shares.sync_at = commonest(in_sync);
    shares.other_at = commonest(other);
    return shares;
}

std::optional<BusyWith> busy_with(const Timeline& samples, double from, double to) {
    if (samples.empty() || !(to > from)) {
        return std::nullopt;
    }
    const auto [first, last] = bounding(samples, from, to);
    const Sample& start = samples[first];
    const Sample& end = samples[last];
    const double seconds = end.seconds - start.seconds;
    if (!(seconds > 0) || !start.requests || !end.requests || !start.other_requests || !end.other_requests) {
        return std::nullopt;
    }
    BusyWith busy;
    double busy_ms = 0;
    double write_ms = 0;
    double read_ms = 0;
    double discard_ms = 0;
    for (std::size_t i = first + 1; i <= last; ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        if (!a.requests || !b.requests || !a.other_requests || !b.other_requests || !(b.seconds > a.seconds)) {
            continue;
        }
        // Never more busy than the interval was long.
        const double busy_here = std::min(static_cast<double>(grown(a.requests->busy_ms, b.requests->busy_ms)),
                                          (b.seconds - a.seconds) * 1000);
        const auto writes = static_cast<double>(grown(a.requests->write_ms, b.requests->write_ms));
        const auto reads = static_cast<double>(grown(a.other_requests->read_ms, b.other_requests->read_ms));
        const auto discards =
            a.other_requests->discard_ms && b.other_requests->discard_ms
                ? static_cast<double>(grown(*a.other_requests->discard_ms, *b.other_requests->discard_ms))
                : 0.0;
        busy_ms += busy_here;
        const auto in_flight = [](const std::optional<std::uint64_t>& count) { return count.value_or(0) > 0; };
        const bool writes_in_flight =
            in_flight(a.other_requests->writes_in_flight) || in_flight(b.other_requests->writes_in_flight);
        const bool reads_in_flight =
            in_flight(a.other_requests->reads_in_flight) || in_flight(b.other_requests->reads_in_flight);
        // Milliseconds count as requests complete: reads still in flight with no write anywhere
        // near are the reads' time, though none has finished yet.
        if (reads_in_flight && !writes_in_flight && writes == 0 && discards == 0) {
            read_ms += busy_here;
        } else if (writes + reads + discards > 0) {
            const double total = writes + reads + discards;
            write_ms += busy_here * writes / total;
            read_ms += busy_here * reads / total;
            discard_ms += busy_here * discards / total;
        } else {
            // Busy with nothing finished: the writes', which the drive is watched for, unless
            // only reads were in flight (above).
            write_ms += busy_here;
        }
    }
    busy.busy = std::min(1.0, busy_ms / 1000 / seconds);
    if (busy_ms > 0) {
        busy.writes = write_ms / busy_ms;
        busy.reads = read_ms / busy_ms;
        busy.discards = discard_ms / busy_ms;
    }
    busy.read_bytes = grown(start.other_requests->read_bytes, end.other_requests->read_bytes);
    if (start.other_requests->discard_bytes && end.other_requests->discard_bytes) {
        busy.discard_bytes = grown(*start.other_requests->discard_bytes, *end.other_requests->discard_bytes);
    }
    return busy;
}

}  // namespace watch

#include <algorithm>

namespace watch {

namespace {

// A count's growth from one sample to the next; none where it went back.
double band_growth(std::uint64_t before, std::uint64_t after) {
    return after > before ? static_cast<double>(after - before) : 0;
}

// How often the program had been sampled blocked at `place`.
std::uint64_t band_times_blocked_at(const ProgramTime& program, const std::string& place) {
    const auto found = std::find_if(program.waits.begin(), program.waits.end(),
                                    [&](const auto& wait) { return wait.first == place; });
    return found == program.waits.end() ? 0 : found->second;
}

}  // namespace

std::vector<ProgramBand> program_bands(const Timeline& samples, double sync_from) {
    std::vector<ProgramBand> bands;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        if (!a.program || !b.program || !(b.seconds > a.seconds)) {
            continue;
        }
        const double interval_ns = (b.seconds - a.seconds) * 1e9;
        ProgramBand band{a.seconds, b.seconds};
        band.on_cpu = std::min(1.0, band_growth(a.program->on_cpu_ns, b.program->on_cpu_ns) / interval_ns);
        if (a.program->waiting_ns && b.program->waiting_ns) {
            band.waiting_for_cpu =
                std::min(1 - band.on_cpu, band_growth(*a.program->waiting_ns, *b.program->waiting_ns) / interval_ns);
        }
        const double off_cpu = std::max(0.0, 1 - band.on_cpu - band.waiting_for_cpu);
        double writeback = 0;
        double others = 0;
        for (const auto& [place, times] : b.program->waits) {
            (wait_kind(place) == WaitKind::writeback ? writeback : others) += band_growth(band_times_blocked_at(*a.program, place), times);
        }
        const double held = writeback + others > 0 ? off_cpu * writeback / (writeback + others) : 0;
        const double after_sync = std::clamp((b.seconds - sync_from) / (b.seconds - a.seconds), 0.0, 1.0);
        band.in_the_sync = off_cpu * after_sync;
        band.held_by_writeback = held * (1 - after_sync);
        band.other_waits = (off_cpu - held) * (1 - after_sync);
        bands.push_back(band);
    }
    return bands;
}

}  // namespace watch
