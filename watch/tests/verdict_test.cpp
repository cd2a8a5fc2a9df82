// The verdict's rules, each bound with a case on either side of it: runs built from the program's
// sampled time and the drive's requests, as the sampler records them.
#include "analysis.hpp"
#include "json.hpp"
#include "program_time.hpp"
#include "summary.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using watch::Limit;
using watch::Timeline;

// How the program spent its time, in hundredths of each second (its state is sampled every
// 10 ms), and what the drive did meanwhile.
struct Shape {
    int on_cpu = 90;
    int waiting = 0;   // for a CPU
    int held = 0;      // by write-back, in balance_dirty_pages
    // the rest: other waits, in a futex
    double busy = 0.5;   // the drive's busy share
    double reads = 0;    // of its busy time, the reads'
    double rate = 1e9;   // bytes a second it writes
    bool waits_known = true;
    bool sampled = true;  // the program's time in the timeline at all
};

constexpr double run_seconds = 5;
constexpr double step = 0.01;

// A run of `run_seconds`, sampled every 10 ms: the program hands over the file the drive writes
// in that time by `writes_end`, then syncs (every wait in fdatasync's folio_wait_bit_common, `sync_held` of each
// second; on a CPU the rest), while the drive writes on at its rate.
Timeline a_run(const Shape& shape, double writes_end = run_seconds, int sync_held = 90) {
    Timeline samples;
    watch::ProgramTime program;
    program.waiting_ns = 0;
    program.waits_known = shape.waits_known;
    const double planned = shape.rate * run_seconds;
    double read_ms = 0;
    const auto wait = [&](const std::string& place) {
        for (auto& [known, count] : program.waits) {
            if (known == place) {
                ++count;
                return;
            }
        }
        program.waits.emplace_back(place, 1);
    };
    const int steps = static_cast<int>(std::lround(run_seconds / step));
    for (int i = 0; i <= steps; ++i) {
        const double t = i * step;
        if (i > 0) {
            const int hundredth = i % 100;
            const bool syncing = t > writes_end + 1e-9;
            const int on_cpu = syncing ? 100 - sync_held : shape.on_cpu;
            const int waiting = syncing ? 0 : shape.waiting;
            const int held = syncing ? 0 : shape.held;
            program.on_cpu_ns += static_cast<std::uint64_t>(std::lround(on_cpu * 1e5));
            *program.waiting_ns += static_cast<std::uint64_t>(std::lround(waiting * 1e5));
            ++program.samples;
            if (hundredth < on_cpu + waiting) {
                ++program.running;
            } else if (syncing) {
                wait("folio_wait_bit_common");
            } else if (hundredth < on_cpu + waiting + held) {
                wait("balance_dirty_pages");
            } else {
                wait("futex_wait_queue");
            }
            read_ms += shape.busy * shape.reads * step * 1000;
        }
        watch::Sample sample;
        sample.seconds = t;
        sample.handed = static_cast<std::uint64_t>(std::min(planned, planned * t / writes_end));
        sample.drive = static_cast<std::uint64_t>(shape.rate * t);
        sample.writeback = 4096;
        const auto busy_ms = static_cast<std::uint64_t>(std::lround(shape.busy * t * 1000));
        const auto write_ms = static_cast<std::uint64_t>(std::lround(shape.busy * (1 - shape.reads) * t * 1000));
        sample.requests = watch::Requests{static_cast<std::uint64_t>(t * 100), write_ms, busy_ms, 1};
        watch::OtherRequests other;
        other.read_ms = static_cast<std::uint64_t>(std::lround(read_ms));
        other.read_bytes = static_cast<std::uint64_t>(std::lround(read_ms * 1e5));
        other.discard_bytes = 0;
        other.discard_ms = 0;
        other.reads_in_flight = shape.reads > 0 ? 1 : 0;
        other.writes_in_flight = 1;
        sample.other_requests = other;
        if (shape.sampled) {
            sample.program = program;
        }
        samples.push_back(sample);
    }
    return samples;
}

