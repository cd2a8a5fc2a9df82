// What the samples of a run say: rates over windows, the backlog, where the drive slowed down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace watch {

// One reading of the system, taken every interval while the benchmark runs.
// The drive's write requests since the run's start, from its stat file: completed writes, the
// milliseconds they took (summed over those in flight at once), the milliseconds it was busy,
// and the requests in flight at the sample.
struct Requests {
    std::uint64_t writes = 0;
    std::uint64_t write_ms = 0;
    std::uint64_t busy_ms = 0;
    std::uint64_t in_flight = 0;
};
// What else the drive was busy with since the run's start, from its stat file: the bytes it read
// and discarded and the milliseconds those took (discards from Linux 4.18), and, from its
// inflight file at the sample, the reads and the writes in flight (discards count with writes).
struct OtherRequests {
    std::uint64_t read_bytes = 0;
    std::uint64_t read_ms = 0;
    std::optional<std::uint64_t> discard_bytes;
    std::optional<std::uint64_t> discard_ms;
    std::optional<std::uint64_t> reads_in_flight;
    std::optional<std::uint64_t> writes_in_flight;
};
// Where the benchmark's own time went since the run's start. On a CPU and waiting for one from
// its schedstat (where the kernel has none, on a CPU from its stat's ticks, waiting unknown); its
// cgroup's CPU-quota throttling from cpu.stat, where a quota is set. Its state sampled every
// 10 ms or oftener: how often, how often it was on a CPU or waiting for one, and, of the others,
// how often it was blocked at each place its wchan named, in the order first met ("?" where the
// kernel did not say; empty where wchan cannot be read).
struct ProgramTime {
    std::uint64_t on_cpu_ns = 0;
    std::optional<std::uint64_t> waiting_ns;
    std::optional<std::uint64_t> quota_ns;
    std::uint64_t samples = 0;
    std::uint64_t running = 0;
    bool waits_known = true;  // its wchan could be read
    std::vector<std::pair<std::string, std::uint64_t>> waits;
};
// Its cache flushes since the start and their milliseconds (Linux 5.5 and later).
struct Flushes {
    std::uint64_t count = 0;
    std::uint64_t ms = 0;
};
// The drive's own share of the page cache, from its bdi: dirty, and under write-back.
struct DriveBacklog {
    std::uint64_t dirty = 0;
    std::uint64_t writeback = 0;
};

struct Sample {
    double seconds = 0;                  // since the benchmark started
    std::uint64_t handed = 0;            // bytes the benchmark has handed to write(2)
    std::optional<std::uint64_t> drive;  // bytes the drive has written since the start
    std::uint64_t dirty = 0;             // page cache waiting to be written
    std::uint64_t writeback = 0;         // page cache being written
    std::uint64_t stream = 0;            // of `handed`, what went to its standard streams
    std::optional<double> celsius = std::nullopt;  // the drive's temperature, about once a second
    std::optional<Requests> requests = std::nullopt;
    std::optional<Flushes> flushes = std::nullopt;
    std::optional<DriveBacklog> drive_backlog = std::nullopt;  // where the kernel shows it
    // What its bdi's write-back has written since the run's start (BdiWritten): the page cache's
    // share of the drive's bytes, where the kernel shows it.
    std::optional<std::uint64_t> bdi_written = std::nullopt;
    std::optional<OtherRequests> other_requests = std::nullopt;  // where its stat file tells
    std::optional<ProgramTime> program = std::nullopt;           // where the kernel tells
};

using Timeline = std::vector<Sample>;

// No count of a sample is larger, read from the kernel or from a saved timeline: one that is, is
// refused, so that no sum of them wraps.
constexpr std::uint64_t largest_count = (std::uint64_t{1} << 63) - 1;

// a + b, or the largest value where that does not fit.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b);

// Where the samples have reached `most`, every other one is dropped (the first and the newest are
// kept) and true is returned: the run is then sampled half as often, so that a run of any length
// leaves a timeline that can be read back.
bool thinned_to_fit(Timeline& samples, std::size_t most);

// The page cache's backlog, dirty and under write-back: the drive's own where the kernel shows
// it (its bdi), else the whole machine's.
std::uint64_t backlog_of(const Sample& sample);

// A rate over one window of time; `bytes` is how far the count had got by the window's end.
struct Window {
    double start = 0;
    double end = 0;
    double bytes = 0;
    double rate = 0;  // bytes per second
};

