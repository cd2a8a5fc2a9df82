#include "analysis.hpp"
#include "report.hpp"
#include "summary.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

namespace {

using watch::Timeline;

// A run whose drive writes at `rate(t)` bytes per second, sampled every 0.1 s for `seconds`.
// The benchmark hands its bytes over twice as fast, then waits for the drive, which has pages
// under write-back all along.
Timeline drive_at(const std::function<double(double)>& rate, double seconds) {
    Timeline samples;
    double written = 0;
    const double step = 0.1;
    for (int i = 0; i * step <= seconds + 1e-9; ++i) {
        const double t = i * step;
        if (i > 0) {
            written += rate(t - step / 2) * step;
        }
        watch::Sample sample;
        sample.seconds = t;
        sample.drive = static_cast<std::uint64_t>(written);
        sample.handed = static_cast<std::uint64_t>(std::min(2 * written, 1e12));
        sample.dirty = static_cast<std::uint64_t>(t * 1000);
        sample.writeback = 4096;
        samples.push_back(sample);
    }
    return samples;
}

constexpr double fast = 1e9;  // bytes per second
constexpr double slow = 3e8;

struct SlowdownCase {
    std::string name;
    std::function<double(double)> rate;
    double seconds;
    bool slows;
    double at_seconds;  // where it fell, if it does
};

// Named in test listings by its name, not its bytes.
void PrintTo(const SlowdownCase& c, std::ostream* out) {
    *out << c.name;
}

class SlowdownTable : public testing::TestWithParam<SlowdownCase> {};

TEST_P(SlowdownTable, FindsOnlyAFallThatStays) {
    const SlowdownCase& c = GetParam();
    const Timeline samples = drive_at(c.rate, c.seconds);
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    ASSERT_TRUE(figures.drive_span);
    EXPECT_EQ(figures.slowdown.has_value(), c.slows);
    if (c.slows && figures.slowdown) {
        EXPECT_NEAR(figures.slowdown->at_seconds, c.at_seconds, 1.0);
        EXPECT_NEAR(figures.slowdown->at_bytes, c.at_seconds * fast, 0.1 * c.at_seconds * fast);
        EXPECT_NEAR(figures.slowdown->before, fast, 0.1 * fast);
        EXPECT_NEAR(figures.slowdown->after, c.rate(c.at_seconds + 0.5), 0.1 * slow);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, SlowdownTable,
    testing::Values(
        SlowdownCase{"steady", [](double) { return fast; }, 60, false, 0},
        SlowdownCase{"one_clear_slowdown", [](double t) { return t < 20 ? fast : slow; }, 60, true, 20},
        // Every other second 40% slower: the average is 0.8, and no second falls below 0.53.
        SlowdownCase{"noise_that_is_not_one",
                     [](double t) { return static_cast<int>(t) % 2 == 0 ? fast : fast * 0.6; }, 60, false, 0},
        // Down for 25 s in the middle of 60, then back up: a fall that stayed, as a drive's
        // cache that fills and is emptied again gives.
        SlowdownCase{"down_then_up_again", [](double t) { return t >= 15 && t < 40 ? slow : fast; }, 60, true, 15},
        SlowdownCase{"a_short_dip", [](double t) { return t >= 20 && t < 23 ? slow : fast; }, 60, false, 0},
        // Down for the last 4 s of 60: shorter than a tenth of the run.
        SlowdownCase{"slowdown_at_the_very_end", [](double t) { return t < 56 ? fast : slow; }, 60, false, 0},
        // A tenth of a 100 s run is 10 s: 8 s down is a dip, 12 s a slowdown.
        SlowdownCase{"down_less_than_a_tenth", [](double t) { return t >= 50 && t < 58 ? slow : fast; }, 100, false, 0},
        SlowdownCase{"down_to_the_end_past_a_tenth", [](double t) { return t < 88 ? fast : slow; }, 100, true, 88},
        SlowdownCase{"early_in_a_short_run", [](double t) { return t < 3 ? fast : slow; }, 12, true, 3},
        // 0.6 of the rate before, lasting: below two thirds, a slowdown.
        SlowdownCase{"down_to_six_tenths", [](double t) { return t < 20 ? fast : fast * 0.6; }, 60, true, 20},
        // Down for exactly 5 s of a 40 s run, the least that counts.
        SlowdownCase{"down_exactly_five_seconds", [](double t) { return t >= 20 && t < 25 ? slow : fast; }, 40, true, 20}),
    [](const testing::TestParamInfo<SlowdownCase>& info) { return info.param.name; });

// The drive drains a backlog at 1.2 GB/s for 6 s, then follows a program that hands over 300 MB/s
// until 36 s: busy 90% before, then `busy_after` (or no stat file at all). A fall to the program's
// pace with the drive's time to spare is not the drive's; one where it stays busy is.
TEST(Figures, AFallToTheProgramsPaceIsNotTheDrives) {
    const auto run = [](std::optional<double> busy_after) {
        Timeline samples;
        double busy_ms = 0;
        for (int i = 0; i <= 370; ++i) {
            const double t = i * 0.1;
            const double program = t < 2 ? 3e9 * t : 6e9 + 3e8 * (std::min(t, 36.0) - 2);
            const double drive = t < 6 ? 1.2e9 * t : program;
            busy_ms += i == 0 ? 0 : 100 * (t <= 6 ? 0.9 : busy_after.value_or(0));
            watch::Sample sample;
            sample.seconds = t;
            sample.handed = static_cast<std::uint64_t>(program);
            sample.drive = static_cast<std::uint64_t>(drive);
            sample.dirty = static_cast<std::uint64_t>(program - drive);
            if (busy_after) {
                sample.requests = watch::Requests{static_cast<std::uint64_t>(drive / 1e6), 0, static_cast<std::uint64_t>(busy_ms), 1};
            }
            samples.push_back(sample);
        }
        return watch::figures_of(samples, samples.back().handed);
    };
    EXPECT_FALSE(run(0.1).slowdown);
    const watch::Figures busy = run(0.95);
    ASSERT_TRUE(busy.slowdown);
    EXPECT_NEAR(busy.slowdown->at_seconds, 6, 1);
    EXPECT_TRUE(run(std::nullopt).slowdown) << "without the drive's busy time nothing tells the two apart";
}

TEST(Figures, SecondsBacklogAndTheEndOfTheWrites) {
    const Timeline samples = drive_at([](double t) { return t < 10 ? fast : slow; }, 20);
    const watch::Figures figures = watch::figures_of(samples, samples[50].handed);
    EXPECT_NEAR(*figures.slowest_second, slow, 1e6);
    EXPECT_NEAR(*figures.fastest_second, fast, 1e6);
    EXPECT_DOUBLE_EQ(*figures.last_write, 5.0);
    EXPECT_EQ(figures.largest_backlog, 20000u + 4096u);
    EXPECT_DOUBLE_EQ(figures.wall_seconds, samples.back().seconds);
    EXPECT_EQ(figures.drive_total, *samples.back().drive);
}

TEST(Figures, NoDriveNoDriveFigures) {
    Timeline samples = drive_at([](double) { return fast; }, 5);
    for (watch::Sample& sample : samples) {
        sample.drive.reset();
    }
    const watch::Figures figures = watch::figures_of(samples, 1);
    EXPECT_FALSE(figures.drive_span);
    EXPECT_FALSE(figures.slowdown);
    EXPECT_FALSE(figures.slowest_second);
    EXPECT_DOUBLE_EQ(*figures.last_write, 0.1);
}

// Samples fall between window boundaries: counts there are interpolated, not taken from the
// nearest sample, so that a steady count gives a steady rate.
TEST(Windows, InterpolateBetweenSamples) {
    Timeline samples;
    for (const double t : {0.0, 0.35, 1.2, 1.9, 3.05}) {
        watch::Sample sample;
        sample.seconds = t;
        sample.handed = static_cast<std::uint64_t>(t * 1000);
        samples.push_back(sample);
    }
    const auto seconds = watch::windows(samples, watch::written_bytes, 0, 3.05, 1.0);
    ASSERT_EQ(seconds.size(), 4u);
    for (const watch::Window& window : seconds) {
        EXPECT_NEAR(window.rate, 1000, 1e-6);
    }
    EXPECT_NEAR(seconds.back().end, 3.05, 1e-12);
    EXPECT_NEAR(seconds[1].bytes, 2000, 1e-6);
}

// A second ends at each sample and covers the second before it, interpolated between samples:
// the jitter of the sampling averages out, and a half-second gap shows as a half-rate second.
TEST(SlidingSeconds, TheSecondBeforeEachSample) {
    Timeline samples;
    std::uint64_t count = 0;
    for (int i = 0; i <= 100; ++i) {
        watch::Sample sample;
        sample.seconds = i * 0.1;
        count += i % 2 == 0 ? 150 : 50;  // 100 per sample on average
        if (i >= 61 && i <= 65) {
            count -= i % 2 == 0 ? 150 : 50;  // nothing from 6.0 to 6.5 s
        }
        sample.handed = count;
        samples.push_back(sample);
    }
    const std::vector<watch::Point> seconds = watch::sliding_seconds(samples, watch::written_bytes);
    ASSERT_EQ(seconds.size(), samples.size());
    for (const watch::Point& point : seconds) {
        EXPECT_EQ(point.full, point.seconds >= 1.0 - 1e-9) << "at " << point.seconds;
        if (point.full && (point.seconds < 6.0 || point.seconds > 7.5)) {
            EXPECT_NEAR(point.rate, 1000, 60) << "at " << point.seconds;
        }
    }
    EXPECT_NEAR(seconds[70].rate, 500, 60);
    EXPECT_NEAR(watch::second_before(samples, watch::written_bytes, 70).rate, seconds[70].rate, 1e-9);
}

// A count that never grows has no span: the drive wrote nothing.
TEST(Growth, NoneForAConstantCount) {
    Timeline samples = drive_at([](double) { return 0.0; }, 5);
    for (watch::Sample& sample : samples) {
        sample.drive = 4096;
    }
    EXPECT_FALSE(watch::growth(samples, watch::drive_bytes));
    EXPECT_FALSE(watch::figures_of(samples, 1).drive_span);
}

// A file system's small writes after an idle gap (a journal commit once the data is on the
// drive) stay out of the drive's span.
TEST(Growth, TrailingSmallWritesStayOut) {
    Timeline samples = drive_at([](double t) { return t < 10 ? fast : 0.0; }, 15);
    samples.back().drive = *samples.back().drive + 4096;
    const auto span = watch::growth(samples, watch::drive_bytes);
    ASSERT_TRUE(span);
    EXPECT_LE(span->end, 10.05);
}

// The backlog is what is dirty and what is in write-back, together.
TEST(Figures, BacklogSumsDirtyAndWriteback) {
    Timeline samples = drive_at([](double) { return fast; }, 2);
    samples[5].dirty = 3000;
    samples[5].writeback = 500000;
    samples[7].dirty = 400000;
    EXPECT_EQ(watch::figures_of(samples, 1).largest_backlog, 503000u);
}

// A last window of a few hundredths of a second says nothing of a second's rate: a sample just
// after a slow stretch does not make the slowest second.
TEST(Figures, AShortLastWindowIsNoSecond) {
    Timeline samples = drive_at([](double) { return fast; }, 10);
    watch::Sample last = samples.back();
    last.seconds += 0.03;
    last.drive = *last.drive + 1000;
    samples.push_back(last);
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    EXPECT_NEAR(*figures.slowest_second, fast, 0.02 * fast);
}

// A steady count gives its rate at both ends too, where the window is cut short.
TEST(SlidingSeconds, SteadyAtBothEnds) {
    const Timeline samples = drive_at([](double) { return fast; }, 5);
    std::vector<watch::Point> points = watch::sliding_seconds(samples, watch::drive_bytes);
    points.erase(points.begin());  // the first sample has no time before it
    ASSERT_FALSE(points.empty());
    EXPECT_NEAR(points.front().rate, fast, 1e-6 * fast);
    EXPECT_NEAR(points.back().rate, fast, 1e-6 * fast);
}

// Stalls come from the raw samples: a drive that writes nothing for 0.6 s, twice, and for 0.3 s
// once, stalled twice; its one-second windows would only dip.
TEST(Stalls, FoundInTheRawSamples) {
    const auto rate = [](double t) {
        const bool stalled = (t >= 10 && t < 10.6) || (t >= 20 && t < 21.5) || (t >= 30 && t < 30.3);
        return stalled ? 0.0 : fast;
    };
    const Timeline samples = drive_at(rate, 40);
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    EXPECT_EQ(figures.stalls.count, 2);
    EXPECT_NEAR(figures.stalls.longest, 1.5, 0.11);
    EXPECT_NEAR(figures.stalls.longest_at_bytes, 19.4 * fast, 0.2 * fast);
    EXPECT_FALSE(figures.slowdown);
    // A crawl under a hundredth of the median is a stall too; a twentieth or a tenth of it is not.
    for (const double share : {0.005, 0.05, 0.1}) {
        const Timeline crawl = drive_at([&](double t) { return t >= 10 && t < 11 ? share * fast : fast; }, 40);
        EXPECT_EQ(watch::figures_of(crawl, 1e12).stalls.count, share < 0.01 ? 1 : 0) << share;
    }
    // A crawl that lasts to the span's last sample is counted, as long as it lasted within the
    // span: from 38 s to 62 s, where the drive reaches 99.5% of what it wrote.
    const Timeline crawl_to_the_end = drive_at([](double t) { return t >= 38 ? 0.005 * fast : fast; }, 100);
    const watch::Figures ending = watch::figures_of(crawl_to_the_end, 1e12);
    EXPECT_EQ(ending.stalls.count, 1);
    EXPECT_NEAR(ending.stalls.longest, 24, 0.5);
}

// One gap of 2 s, from 10 s to 12 s, in a run at 1 GB/s, judged by what the drive's counters say
// within it: where they show it working, a stall over the working part; where idle, idle time of
// its kind, left out of the average and the seconds. The residues that fooled an earlier rule
// (busy time grown by the last burst's tail, pages of another device under write-back) do not
// make it work.
struct GapCase {
    const char* name;
    double working_from;  // the part of the gap in which the drive worked, in seconds
    double working_to;
    bool hung;            // working with requests in flight and no busy time, else busy all the time
    double held_above;    // the bdi's pages under write-back at the gap's start (a block-layer throttle)
    double draining;      // and how fast they shrink, bytes a second
    double dirty;         // the machine's dirty data in the gap; its threshold is 1.5 GB
    double stalled;       // seconds of stall
    double waiting;       // idle, the kernel holding the data below its threshold
    double short_of;      // idle above it
    double idle;          // of every kind
};

void PrintTo(const GapCase& c, std::ostream* out) {
    *out << c.name;
}

class GapTable : public testing::TestWithParam<GapCase> {};

TEST_P(GapTable, JudgedByTheDrivesOwnCounters) {
    const GapCase& c = GetParam();
    Timeline samples = drive_at([](double t) { return t >= 10 && t < 12 ? 0.0 : fast; }, 40);
    double busy_ms = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        watch::Sample& sample = samples[i];
        const double t = sample.seconds;
        const bool gap = t > 10 + 1e-9 && t <= 12 + 1e-9;
        const bool working = t > c.working_from + 1e-9 && t <= c.working_to + 1e-9;
        const bool in_flight = !gap || (c.hung && t >= c.working_from - 1e-9 && t <= c.working_to + 1e-9);
        // Busy 60% of each interval while writing; in the gap, only the last burst's tail.
        busy_ms += i == 0 ? 0 : !gap ? 60 : working && !c.hung ? 100 : t < 10.15 ? 4 : 0;
        sample.requests = watch::Requests{i * 10, i * 40, static_cast<std::uint64_t>(busy_ms), in_flight ? 4U : 0U};
        sample.writeback = 108'000;
        sample.dirty = gap ? static_cast<std::uint64_t>(c.dirty) : 2'000'000'000;
        sample.drive_backlog = watch::DriveBacklog{sample.dirty, 0};
        if (t >= 10 - 1e-9 && t <= 12 + 1e-9) {
            sample.drive_backlog->writeback = static_cast<std::uint64_t>(std::max(0.0, c.held_above - (t - 10) * c.draining));
        }
    }
    const watch::Figures figures = watch::figures_of(samples, 1e12, std::nullopt, watch::KernelPoints{1.5e9, 2.5e9});
    EXPECT_EQ(figures.stalls.count, c.stalled > 0 ? 1 : 0);
    EXPECT_NEAR(figures.stalls.longest, c.stalled, 0.11);
    EXPECT_NEAR(figures.stalls.waiting_seconds, c.waiting, 0.11);
    EXPECT_NEAR(figures.stalls.short_seconds, c.short_of, 0.11);
    EXPECT_NEAR(figures.stalls.idle_seconds, c.idle, 0.11);
    EXPECT_NEAR(watch::average_rate(*figures.drive_span), 38 * fast / (40 - c.idle), 0.01 * fast);
    ASSERT_TRUE(figures.median_second);
    EXPECT_NEAR(*figures.median_second, fast, 0.01 * fast);
    EXPECT_GT(*figures.fifth_percentile, c.idle >= 1 ? 0.5 * fast : 0) << "idle seconds stay out of the drive's seconds";
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, GapTable,
    testing::Values(GapCase{"waiting_for_the_kernel", 0, 0, false, 0, 0, 1e9, 0, 2, 0, 2},
                    GapCase{"writeback_not_keeping_it_busy", 0, 0, false, 0, 0, 2e9, 0, 0, 2, 2},
                    GapCase{"nothing_to_do", 0, 0, false, 0, 0, 0, 0, 0, 0, 2},
                    GapCase{"busy_all_through", 10, 12, false, 0, 0, 2e9, 2, 0, 0, 0},
                    GapCase{"requests_hung_in_flight", 10, 12, true, 0, 0, 2e9, 2, 0, 0, 0},
                    GapCase{"held_above_by_a_throttle", 0, 0, false, 200e6, 0, 2e9, 2, 0, 0, 0},
                    GapCase{"held_above_but_draining", 0, 0, false, 200e6, 50e6, 2e9, 0, 0, 2, 2},
                    GapCase{"held_above_too_little", 0, 0, false, 50e6, 0, 2e9, 0, 0, 2, 2},
                    GapCase{"working_its_first_second", 10, 11, false, 0, 0, 1e9, 1, 1, 0, 1},
                    GapCase{"working_too_briefly", 10, 10.4, false, 0, 0, 1e9, 0, 1.6, 0, 1.6}));

// Extracts of real runs (watch/tests/runs, some with every second or third row): this machine's
// virtio disk under ext4 with other writers beside the benchmark, and a loop device throttled in
// the block layer, with and without the bdi's figures. Every gap is judged by the drive's
// counters, and each run's verdict stands.
struct RecordedRun {
    const char* file;
    std::uint64_t planned;
    double background;  // the kernel's thresholds when it ran
    double dirty;
    int stalls;
    double idle;
    double waiting;
    double short_of;
    double unseen;      // held above the drive or another device's: only the bdi tells
    std::vector<watch::Limit> limited_by;
};

void PrintTo(const RecordedRun& c, std::ostream* out) {
    *out << c.file;
}

class RecordedRuns : public testing::TestWithParam<RecordedRun> {};

TEST_P(RecordedRuns, GapsAndVerdict) {
    const RecordedRun& c = GetParam();
    const watch::Saved saved = watch::read_saved(std::string(RECORDED_RUNS) + "/" + c.file);
    ASSERT_EQ(saved.error, "");
    const watch::KernelPoints kernel{c.background, (c.background + c.dirty) / 2};
    const watch::Figures figures = watch::figures_of(saved.parsed.samples, c.planned, std::nullopt, kernel);
    EXPECT_EQ(figures.stalls.count, c.stalls);
    EXPECT_NEAR(figures.stalls.idle_seconds, c.idle, 0.05);
    EXPECT_NEAR(figures.stalls.waiting_seconds, c.waiting, 0.05);
    EXPECT_NEAR(figures.stalls.short_seconds, c.short_of, 0.05);
    EXPECT_NEAR(figures.stalls.unseen_seconds, c.unseen, 0.05);
    ASSERT_TRUE(figures.verdict);
    EXPECT_EQ(figures.verdict->by, c.limited_by);
}

using watch::Limit;
INSTANTIATE_TEST_SUITE_P(
    Runs, RecordedRuns,
    testing::Values(
        // 8 GB handed over at 350 MB/s: the drive waited 6.6 s for the data to reach the kernel's
        // threshold (an earlier rule called it a 6.2 s stall), then followed the program, idle
        // between its bursts of write-back (2.4 s in 0.2 s intervals).
        RecordedRun{"vda_kernel_waits.csv", 8'000'000'000, 2.47e9, 4.93e9, 0, 9.0, 8.0, 1.0, 0, {Limit::program, Limit::others}},
        // 3 GB by dd oflag=direct and 3 GB by a buffered dd beside 12 GB: the program's pace, the
        // drive busy 44% and 17%, and others' bytes. Between 5 s and 10 s write-back came in bursts
        // of 84 MB every 0.3 s: idle in between, which leaves the direct writer's run busier.
        RecordedRun{"vda_direct_writer_beside.csv", 12'000'000'000, 2.45e9, 4.91e9, 0, 3.8, 3.6, 0.2, 0,
                    {Limit::drive, Limit::program, Limit::others}},
        RecordedRun{"vda_buffered_writer_beside.csv", 12'000'000'000, 2.48e9, 4.96e9, 0, 3.8, 3.0, 0.8, 0, {Limit::program, Limit::others}},
        // With debugfs and a direct writer beside: busy 83% of the time.
        RecordedRun{"vda_busy_with_bdi.csv", 12'000'000'000, 2.32e9, 4.64e9, 0, 0, 0, 0, 0, {Limit::drive, Limit::others}},
        // 5 GB on a loop device throttled to 200 MB/s: the kernel held the program back once the
        // data reached its freerun point.
        RecordedRun{"loop_held_back.csv", 5'000'000'000, 2.38e9, 4.77e9, 0, 0, 0, 0, 0, {Limit::drive}},
        // 800 MB, then the drive throttled to 4 kB/s for 1.5 s in the sync: with the bdi's figures
        // its requests are seen held above it, a stall; without, the machine's pages under
        // write-back cannot tell held from another device's: neither idle nor a stall (2 s, the short gaps beside the stall counted too). Either way the sync, 9.5 s after 0.4 s of writes, is the drive's.
        RecordedRun{"loop_stalled.csv", 800'000'000, 2.32e9, 4.64e9, 1, 0, 0, 0, 0, {Limit::drive}},
        RecordedRun{"loop_stalled_without_bdi.csv", 800'000'000, 2.38e9, 4.76e9, 0, 0, 0, 0, 2.0, {Limit::drive}}));

// The drive's tally starts at the sample before the benchmark's first write: what it wrote
// before was already waiting, and is said apart.
TEST(Figures, TallyFromTheFirstWrite) {
    Timeline samples = drive_at([](double) { return fast; }, 20);
    for (watch::Sample& sample : samples) {
        sample.handed = sample.seconds < 5 ? 0 : sample.handed;
    }
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    EXPECT_NEAR(static_cast<double>(figures.drive_before), 4.9 * fast, 0.01 * fast);
    EXPECT_NEAR(static_cast<double>(figures.drive_total), 15.1 * fast, 0.01 * fast);
    ASSERT_TRUE(figures.drive_span);
    EXPECT_NEAR(figures.drive_span->start, 4.9, 0.11);
}

// The sync's two parts: the drive had the data once its count since the first write covered the
// file (0.6 s after the last write here); the flushes after the last write are the sync's.
TEST(Figures, TheSyncsTwoParts) {
    Timeline samples;
    for (int i = 0; i <= 80; ++i) {
        const double t = i * 0.1;
        watch::Sample sample;
        sample.seconds = t;
        sample.handed = static_cast<std::uint64_t>(std::min(t, 5.0) * 1e9);
        sample.drive = static_cast<std::uint64_t>(std::min(t, 5.6) / 5.6 * 5e9 + (t > 7 ? 1e6 : 0));
        sample.writeback = 4096;
        sample.flushes = watch::Flushes{t > 7.5 ? 3U : t > 6 ? 1U : 0U, t > 7.5 ? 2100U : t > 6 ? 700U : 0U};
        samples.push_back(sample);
    }
    const watch::Figures figures = watch::figures_of(samples, 5'000'000'000);
    ASSERT_TRUE(figures.last_write && figures.data_on_drive && figures.sync_flushes);
    EXPECT_NEAR(*figures.data_on_drive - *figures.last_write, 0.6, 0.01);
    EXPECT_EQ(figures.sync_flushes->count, 3u);
    EXPECT_EQ(figures.sync_flushes->ms, 2100u);
    watch::Ending ending;
    ending.planned = 5'000'000'000;
    const std::vector<std::string> lines = watch::summary(watch::report_of(ending, samples));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "the drive had the data 0.6 s after the benchmark's last write; the sync took 2.4 s more "
                        "(the file system's commit and 3 cache flushes, 2.1 s of them the drive's)"),
              lines.end());
    // Another program writing 1 GB beside it would have the count cover the file early: only the
    // sync's end is said.
    for (watch::Sample& sample : samples) {
        *sample.drive += static_cast<std::uint64_t>(std::min(sample.seconds, 5.0) / 5 * 1e9);
    }
    const watch::Figures shared = watch::figures_of(samples, 5'000'000'000);
    EXPECT_FALSE(shared.data_on_drive);
    const std::vector<std::string> said = watch::summary(watch::report_of(ending, samples));
    EXPECT_NE(std::find(said.begin(), said.end(), "the drive had it all 3.0 s after the benchmark's last write (the sync)"),
              said.end());
}

// A sync that falls inside one interval between samples is said as within it, never as 0.0 s;
// its flushes' milliseconds, which add up overlapping requests, never exceed the sync's time.
TEST(Figures, ASyncInsideOneInterval) {
    Timeline samples = drive_at([](double) { return fast; }, 5);
    watch::Sample last = samples.back();
    last.seconds += 0.066;
    last.handed += 151'000'000;
    last.drive = *last.drive + 151'000'000;
    for (watch::Sample& sample : samples) {
        sample.flushes = watch::Flushes{0, 0};
    }
    last.flushes = watch::Flushes{9, 400};
    samples.push_back(last);
    const watch::Figures figures = watch::figures_of(samples, last.handed);
    ASSERT_TRUE(figures.sync_within && figures.sync_flushes);
    EXPECT_NEAR(*figures.sync_within, 0.066, 1e-9);
    EXPECT_EQ(figures.sync_flushes->count, 9u);
    EXPECT_EQ(figures.sync_flushes->ms, 66u);
    watch::Ending ending;
    ending.planned = last.handed;
    const std::vector<std::string> lines = watch::summary(watch::report_of(ending, samples));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "the drive had it all within 0.07 s of the benchmark's last write (the sync, inside one interval "
                        "between samples)"),
              lines.end());
}

// Where the bdi counts what the page cache's write-back wrote, the drive's rate from it alone:
// here a fifth of the device's bytes came from a direct writer beside it.
TEST(Figures, PageCacheShareFromTheBdi) {
    Timeline samples = drive_at([](double) { return fast; }, 10);
    const watch::Figures without = watch::figures_of(samples, 1e12);
    EXPECT_FALSE(without.page_cache_rate);
    for (watch::Sample& sample : samples) {
        sample.bdi_written = *sample.drive / 5 * 4;
    }
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    ASSERT_TRUE(figures.page_cache_rate);
    EXPECT_NEAR(figures.page_cache_share, 0.8, 0.01);
    EXPECT_NEAR(*figures.page_cache_rate, 0.8 * fast, 0.01 * fast);
}

// The requests' figures from known counters: 1000 writes a second of 1 MB, 4 ms each, so four in
// flight, busy 90% of the time; the tick counts kept since the start, across a wrap of the kernel's.
TEST(Requests, FromTheCounters) {
    Timeline samples = drive_at([](double) { return fast; }, 10);
    for (watch::Sample& sample : samples) {
        const auto ms = static_cast<std::uint64_t>(std::llround(sample.seconds * 1000));
        sample.requests = watch::Requests{ms, 4 * ms, ms * 9 / 10, 4};
    }
    const auto requests = watch::requests_between(samples, 2, 8);
    ASSERT_TRUE(requests);
    EXPECT_NEAR(requests->per_second, 1000, 1);
    EXPECT_NEAR(requests->average_bytes, 1e6, 1e3);
    EXPECT_NEAR(requests->average_ms, 4, 0.01);
    EXPECT_NEAR(requests->in_flight, 4, 0.01);
    EXPECT_NEAR(requests->busy, 0.9, 0.001);
    EXPECT_FALSE(watch::requests_between(drive_at([](double) { return fast; }, 10), 2, 8));
}

// The median and the middle 90% of the drive's seconds: 40 s at 1 GB/s with 4 s at 0.3 GB/s.
TEST(Figures, MedianAndMiddleNinetyPercent) {
    const Timeline samples = drive_at([](double t) { return t >= 20 && t < 24 ? slow : fast; }, 40);
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    ASSERT_TRUE(figures.median_second);
    EXPECT_NEAR(*figures.median_second, fast, 0.01 * fast);
    EXPECT_NEAR(*figures.ninety_fifth_percentile, fast, 0.01 * fast);
    EXPECT_LT(*figures.fifth_percentile, 0.9 * fast);
    EXPECT_NEAR(*figures.slowest_second, slow, 0.02 * fast);
}

// The drive begins once the page cache has filled: said where it was late enough to be seen, with
// the backlog then.
TEST(Figures, WhereTheDriveBegan) {
    Timeline samples = drive_at([](double t) { return t < 2 ? 0.0 : fast; }, 10);
    for (watch::Sample& sample : samples) {
        sample.dirty = sample.seconds <= 2 ? static_cast<std::uint64_t>(sample.seconds * 9e8) : 1800000000;
    }
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    ASSERT_TRUE(figures.drive_began);
    EXPECT_NEAR(*figures.drive_began, 2.0, 0.15);
    EXPECT_NEAR(static_cast<double>(figures.backlog_when_began), 1.8e9, 0.1e9);
    EXPECT_FALSE(watch::figures_of(drive_at([](double) { return fast; }, 10), 1e12).drive_began);
}

// Under 3 s of the drive's writing nothing is judged: no seconds, stalls or fall.
TEST(Figures, TooShortToJudge) {
    const Timeline samples = drive_at([](double t) { return t < 1 ? fast : slow; }, 2.5);
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    EXPECT_FALSE(figures.judged);
    EXPECT_FALSE(figures.median_second);
    EXPECT_FALSE(figures.slowdown);
    EXPECT_EQ(figures.stalls.count, 0);
    EXPECT_TRUE(watch::figures_of(drive_at([](double) { return fast; }, 3.1), 1e12).judged);
}

// What the benchmark wrote is its writes to "messages": its own lines are left out, and the
// writes end once that much is written.
TEST(Figures, WrittenLeavesTheBenchmarksLinesOut) {
    Timeline samples = drive_at([](double) { return fast; }, 5);
    for (watch::Sample& sample : samples) {
        sample.handed = std::min<std::uint64_t>(sample.handed, 3'000'000'000);
    }
    samples.back().handed += 104;
    samples.back().stream = 104;
    const watch::Figures figures = watch::figures_of(samples, 3'000'000'000);
    EXPECT_EQ(figures.written, 3'000'000'000u);
    ASSERT_TRUE(figures.last_write);
    EXPECT_NEAR(*figures.last_write, 1.5, 0.11);
}

// More written than the file by more than the larger of 1% and 64 MB is said.
TEST(Figures, DriveWroteMore) {
    watch::Figures figures;
    for (const auto& [written, drive, more] :
         {std::tuple{10'000'000'000ull, 10'099'000'000ull, false}, std::tuple{10'000'000'000ull, 10'101'000'000ull, true},
          std::tuple{200'000'000ull, 263'000'000ull, false}, std::tuple{200'000'000ull, 265'000'000ull, true}}) {
        figures.written = written;
        figures.drive_total = drive;
        EXPECT_EQ(watch::drive_wrote_more(figures), more) << written << " " << drive;
    }
}

// The temperature beside the fall: each rule of the verdict, on a run that falls at 20 s.
TEST(Heat, VerdictBesideTheFall) {
    const auto run = [](const std::function<double(double)>& celsius, double seconds, bool falls) {
        Timeline samples = drive_at([&](double t) { return falls && t >= 20 ? slow : fast; }, seconds);
        for (std::size_t i = 0; i < samples.size(); i += 10) {
            samples[i].celsius = celsius(samples[i].seconds);
        }
        return samples;
    };
    struct Case {
        const char* name;
        std::function<double(double)> celsius;
        bool falls;
        std::optional<double> warning;
        watch::HeatVerdict verdict;
    };
    using watch::HeatVerdict;
    for (const Case& c : std::vector<Case>{
             {"reaches the warning as it falls", [](double t) { return t < 19 ? 45 : 81; }, true, 80, HeatVerdict::throttling},
             {"warms by 25, no warning reached", [](double t) { return 45 + std::min(t, 25.0); }, true, 80, HeatVerdict::warmed},
             {"warms by 25, no threshold known", [](double t) { return 45 + t * 1.25; }, true, std::nullopt, HeatVerdict::warmed},
             {"reaches exactly the warning as it falls", [](double t) { return t < 19 ? 45 : 80; }, true, 80, HeatVerdict::throttling},
             {"holds within 5", [](double t) { return 45 + std::fmod(t, 4); }, true, 80, HeatVerdict::held},
             {"holds within exactly 5", [](double t) { return std::fmod(t, 2) < 1 ? 45 : 50; }, true, 80, HeatVerdict::held},
             {"warms by 12: no verdict", [](double t) { return 45 + t * 0.3; }, true, 80, HeatVerdict::none},
             {"the warning without a fall", [](double t) { return t < 30 ? 60 : 82; }, false, 80, HeatVerdict::warning_without_fall},
             {"no fall, no warning", [](double) { return 45; }, false, 80, HeatVerdict::none}}) {
        const watch::Figures figures = watch::figures_of(run(c.celsius, 40, c.falls), 1e12, c.warning);
        ASSERT_TRUE(figures.heat) << c.name;
        EXPECT_EQ(figures.slowdown.has_value(), c.falls) << c.name;
        EXPECT_EQ(watch::heat_verdict(*figures.heat, figures.slowdown.has_value(), c.warning), c.verdict) << c.name;
    }
    const watch::Figures hot = watch::figures_of(run([](double t) { return t < 19 ? 45 : 81; }, 40, true), 1e12, 80);
    EXPECT_DOUBLE_EQ(hot.heat->first, 45);
    EXPECT_DOUBLE_EQ(*hot.heat->at_fall, 81);
    EXPECT_NEAR(*hot.heat->warning_at_seconds, 19, 1.01);
    EXPECT_NEAR(*hot.heat->warning_at_bytes, 19 * fast, 1.1 * fast);
    EXPECT_FALSE(watch::figures_of(drive_at([](double) { return fast; }, 5), 1e12).heat);
}

// A run that reaches the bound keeps every other sample, its first and its newest, in order.
TEST(Sampling, ThinnedToFitKeepsTheEnds) {
    watch::Timeline samples;
    for (int i = 0; i < 10; ++i) {
        samples.push_back({i * 0.1, static_cast<std::uint64_t>(i), std::nullopt, 0, 0});
    }
    EXPECT_FALSE(watch::thinned_to_fit(samples, 11));
    ASSERT_TRUE(watch::thinned_to_fit(samples, 10));
    std::vector<std::uint64_t> kept;
    for (const auto& sample : samples) {
        kept.push_back(sample.handed);
    }
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{0, 2, 4, 6, 8, 9}));
}

// The drive's busy milliseconds, interval by interval, laid over a timeline: `busy(t)` is its
// share of the interval ending at t, requests in flight where it is above nothing.
void busy_as(Timeline& samples, const std::function<double(double)>& busy) {
    std::uint64_t busy_ms = 0;
    std::uint64_t writes = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double share = i == 0 ? 0 : busy(samples[i].seconds);
        const double interval = i == 0 ? 0 : samples[i].seconds - samples[i - 1].seconds;
        busy_ms += static_cast<std::uint64_t>(std::llround(share * interval * 1000));
        writes += share > 0 ? 10 : 0;
        samples[i].requests = watch::Requests{writes, busy_ms, busy_ms, share > 0 ? 4U : 0U};
    }
}

// Write-back in bursts: 0.1 s writing, then 0.1 s idle, 0.1 s writing, 0.2 s idle, sampled every
// 50 ms for 20 s, the data below the kernel's threshold all along. Idle 60% of the time, in
// stretches no longer than 0.2 s: an earlier rule, which looked only in gaps of half a second,
// found none of it.
TEST(Figures, IdleInShortBurstsFound) {
    Timeline samples;
    std::uint64_t drive = 0;
    std::uint64_t busy_ms = 0;
    for (int i = 0; i <= 400; ++i) {
        const int phase = (i - 1) % 10;
        const bool writing = i > 0 && (phase <= 1 || phase == 4 || phase == 5);
        if (writing) {
            drive += 100'000'000;
            busy_ms += 50;
        }
        watch::Sample sample;
        sample.seconds = i * 0.05;
        sample.handed = static_cast<std::uint64_t>(i) * 40'000'000;
        sample.drive = drive;
        sample.dirty = 1'000'000'000;
        sample.requests = watch::Requests{drive / 1'000'000, busy_ms, busy_ms, writing ? 4U : 0U};
        samples.push_back(sample);
    }
    const watch::Figures figures = watch::figures_of(samples, 1e12, std::nullopt, watch::KernelPoints{1.5e9, 2.5e9});
    ASSERT_TRUE(figures.drive_span);
    const double span = figures.drive_span->end - figures.drive_span->start;
    EXPECT_NEAR(figures.stalls.idle_seconds, 0.6 * span, 0.25);
    EXPECT_NEAR(figures.stalls.waiting_seconds, 0.6 * span, 0.25);
    EXPECT_EQ(figures.stalls.count, 0);
    // Over the span the drive wrote 0.8 GB/s; busy 40% of it, 2 GB/s while it wrote.
    ASSERT_TRUE(figures.drive_span_rate && figures.busy_writing_rate);
    EXPECT_NEAR(*figures.drive_span_rate, 0.8e9, 0.02e9);
    EXPECT_NEAR(*figures.busy_writing_rate, 2e9, 0.02e9);
    EXPECT_TRUE(figures.drive_idle_seen);
}

// The drive's two rates come from its stat file alone: a recorded run read back with its bdi's
// columns blanked gives the same, where the idle time left out of an earlier rate was not.
TEST(Figures, RatesWhateverCountersExist) {
    for (const char* file : {"vda_busy_with_bdi.csv", "loop_stalled.csv", "loop_held_back.csv"}) {
        std::ifstream in(std::string(RECORDED_RUNS) + "/" + file);
        std::stringstream text;
        text << in.rdbuf();
        // The bdi's columns are the last two: blank them on every row below the header.
        std::string blanked;
        std::string line;
        bool header = true;
        while (std::getline(text, line)) {
            if (!header) {
                const auto cut = line.rfind(',', line.rfind(',') - 1);
                line = line.substr(0, cut) + ",,";
            }
            header = false;
            blanked += line + "\n";
        }
        const watch::Parsed with = watch::parse_timeline_csv(text.str());
        const watch::Parsed without = watch::parse_timeline_csv(blanked);
        ASSERT_EQ(with.error, "") << file;
        ASSERT_EQ(without.error, "") << file;
        ASSERT_TRUE(with.samples.front().drive_backlog) << file;
        ASSERT_FALSE(without.samples.front().drive_backlog) << file;
        const std::uint64_t planned = watch::written_bytes(with.samples.back());
        const watch::Figures a = watch::figures_of(with.samples, planned);
        const watch::Figures b = watch::figures_of(without.samples, planned);
        ASSERT_TRUE(a.drive_span_rate && a.busy_writing_rate) << file;
        ASSERT_TRUE(b.drive_span_rate && b.busy_writing_rate) << file;
        EXPECT_DOUBLE_EQ(*a.drive_span_rate, *b.drive_span_rate) << file;
        EXPECT_DOUBLE_EQ(*a.busy_writing_rate, *b.busy_writing_rate) << file;
        EXPECT_GE(*a.busy_writing_rate, *a.drive_span_rate) << file;
        EXPECT_TRUE(a.drive_idle_seen && b.drive_idle_seen) << file;
    }
}

// Busy half the span, the reads' milliseconds as many as the writes': a quarter of the span was
// the writes' busy time.
TEST(Figures, BusyWritingLeavesTheReadsOut) {
    Timeline samples = drive_at([](double) { return fast; }, 10);
    busy_as(samples, [](double) { return 0.5; });
    for (watch::Sample& sample : samples) {
        sample.other_requests = watch::OtherRequests{};
        sample.other_requests->read_ms = sample.requests->write_ms;
        sample.other_requests->read_bytes = sample.requests->write_ms * 1000;
        sample.other_requests->reads_in_flight = 1;
        sample.other_requests->writes_in_flight = 1;
    }
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    ASSERT_TRUE(figures.busy_with && figures.busy_writing_rate && figures.drive_span_rate);
    EXPECT_NEAR(figures.busy_with->busy, 0.5, 0.01);
    EXPECT_NEAR(figures.busy_with->reads, 0.5, 0.01);
    EXPECT_NEAR(*figures.busy_writing_rate, 4 * *figures.drive_span_rate, 0.05 * fast);
    ASSERT_TRUE(figures.drive_read_bytes);
    EXPECT_EQ(*figures.drive_read_bytes, samples.back().other_requests->read_bytes);
    EXPECT_FALSE(figures.drive_discard_bytes);
}

// Saturated: busy at least 80% of each interval for at least a second, on each side of both.
struct SaturatedCase {
    const char* name;
    double busy;     // from 4 s on, for `seconds`; half busy elsewhere
    double seconds;
    bool saturated;
};

void PrintTo(const SaturatedCase& c, std::ostream* out) {
    *out << c.name;
}

class SaturatedTable : public testing::TestWithParam<SaturatedCase> {};

TEST_P(SaturatedTable, BusyEnoughForLongEnough) {
    const SaturatedCase& c = GetParam();
    Timeline samples = drive_at([](double) { return fast; }, 10);
    busy_as(samples, [&](double t) { return t > 4 + 1e-9 && t <= 4 + c.seconds + 1e-9 ? c.busy : 0.5; });
    const watch::Figures figures = watch::figures_of(samples, 1e12);
    ASSERT_EQ(figures.saturated.size(), c.saturated ? 1U : 0U);
    if (c.saturated) {
        EXPECT_NEAR(figures.saturated.front().from, 4, 1e-6);
        EXPECT_NEAR(figures.saturated.front().to, 4 + c.seconds, 1e-6);
        EXPECT_NEAR(figures.saturated.front().busy, c.busy, 1e-6);
    }
}

static_assert(watch::saturated_busy == 0.8 && watch::shortest_saturated_seconds == 1);
INSTANTIATE_TEST_SUITE_P(Figures, SaturatedTable,
                         testing::Values(SaturatedCase{"at_the_bound", 0.8, 1.0, true},
                                         SaturatedCase{"busy_under_the_bound", 0.79, 1.0, false},
                                         SaturatedCase{"too_short", 0.8, 0.9, false},
                                         SaturatedCase{"full_for_two_seconds", 1.0, 2.0, true}));

// The sync saturated where the drive was busy 80% of it or more, however short it was.
TEST(Figures, TheSyncSaturated) {
    for (const double busy : {0.79, 0.8}) {
        Timeline samples = drive_at([](double) { return fast; }, 7);
        for (watch::Sample& sample : samples) {
            sample.handed = std::min<std::uint64_t>(sample.handed, 10'000'000'000);
        }
        busy_as(samples, [&](double t) { return t > 5 + 1e-9 ? busy : 0.5; });
        const watch::Figures figures = watch::figures_of(samples, 10'000'000'000);
        ASSERT_TRUE(figures.last_write);
        ASSERT_NEAR(*figures.last_write, 5, 1e-6);
        EXPECT_EQ(figures.sync_saturated, busy >= 0.8) << busy;
        EXPECT_EQ(figures.saturated.size(), busy >= 0.8 ? 1U : 0U) << busy;
    }
}

// The share of the file the drive had written at the last write: 5 GB handed over in 5 s, the
// drive at 0.5 GB/s, others' bytes spread beside. Within the margin of drive_wrote_more the count
// is this run's, exact; past it a bound, capped at 1; the bdi's count of write-back, where it
// holds no more than the file, makes it exact again.
struct ShareCase {
    const char* name;
    double others;  // bytes over the run
    bool bdi;
    double share;
    bool at_most;
};

void PrintTo(const ShareCase& c, std::ostream* out) {
    *out << c.name;
}

class FigureDriveShare : public testing::TestWithParam<ShareCase> {};

TEST_P(FigureDriveShare, ExactOrAtMost) {
    const ShareCase& c = GetParam();
    Timeline samples;
    for (int i = 0; i <= 100; ++i) {
        const double t = i * 0.1;
        watch::Sample sample;
        sample.seconds = t;
        sample.handed = static_cast<std::uint64_t>(std::min(t, 5.0) * 1e9);
        const double own = std::min(t * 0.5e9, 5e9);
        sample.drive = static_cast<std::uint64_t>(own + c.others * t / 10);
        if (c.bdi) {
            sample.bdi_written = static_cast<std::uint64_t>(own);
        }
        sample.writeback = 4096;
        samples.push_back(sample);
    }
    const watch::Figures figures = watch::figures_of(samples, 5'000'000'000);
    ASSERT_TRUE(figures.figure_drive_share);
    EXPECT_NEAR(*figures.figure_drive_share, c.share, 1e-3);
    EXPECT_EQ(figures.figure_drive_share_at_most, c.at_most);
    EXPECT_NEAR(figures.figure_to, 5, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, FigureDriveShare,
    testing::Values(ShareCase{"alone", 0, false, 0.5, false},
                    ShareCase{"others_within_the_margin", 64e6, false, (2.5e9 + 32e6) / 5e9, false},
                    ShareCase{"others_past_the_margin", 66e6, false, (2.5e9 + 33e6) / 5e9, true},
                    ShareCase{"others_capped", 10e9, false, 1, true},
                    ShareCase{"others_but_the_bdi_tells", 10e9, true, 0.5, false}));

// Where the drive began only 2 s after the program's first write, the kernel held the data that
// long; where the program began then too, it held nothing.
TEST(Figures, HeldBeforeTheFirstWrite) {
    for (const double program_from : {0.0, 2.0}) {
        Timeline samples;
        for (int i = 0; i <= 100; ++i) {
            const double t = i * 0.1;
            watch::Sample sample;
            sample.seconds = t;
            sample.handed = static_cast<std::uint64_t>(std::max(0.0, t - program_from) * 1e9);
            sample.drive = static_cast<std::uint64_t>(std::max(0.0, t - 2) * 1e9);
            sample.dirty = sample.handed - std::min(sample.handed, *sample.drive) + 4096;
            samples.push_back(sample);
        }
        const watch::Figures figures = watch::figures_of(samples, 1e12);
        ASSERT_TRUE(figures.drive_span);
        EXPECT_NEAR(figures.held_before_first_write, 2 - program_from, 0.11) << program_from;
        EXPECT_NEAR(figures.waiting_for_kernel, figures.stalls.waiting_seconds + figures.held_before_first_write, 1e-9);
        EXPECT_FALSE(figures.drive_idle_seen);
    }
}

// The figure's interval ends at the last write, or in the timed-sync build at the exit, its sync
// inside: there the program's waits after the last write are the sync's.
TEST(Figures, TheFiguresIntervalByBuild) {
    Timeline samples = drive_at([](double) { return fast; }, 7);
    watch::ProgramTime program;
    program.waiting_ns = 0;
    for (watch::Sample& sample : samples) {
        sample.handed = std::min<std::uint64_t>(sample.handed, 10'000'000'000);
        // Half on a CPU, the rest blocked: in the dirty-page throttle, then in the sync.
        program.on_cpu_ns = static_cast<std::uint64_t>(std::llround(sample.seconds * 0.5e9));
        program.samples += 10;
        program.running += 5;
        const std::string place = sample.seconds > 5 + 1e-9 ? "jbd2_log_wait_commit" : "balance_dirty_pages";
        if (program.waits.empty() || program.waits.back().first != place) {
            program.waits.emplace_back(place, 0);
        }
        program.waits.back().second += 5;
        sample.program = program;
    }
    const watch::Figures plain = watch::figures_of(samples, 10'000'000'000);
    const watch::Figures timed = watch::figures_of(samples, 10'000'000'000, std::nullopt, {}, {}, true);
    EXPECT_NEAR(plain.figure_to, 5, 1e-6);
    EXPECT_NEAR(timed.figure_to, 7, 1e-6);
    ASSERT_TRUE(plain.program_time && timed.program_time);
    EXPECT_NEAR(plain.program_time->seconds, 5, 1e-6);
    EXPECT_NEAR(plain.program_time->held_by_writeback, 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(plain.program_time->in_the_sync, 0);
    EXPECT_NEAR(timed.program_time->held_by_writeback, 0.5 * 5 / 7, 1e-3);
    EXPECT_NEAR(timed.program_time->in_the_sync, 0.5 * 2 / 7, 1e-3);
    EXPECT_EQ(timed.program_time->sync_at, "jbd2_log_wait_commit");
    // The report takes the build from the benchmark's name.
    watch::Ending ending;
    ending.planned = 10'000'000'000;
    ending.program = "simple_ssd_write_fp_timed_sync";
    EXPECT_NEAR(watch::report_of(ending, samples).figures.figure_to, 7, 1e-6);
    ending.program = "simple_ssd_write_fp";
    EXPECT_NEAR(watch::report_of(ending, samples).figures.figure_to, 5, 1e-6);
}

}  // namespace