std::vector<Limit> limits_of(const Timeline& samples, std::optional<double> throttle = std::nullopt,
                             bool timed_sync = false) {
    const std::uint64_t planned = watch::written_bytes(samples.back());
    const watch::Figures figures = watch::figures_of(samples, planned, std::nullopt, {}, {}, timed_sync, throttle);
    return figures.verdict ? figures.verdict->by : std::vector<Limit>{};
}

struct VerdictCase {
    const char* name;
    Shape shape;
    std::optional<double> throttle;
    std::vector<Limit> by;
};

class VerdictRules : public testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictRules, NameWhatLimitedTheRun) {
    const VerdictCase& c = GetParam();
    const Timeline samples = a_run(c.shape);
    const watch::Figures figures = watch::figures_of(samples, watch::written_bytes(samples.back()), std::nullopt, {},
                                                     {}, false, c.throttle);
    ASSERT_TRUE(figures.verdict);
    EXPECT_TRUE(figures.verdict->from_program_time);
    EXPECT_EQ(figures.verdict->by, c.by);
}

// Shares are of hundredths: on a CPU, waiting for one, held by write-back (the rest other waits).
constexpr double gigabyte = 1e9;
INSTANTIATE_TEST_SUITE_P(
    Verdict, VerdictRules,
    testing::Values(
        VerdictCase{"the_programs_own_pace", {90, 0, 5}, std::nullopt, {Limit::program}},
        // Held by write-back on either side of a quarter of its time, the drive busy 90% then.
        VerdictCase{"held_just_under_a_quarter", {70, 0, 24, 0.9}, std::nullopt, {Limit::program}},
        VerdictCase{"held_a_quarter", {70, 0, 26, 0.9}, std::nullopt, {Limit::drive}},
        // The drive busy on either side of 80% of the time the program was held.
        VerdictCase{"held_the_drive_busy", {40, 0, 55, 0.81}, std::nullopt, {Limit::drive}},
        VerdictCase{"held_the_drive_idle", {40, 0, 55, 0.79}, std::nullopt, {Limit::kernel}},
        // Reads on either side of a quarter of its busy time.
        VerdictCase{"held_reads_shared_it", {40, 0, 55, 0.9, 0.26}, std::nullopt, {Limit::drive, Limit::others}},
        VerdictCase{"held_reads_too_few", {40, 0, 55, 0.9, 0.24}, std::nullopt, {Limit::drive}},
        VerdictCase{"held_reads_the_drive_not_busy", {40, 0, 55, 0.5, 0.4}, std::nullopt, {Limit::others}},
        // A throttle the drive wrote within 10% of, either way, comes before the drive.
        VerdictCase{"throttle_just_above", {40, 0, 55, 0.9}, 1.10 * gigabyte, {Limit::throttle}},
        VerdictCase{"throttle_far_above", {40, 0, 55, 0.9}, 1.12 * gigabyte, {Limit::drive}},
        VerdictCase{"throttle_just_below", {40, 0, 55, 0.9}, 0.91 * gigabyte, {Limit::throttle}},
        VerdictCase{"throttle_far_below", {40, 0, 55, 0.9}, 0.89 * gigabyte, {Limit::drive}},
        VerdictCase{"throttle_with_the_drive_idle", {40, 0, 55, 0.1}, 1.0 * gigabyte, {Limit::throttle}},
        // Waiting for a CPU on either side of a quarter.
        VerdictCase{"waiting_for_a_cpu", {60, 26, 5}, std::nullopt, {Limit::processors}},
        VerdictCase{"waiting_for_a_cpu_briefly", {60, 24, 5}, std::nullopt, {Limit::program}},
        // Both: named by the share of the program's time each explains.
        VerdictCase{"held_more_than_waiting", {20, 30, 45, 0.9}, std::nullopt, {Limit::drive, Limit::processors}},
        VerdictCase{"waiting_more_than_held", {20, 45, 30, 0.9}, std::nullopt, {Limit::processors, Limit::drive}}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// The timed-sync build's sync is inside its figure: in it for a quarter of the program's time or
// more, it is judged as write-back is, over the sync.
struct SyncCase {
    const char* name;
    double writes_end;
    double busy;
    std::vector<Limit> by;
};

class SyncRules : public testing::TestWithParam<SyncCase> {};

TEST_P(SyncRules, JudgedOverTheSync) {
    const SyncCase& c = GetParam();
    Shape shape{90, 0, 5, c.busy};
    EXPECT_EQ(limits_of(a_run(shape, c.writes_end, 100), std::nullopt, true), c.by);
}

// In the sync from the last write to the end of a 5 s run: 1.3 s of it is 27% of the program's
// time, 1.1 s 23%.
INSTANTIATE_TEST_SUITE_P(Verdict, SyncRules,
                         testing::Values(SyncCase{"a_quarter_in_the_sync", 3.7, 0.9, {Limit::drive}},
                                         SyncCase{"under_a_quarter_in_the_sync", 3.9, 0.9, {Limit::program}},
                                         SyncCase{"the_sync_with_the_drive_idle", 3.0, 0.5, {Limit::kernel}}),
                         [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

// The default build's figure ends at its last write: its sync, however long, is outside it.
TEST(Verdict, TheUntimedSyncIsOutsideTheFigure) {
    EXPECT_EQ(limits_of(a_run(Shape{90, 0, 5, 0.9}, 2.0, 100), std::nullopt, false), std::vector<Limit>{Limit::program});
}

// No share is judged from fewer than 100 samples of the program's state (the default build's
// interval, to its last write, holds one sample each 10 ms): the drive's counters judge alone.
// Held by write-back all the while, with the drive busy 90%, but the sync after 0.98 s of writes
// outlasted them.
TEST(Verdict, TooFewSamplesToJudge) {
    const Shape shape{10, 0, 85, 0.9};
    for (const auto& [samples, from_program_time] : {std::pair{watch::fewest_judged_samples - 2, false},
                                                     std::pair{watch::fewest_judged_samples + 1, true}}) {
        const Timeline run = a_run(shape, static_cast<double>(samples) * step);
        const watch::Figures figures = watch::figures_of(run, watch::written_bytes(run.back()));
        ASSERT_TRUE(figures.verdict) << samples;
        EXPECT_EQ(figures.verdict->from_program_time, from_program_time) << samples;
        EXPECT_EQ(figures.verdict->by, std::vector<Limit>{Limit::drive}) << samples;
    }
}

// Other writers beside the run: the drive wrote more than the file.
TEST(Verdict, OthersBesideTheRun) {
    Timeline samples = a_run(Shape{90, 0, 5});
    for (watch::Sample& sample : samples) {
        sample.drive = *sample.drive * 2;
    }
    EXPECT_EQ(limits_of(samples), (std::vector<Limit>{Limit::program, Limit::others}));
}

// Where the program's waits were not sampled (an older timeline, a kernel without wchan), the
// drive's counters alone judge it, as before; a throttle its rate matched is named first.
TEST(Verdict, WithoutTheProgramsWaits) {
    for (const bool sampled : {false, true}) {
        Shape shape{40, 0, 55, 0.9};
        shape.sampled = sampled;
        shape.waits_known = !sampled;
        const Timeline samples = a_run(shape);
        const watch::Figures figures =
            watch::figures_of(samples, watch::written_bytes(samples.back()), std::nullopt, {}, {});
        ASSERT_TRUE(figures.verdict);
        EXPECT_FALSE(figures.verdict->from_program_time);
        EXPECT_EQ(figures.verdict->by, std::vector<Limit>{Limit::drive}) << sampled;
        EXPECT_EQ(limits_of(samples, 1.05 * gigabyte), std::vector<Limit>{Limit::throttle}) << sampled;
        EXPECT_EQ(limits_of(samples, 1.2 * gigabyte), std::vector<Limit>{Limit::drive}) << sampled;
    }
}

// A judged run whose verdict is read from the program's time, for the words.
watch::Report judged_report(const watch::Verdict& verdict, std::optional<double> figure_drive_share = std::nullopt) {
    watch::Figures figures;
    figures.wall_seconds = 12;
    figures.written = 1'000'000'000;
    figures.last_write = 10;
    figures.sync_within = 2;
    figures.drive_span = watch::Span{0.1, 11.9, 1e9, 0};
    figures.drive_total = 1'000'000'000;
    figures.judged = figures.averaged = true;
    figures.verdict = verdict;
    watch::ProgramShares shares;
    shares.seconds = 10;
    shares.on_cpu = 0.61;
    shares.waiting_for_cpu = 0.03;
    shares.held_by_writeback = 0.34;
    shares.other_waits = 0.02;
    shares.held_at = "balance_dirty_pages";
    shares.other_at = "jbd2_log_wait_commit";
    shares.samples = 1000;
    shares.judged = true;
    figures.program_time = shares;
    figures.figure_drive_share = figure_drive_share;
    watch::Ending ending;
    ending.planned = 1'000'000'000;
    ending.figure = "5.0";
    return watch::report_from(ending, figures);
}

watch::Verdict held_verdict(std::vector<Limit> by, double busy, double reads) {
    watch::Verdict verdict;
    verdict.from_program_time = true;
    verdict.by = by;
    verdict.on_cpu = 0.61;
    watch::HeldStretch held;
    held.share = 0.34;
    held.busy = busy;
    held.reads = reads;
    held.drive_rate = 52e6;
    held.by = by;
    verdict.held = held;
    return verdict;
}

// The summary's line of the program's time, as a person reads it.
TEST(VerdictWords, TheProgramsTime) {
    const std::vector<std::string> lines = watch::summary(judged_report(held_verdict({Limit::drive}, 0.96, 0)));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "the program's time: on a CPU 61%, waiting for a CPU 3%, held by write-back 34% "
                        "(balance_dirty_pages), other waits 2% (jbd2_log_wait_commit)"),
              lines.end());
}

struct WordsCase {
    const char* name;
    watch::Verdict verdict;
    std::string line;
};

class VerdictLines : public testing::TestWithParam<WordsCase> {};

TEST_P(VerdictLines, SayWhatLimitedTheRunWithItsEvidence) {
    const watch::Report report = judged_report(GetParam().verdict);
    EXPECT_EQ(watch::verdict_line(report), GetParam().line);
    const std::vector<std::string> lines = watch::summary(report);
    EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().line), lines.end());
}