// The counts of `samples` from `from` to `to`, in windows of `width` seconds (the last may be
// shorter). Counts between samples are interpolated: a sample does not fall on every boundary.
using Count = std::uint64_t (*)(const Sample&);
std::vector<Window> windows(const Timeline& samples, Count count, double from, double to,
                            double width);

// The count at time `t`, interpolated between the samples around it.
double count_at(const Timeline& samples, Count count, double t);

// "A second" wherever a rate over a second is shown (the status line, the summary, the
// picture): the second that ends at a sample, its counts interpolated between the samples
// around it. Near the start the window is cut short, and `full` is false.
struct Point {
    double seconds = 0;
    double bytes = 0;
    double rate = 0;
    bool full = false;
};
// `since` cuts the window short where a count only began then (the drive's first write).
Point second_before(const Timeline& samples, Count count, std::size_t index, double since = -1e300);
std::vector<Point> sliding_seconds(const Timeline& samples, Count count, double since = -1e300);

// The rate over each slice of the data: the slice's bytes over the time the count took to grow
// through them, from the count's first value up to its last. A stall then shows as one slow
// slice, which has width on the axis of bytes, not as a stroke down to nothing.
struct Slice {
    double from_bytes = 0;
    double to_bytes = 0;
    double rate = 0;
    double from_seconds = 0;  // when the count reached from_bytes
    double to_seconds = 0;    // and to_bytes
};
std::vector<Slice> slices(const Timeline& samples, Count count, double slice_bytes);

std::uint64_t drive_bytes(const Sample& sample);
// What the benchmark wrote to "messages": what it handed over less its own lines.
std::uint64_t written_bytes(const Sample& sample);

// The interval in which a count grew, and by how much: from the last sample before it grew to
// the first that holds its final value, leaving out the first and last half percent, where a
// file system's own small writes come before and after the bulk of the data. Nothing where it
// never grew.
struct Span {
    double start = 0;
    double end = 0;
    double bytes = 0;
    double idle_seconds = 0;  // within it, where the drive had nothing to do
};
// Counted from sample `from` on (the last before the benchmark's first write).
std::optional<Span> growth(const Timeline& samples, Count count, std::size_t from = 0);

// The full seconds that lie inside the span, each ending at a sample: those the summary's median,
// percentiles, fastest and slowest are taken from, and the pictures draw.
std::vector<Point> seconds_within(const Timeline& samples, Count count, const Span& span);

// Bytes per second over the span, its idle time left out.
double average_rate(const Span& span);

// The last sample before the benchmark's first write to its file, where the drive's tally starts:
// what the drive wrote before it was already waiting (the benchmark syncs first).
std::size_t first_write_index(const Timeline& samples);

// The drive's requests over a stretch of time: how many a second, their average size and time
// (as iostat's w_await), how many were in flight on average (the write milliseconds over the
// time), and the share of the time it was busy (iostat's %util).
struct RequestFigures {
    double per_second = 0;
    double average_bytes = 0;
    double average_ms = 0;
    double in_flight = 0;
    double busy = 0;
};
std::optional<RequestFigures> requests_between(const Timeline& samples, double from_seconds, double to_seconds);

// A fall that stays: from some window on, the rate stays below two thirds of the average before
// it for at least 5 s or a tenth of the span, whichever is longer. The first such fall that
// `drives_own` (given where the fall begins and ends, in seconds) takes for the drive's.
struct Slowdown {
    double at_bytes = 0;  // how far the count had got where it fell (from the first write, in Figures)
    double until_bytes = 0;  // and where it came back up, or the span ended
    double at_seconds = 0;
    double before = 0;  // bytes per second, on average before the fall
    double after = 0;   // and while it stayed down
};
std::optional<Slowdown> find_slowdown(const std::vector<Window>& rates,
                                      const std::function<bool(double, double)>& drives_own = {});

// Where the kernel begins writing back (its background threshold) and where it begins to hold
// writers back (its freerun point, halfway from there to its dirty threshold), in bytes of the
// machine's dirty data, where they are known.
struct KernelPoints {
    std::optional<double> background;
    std::optional<double> freerun;
};

