#include "analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using watch::Timeline;

// A run whose drive writes at `rate(t)` bytes per second, sampled every 0.1 s for `seconds`.
// The benchmark hands its bytes over twice as fast, then waits for the drive.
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

TEST(Figures, SecondsBacklogAndTheEndOfTheWrites) {
    const Timeline samples = drive_at([](double t) { return t < 10 ? fast : slow; }, 20);
    const watch::Figures figures = watch::figures_of(samples, samples[50].handed);
    EXPECT_NEAR(*figures.slowest_second, slow, 1e6);
    EXPECT_NEAR(*figures.fastest_second, fast, 1e6);
    EXPECT_DOUBLE_EQ(*figures.last_write, 5.0);
    EXPECT_EQ(figures.largest_backlog, 20000u);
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
    const auto seconds = watch::windows(samples, watch::handed_bytes, 0, 3.05, 1.0);
    ASSERT_EQ(seconds.size(), 4u);
    for (const watch::Window& window : seconds) {
        EXPECT_NEAR(window.rate, 1000, 1e-6);
    }
    EXPECT_NEAR(seconds.back().end, 3.05, 1e-12);
    EXPECT_NEAR(seconds[1].bytes, 2000, 1e-6);
}

TEST(Smoothed, AveragesJitterAway) {
    Timeline samples;
    std::uint64_t count = 0;
    for (int i = 0; i <= 100; ++i) {
        watch::Sample sample;
        sample.seconds = i * 0.1;
        count += i % 2 == 0 ? 150 : 50;  // 100 per sample on average
        sample.handed = count;
        samples.push_back(sample);
    }
    // Within half a window of either end the window is cut short, and averages less.
    for (const watch::Point& point : watch::smoothed(samples, watch::handed_bytes, 1.0)) {
        if (point.seconds >= 0.5 && point.seconds <= 9.5) {
            EXPECT_NEAR(point.rate, 1000, 60) << "at " << point.seconds;
        }
    }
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
TEST(Smoothed, SteadyAtBothEnds) {
    const Timeline samples = drive_at([](double) { return fast; }, 5);
    const std::vector<watch::Point> points = watch::smoothed(samples, watch::drive_bytes, 1.0);
    ASSERT_FALSE(points.empty());
    EXPECT_NEAR(points.front().rate, fast, 1e-6 * fast);
    EXPECT_NEAR(points.back().rate, fast, 1e-6 * fast);
}

}  // namespace