watch::Verdict throttled() {
    watch::Verdict verdict = held_verdict({Limit::throttle}, 0.2, 0);
    verdict.throttle = 50e6;
    return verdict;
}
watch::Verdict processors() {
    watch::Verdict verdict;
    verdict.from_program_time = true;
    verdict.by = {Limit::processors};
    verdict.waiting_for_cpu = 0.4;
    verdict.cpu_quota = 0.3;
    return verdict;
}
watch::Verdict own_pace() {
    watch::Verdict verdict;
    verdict.from_program_time = true;
    verdict.by = {Limit::program};
    verdict.on_cpu = 0.91;
    verdict.program_rate = 650e6;
    return verdict;
}
watch::Verdict in_the_sync() {
    watch::Verdict verdict;
    verdict.from_program_time = true;
    verdict.by = {Limit::drive};
    watch::HeldStretch held;
    held.share = 0.4;
    held.busy = 0.9;
    held.by = {Limit::drive};
    held.drive_rate = 52e6;
    verdict.in_sync = held;
    return verdict;
}

INSTANTIATE_TEST_SUITE_P(
    Verdict, VerdictLines,
    testing::Values(
        WordsCase{"the_drive", held_verdict({Limit::drive}, 0.96, 0),
                  "what limited the run: the drive: busy 96% of the time the program was held by write-back 34% of "
                  "its time, writing 52.0 MB/s"},
        WordsCase{"the_drive_shared", held_verdict({Limit::drive, Limit::others}, 0.97, 0.64),
                  "what limited the run: the drive, shared: reads took 64% of its time while the program was held by "
                  "write-back 34% of its time, busy 97%"},
        WordsCase{"others", held_verdict({Limit::others}, 0.6, 0.4),
                  "what limited the run: others' requests on the drive: reads took 40% of its busy time while the "
                  "program was held by write-back 34% of its time, the drive busy 60%"},
        WordsCase{"the_kernel", held_verdict({Limit::kernel}, 0.3, 0),
                  "what limited the run: the kernel holding the data back (its write-back, a memory cgroup's limit, "
                  "or the block layer's own throttling): the drive was idle 70% of the time the program was held by "
                  "write-back 34% of its time"},
        WordsCase{"the_throttle", throttled(),
                  "what limited the run: a throttle of 50.0 MB/s on the device: the drive wrote 52.0 MB/s while the "
                  "program was held by write-back 34% of its time"},
        WordsCase{"the_processors", processors(),
                  "what limited the run: the processors: the program waited for a CPU 40% of its time (its cgroup's "
                  "CPU quota 30%, other programs 10%)"},
        WordsCase{"its_own_pace", own_pace(),
                  "what limited the run: the program's own path through the page cache: on a CPU 91% of its time, "
                  "handing over 5.2 Gbit/s (650 MB/s)"},
        // A sync inside one interval between samples is said with its bound, never as 0.0 s.
        WordsCase{"the_sync_within_a_sample", in_the_sync(),
                  "what limited the run: the drive: busy 90% of the time the program was in the sync 40% of its "
                  "time (within 2.0 s), writing 52.0 MB/s"}),
    [](const testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

// Under half the file on the drive when the figure's clock stopped, the verdict's line says the
// figure is the page cache's.
TEST(VerdictWords, ThePageCachesFigure) {
    const watch::Verdict verdict = own_pace();
    const std::string said = "; the page cache took 51% of the file: the figure is the page cache's speed, not the drive's";
    const std::string line = watch::verdict_line(judged_report(verdict, 0.49));
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), said.size())), said);
    EXPECT_EQ(watch::verdict_line(judged_report(verdict, 0.51)).find("page cache took"), std::string::npos);
}