// What the drive did over one interval between samples, from its own counters. Working: busy for
// at least half the interval (its busy milliseconds, the sample's closing the interval), requests
// in flight at both ends (a hung request's busy time counts only when it completes on older
// kernels), or requests held above it (its bdi's pages under write-back at least the larger of
// 1 MB and an interval at `median_rate`, not shrinking: a throttle in the block layer). Otherwise
// idle, and of the data before it (its own where the bdi shows it, else the machine's): nothing to
// do under 1 MB; waiting for the kernel where it was dirty, not under write-back, and the
// machine's dirty data below the kernel's background threshold, outside the sync; otherwise
// write-back not keeping the drive busy (nothing to do where the threshold is not known, outside
// the sync). A timeline without the drive's requests (an earlier layout) tells only pages under
// write-back (its own, else the machine's), taken for work.
// Without the bdi's figures, the machine's pages under write-back, as many as above at both ends,
// may be held above the drive or be another device's: unseen, neither working nor idle.
enum class DriveState { working, waiting_for_kernel, writeback_short, nothing_to_do, unseen };
DriveState drive_state(const Sample& before, const Sample& after, double median_rate, const KernelPoints& kernel,
                       bool syncing = false);

// Where the drive's counter grew by less than a hundredth of its median working second (a gap,
// found in the raw samples, which the seconds would smooth away): for half a second or more, a
// stall over the gap's working intervals, where they add up to half a second; its idle intervals,
// in a gap of any length, are idle time, never a stall.
struct Stall {
    double at_seconds = 0;
    double seconds = 0;
    double at_bytes = 0;  // the drive's count where it began (from the first write, in Figures)
};
struct Stalls {
    int count = 0;
    double longest = 0;           // seconds
    double longest_at_bytes = 0;
    std::vector<Stall> each;
    double idle_seconds = 0;      // the gaps' idle intervals, of every kind
    double waiting_seconds = 0;   // of those, waiting for the kernel
    double short_seconds = 0;     // write-back not keeping the drive busy
    double unseen_seconds = 0;    // neither: held above it or another device's, without its bdi's figures
    struct Stretch {
        double from = 0;  // seconds
        double to = 0;
        bool data_waiting = false;  // waiting for the kernel, or write-back not keeping it busy
    };
    std::vector<Stretch> idle;  // each stretch of idle time, of one kind
};
// `sync_from` is the benchmark's last write, where its sync began.
Stalls find_stalls(const Timeline& samples, const Span& span, double median_rate, const KernelPoints& kernel = {},
                   double sync_from = 1e300);

// The drive's temperature over the run, where it reports one.
struct Heat {
    double first = 0;
    double lowest = 0;
    double highest = 0;
    std::optional<double> at_fall;              // the highest within 5 s of the fall's start
    std::optional<double> warning_at_seconds;   // where it first reached its warning threshold
    std::optional<double> warning_at_bytes;     // and how far the drive had got since the first write
};

// What the temperature says of the run, by these rules: at or above the warning threshold within
// 5 s of the fall, likely throttling; below it, but 20 °C or more warmer than at the start, heat
// may be the cause; within 5 °C all run, heat is unlikely; otherwise no verdict. Without a fall:
// whether the warning threshold was reached.
enum class HeatVerdict { none, throttling, warmed, held, warning_without_fall };
HeatVerdict heat_verdict(const Heat& heat, bool fell, std::optional<double> warning);

// What limited the run, read from where the benchmark's own time went over the figure's interval
// (program_shares) and what the drive was busy with meanwhile (busy_with):
// - held by write-back for `limiting_share` of the interval or more: what held write-back while
//   it did. The throttle, where one is set on the device and the drive wrote within
//   `throttle_tolerance` of its rate (first: a throttle near the drive's own rate is the
//   throttle); else the drive, busy `drive_busy_bound` of that time or more; others, where reads
//   or discards took `others_bound` of the drive's busy time or more (beside the drive where both
//   hold); else the kernel, holding the data back with the drive idle;
// - processors: waiting for a CPU for `limiting_share` of the interval or more;
// - in the sync for `limiting_share` of the interval or more: judged as write-back is, over it;
// - the program: none of these, its own path through the page cache.
// Where several apply, each is named, by the share of the program's time it explains. Other
// writers beside: `others` too, where the drive wrote more than the file (drive_wrote_more).
// Where the program's waits were not sampled (a timeline of an older layout, a kernel without
// wchan), or too few times to judge a share of its time (fewest_judged_samples), the verdict is
// read from the drive's counters alone, as before the program's time was
// known: the drive busy 80% of its working time or more, or the machine's dirty data at the
// kernel's freerun point for a quarter of the writes' time, or a sync after the last write longer
// than the writes; the kernel where the drive idled with data waiting for a quarter of its span
// as the program was held back or the sync was long; the program where the drive was busy under
// half its working time, and both from half to 80%; the throttle first where the drive's rate
// over its span was within `throttle_tolerance` of it.
enum class Limit { throttle, drive, others, kernel, processors, program };
constexpr Limit all_limits[] = {Limit::throttle, Limit::drive,      Limit::others,
                                Limit::kernel,   Limit::processors, Limit::program};