// The recorded runs (watch/tests/runs) were saved before the program's time was sampled: their
// verdicts stand as the drive's counters give them (RecordedRuns), and the summary says the
// program's time is not known.
TEST(Verdict, RecordedRunsFromTheDrivesCountersAlone) {
    for (const char* file : {"vda_kernel_waits.csv", "vda_direct_writer_beside.csv", "vda_buffered_writer_beside.csv",
                             "vda_busy_with_bdi.csv", "loop_held_back.csv", "loop_stalled.csv",
                             "loop_stalled_without_bdi.csv"}) {
        const watch::Saved saved = watch::read_saved(std::string(RECORDED_RUNS) + "/" + file);
        ASSERT_EQ(saved.error, "") << file;
        watch::Ending ending;
        ending.planned = watch::written_bytes(saved.parsed.samples.back());
        ending.figure = "1.0";
        const watch::Report report = watch::report_of(ending, saved.parsed.samples);
        ASSERT_TRUE(report.figures.verdict) << file;
        EXPECT_FALSE(report.figures.verdict->from_program_time) << file;
        const std::vector<std::string> lines = watch::summary(report);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("the program's time was not sampled", 0) == 0;
        })) << file;
    }
}

// The throttle is not in the timeline: --from reads it back from the run's JSON, so that a saved
// run is judged against the throttle it ran under.
TEST(Verdict, TheThrottleReadBackFromTheJson) {
    watch::Ending ending;
    ending.planned = 5'000'000'000;
    ending.context = watch::Context{};
    ending.context->throttle = watch::Throttle{1'000'000'000, "8:0", "/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device"};
    const Timeline samples = a_run(Shape{40, 0, 55, 0.9});
    const watch::Report live = watch::report_of(ending, samples);
    ASSERT_TRUE(live.figures.verdict);
    EXPECT_EQ(live.figures.verdict->by, std::vector<Limit>{Limit::throttle});
    watch::Ending saved;
    watch::read_saved_json(watch::account_json(live, {}), saved);
    ASSERT_TRUE(saved.context && saved.context->throttle);
    EXPECT_EQ(saved.context->throttle->bytes_per_second, 1'000'000'000u);
    EXPECT_EQ(saved.context->throttle->device, "8:0");
    const watch::Report again = watch::report_of(saved, samples);
    ASSERT_TRUE(again.figures.verdict);
    EXPECT_EQ(again.figures.verdict->by, live.figures.verdict->by);
}

}  // namespace