const char* limit_name(Limit limit);  // "throttle", "drive", "others", "kernel", "processors", "program"

// The verdict's bounds, each with a case on either side of it in the tests.
constexpr double limiting_share = 0.25;     // of the program's time, held, in the sync, or waiting for a CPU
constexpr double throttle_tolerance = 0.1;  // of a throttle's rate, the drive's rate then within it
constexpr double drive_busy_bound = 0.8;    // of the time the program was held, the drive busy
constexpr double others_bound = 0.25;       // of the drive's busy time then, reads and discards

// What set the drive's rate from `from` to `to` seconds, by the verdict's rules over that stretch
// alone: the drive where it was busy at least 80% of the stretch (its idle time there is capacity
// to spare, not left out as in the verdict), or the kernel held writers back (the dirty data at
// its freerun point), or the benchmark had written everything (but the kernel's write-back where
// the drive then idled with data waiting for a quarter of it). Busy under half of it while the
// program wrote: the kernel where the drive wrote under 3/4 of what the program handed over, the
// program where it wrote within a quarter of that, less what it drained of the backlog (up to
// half of it: write-back's bursts). Nothing otherwise (busy from half to 80%, draining what had
// waited, other writers' bytes), or where the drive's busy time is not known.
std::optional<Limit> rate_set_by(const Timeline& samples, const Stalls& stalls, const KernelPoints& kernel,
                                 double writes_end, double from, double to);

// What held the kernel's write-back while the program waited on it (held by write-back, or in
// the sync): over the intervals it waited, each weighed by the share of its samples it waited in.
struct HeldStretch {
    double share = 0;              // of the program's time
    double seconds = 0;            // the time it waited, summed over those intervals
    std::optional<double> busy;    // the drive's busy share of that time, where its stat file tells
    double reads = 0;              // of the drive's busy time then, the reads' share
    double discards = 0;           // and the discards'
    double drive_rate = 0;         // bytes a second the drive wrote then
    std::vector<Limit> by;         // what held it: throttle; drive, others or both; or kernel
};

// The verdict and the figures that decide it.
struct Verdict {
    std::vector<Limit> by;               // in their order of weight
    // Read from the program's time (else from the drive's counters alone, as before it was known).
    bool from_program_time = false;
    double on_cpu = 0;                       // of the program's time
    std::optional<double> waiting_for_cpu;   // where schedstat tells
    std::optional<double> cpu_quota;         // of that, its cgroup's quota
    std::optional<HeldStretch> held;         // held by write-back for limiting_share or more
    std::optional<HeldStretch> in_sync;      // in the sync for limiting_share or more
    std::optional<double> throttle;          // bytes a second, a throttle set on the device
    std::optional<double> busy;          // the share of the drive's working time it was busy
    std::optional<std::size_t> busiest_drive;  // of a stacked device's drives, whose that is
    std::optional<double> at_freerun;    // the share of the writes' time at or above the freerun point
    double writes_seconds = 0;           // from the benchmark's first write to its last
    std::optional<double> sync_seconds;  // after its last write, where it finished them
    double waiting = 0;                  // the share of the drive's span it was idle with data waiting
    double program_rate = 0;             // bytes a second the program handed over while it wrote
    double drive_rate = 0;               // the drive's average, its idle time left out
    std::uint64_t waited = 0;            // the largest backlog the drive had before it
    double drive_times_file = 1;         // what the drive wrote, over the file
};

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

// The drive saturated where it was busy at least this share of a stretch at least this long.
constexpr double saturated_busy = 0.8;
constexpr double shortest_saturated_seconds = 1;
struct Saturated {
    double from = 0;  // seconds
    double to = 0;
    double busy = 0;  // its share of the stretch
};

// The figures a summary gives of one run.
struct Figures {
    double wall_seconds = 0;
    std::uint64_t written = 0;         // to "messages"
    std::optional<double> last_write;  // when the benchmark's writes ended
    std::optional<double> data_on_drive;  // when the drive's count since the first write covered them
    std::optional<Flushes> sync_flushes;  // the cache flushes after the last write, their time clamped to the sync's
    std::optional<double> sync_within;    // where the last write and the end share one interval: its length
    std::optional<Span> drive_span;    // from the drive's first to its last write
    std::uint64_t drive_total = 0;     // all it wrote from the benchmark's first write
    std::uint64_t drive_before = 0;    // what it wrote before that, already waiting
    std::optional<RequestFigures> requests;        // over its span, where its stat file tells
    std::optional<RequestFigures> requests_after_fall;
    bool judged = false;               // the drive wrote long enough (3 s) to be judged
    bool averaged = false;             // long enough (1 s, 10 samples) for its average
    std::optional<double> drive_began;       // seconds in, where that was late enough to say
    std::uint64_t backlog_when_began = 0;
    // Bytes per second, over the full seconds of the drive's span.
    std::optional<double> median_second;
    std::optional<double> fifth_percentile;
    std::optional<double> ninety_fifth_percentile;
    std::optional<double> slowest_second;
    std::optional<double> fastest_second;
    Stalls stalls;
    std::uint64_t largest_backlog = 0;
    bool drives_own_backlog = false;   // the backlog is the drive's, not the whole machine's
    std::optional<Slowdown> slowdown;
    std::optional<Heat> heat;
    std::optional<Verdict> verdict;    // what limited the run, where it was judged
    // The drive's page-cache write-back over its span, from its bdi (direct writers and the
    // journal's own writes left out): bytes a second, its idle time left out, and the share of
    // the device's bytes it covers.
    std::optional<double> page_cache_rate;
    double page_cache_share = 0;

    // Where the program's time went and what the drive did, over the figure's interval
    // The figure's interval: from the sample before the benchmark's first write to its last write
    // (its exit in the timed-sync build, whose sync is inside the figure).
    double figure_from = 0;
    double figure_to = 0;
    std::optional<ProgramShares> program_time;  // over the figure's interval, where the kernel told
    std::optional<BusyWith> busy_with;          // over the drive's span, where its stat file told
    std::optional<BusyWith> sync_busy_with;     // over the sync, from the last write to the end
    // What the drive read and discarded from the benchmark's first write to the end.
    std::optional<std::uint64_t> drive_read_bytes;
    std::optional<std::uint64_t> drive_discard_bytes;
    // The drive's bytes over its span, from its first write to its last, idle time included; and
    // the same bytes over the time it was busy writing (its busy time times the writes' share, as
    // iostat's wMB/s over %util gives it). Neither depends on the bdi's figures.
    std::optional<double> drive_span_rate;
    std::optional<double> busy_writing_rate;
    bool drive_idle_seen = false;  // idle could be told from waiting: the bdi's figures or the drive's requests
    // From the benchmark's first write to the drive's, the time the kernel held the data (dirty
    // and the drive idle): waiting for the kernel, as is the idle time with data waiting below
    // its threshold within the span. waiting_for_kernel is the two together.
    double held_before_first_write = 0;
    double waiting_for_kernel = 0;
    std::vector<Saturated> saturated;  // from the first write to the end, the sync included
    bool sync_saturated = false;       // busy at least saturated_busy over the sync
    // The share of the file the drive had written when the figure's clock stopped: exact where
    // the drive's count (or its bdi's) shows nothing but this run, else the device's bytes against
    // the file's, capped at 1, and only a bound.
    std::optional<double> figure_drive_share;
    bool figure_drive_share_at_most = false;
};

// The drive must write at least this long for its rates, stalls and slowdowns to be given.
constexpr double shortest_judged_seconds = 3;

// The drive's average over its span, where its span holds a second and ten samples.
std::optional<double> judged_average(const Figures& figures);

// Whether the drive wrote more than the file by more than the larger of 1% and 64 MB: other
// writers, or the file system's own copies.
bool drive_wrote_more(const Figures& figures);

// `planned` is the benchmark's total; the writes ended once that much was written.
// `warning` is the drive's warning temperature, where its sensor gives one.
// `kernel` is where the kernel writes back and holds writers back, where known.
// `drives`, of a stacked device, are the figures of the drives under it, from their own counts: a
// stacked device is busy while any of them is, so the busiest drive's busy time is the verdict's;
// it counts what it hands them as it hands it over, so its data is on them once the last is done.
// `timed_sync` is the build whose sync is inside its figure's time, so that the program's interval
// runs to its exit; `throttle` the rate of a throttle on the device's writes, where one is set.
Figures figures_of(const Timeline& samples, std::uint64_t planned, std::optional<double> warning = std::nullopt,
                   const KernelPoints& kernel = {}, const std::vector<Figures>& drives = {}, bool timed_sync = false,
                   std::optional<double> throttle = std::nullopt);

}  // namespace watch
