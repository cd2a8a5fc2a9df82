// The edges where the analysis, the summary, the JSON and the picture's title turn: each case a
// fault no other case would see.
#include "analysis.hpp"
#include "json.hpp"
#include "picture.hpp"
#include "report.hpp"
#include "summary.hpp"
#include "text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using watch::Timeline;

// A run whose drive writes 1 GB/s for `seconds`, sampled every 0.1 s; the benchmark hands its
// bytes over twice as fast, and the drive's rate falls to a third from `fall_at` on.
Timeline a_run(double seconds, double fall_at = 1e300) {
    Timeline samples;
    double written = 0;
    for (int i = 0; i * 0.1 <= seconds + 1e-9; ++i) {
        const double t = i * 0.1;
        if (i > 0) {
            written += (t - 0.05 >= fall_at ? 3e8 : 1e9) * 0.1;
        }
        watch::Sample sample;
        sample.seconds = t;
        sample.drive = static_cast<std::uint64_t>(written);
        sample.handed = static_cast<std::uint64_t>(2 * written);
        sample.writeback = 4096;
        samples.push_back(sample);
    }
    return samples;
}

bool says(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The drive's own backlog is its dirty pages and those under write-back, summed: write-back may
// be the larger.
TEST(Edges, TheDrivesOwnBacklogIsBothParts) {
    Timeline samples = a_run(2);
    for (watch::Sample& sample : samples) {
        sample.drive_backlog = watch::DriveBacklog{1000, 2000};
    }
    samples[5].drive_backlog = watch::DriveBacklog{3000, 500'000};
    EXPECT_EQ(watch::backlog_of(samples[5]), 503'000u);
    const watch::Figures figures = watch::figures_of(samples, 1);
    EXPECT_EQ(figures.largest_backlog, 503'000u);
    EXPECT_TRUE(figures.drives_own_backlog);
}

// The kernel's busy ticks may run a little ahead of the samples' clock: the share stops at 100%.
TEST(Edges, BusyNeverAboveTheWholeTime) {
    Timeline samples = a_run(10);
    for (watch::Sample& sample : samples) {
        const auto ms = static_cast<std::uint64_t>(std::llround(sample.seconds * 1000));
        sample.requests = watch::Requests{ms, 4 * ms, ms * 103 / 100, 4};
    }
    const auto requests = watch::requests_between(samples, 2, 8);
    ASSERT_TRUE(requests);
    EXPECT_DOUBLE_EQ(requests->busy, 1.0);
}

// The temperature at a fall is the highest within 5 s of it: a peak 4 s before counts, one 6 s
// before does not.
TEST(Edges, TheHeatWindowAroundAFall) {
    const Timeline plain = a_run(40, 20);
    const auto fall = watch::figures_of(plain, 1e12).slowdown;
    ASSERT_TRUE(fall);
    for (const double before : {4.0, 6.0}) {
        Timeline samples = plain;
        for (watch::Sample& sample : samples) {
            if (std::fmod(sample.seconds + 1e-6, 1.0) < 0.01) {
                sample.celsius = 45;
            }
        }
        const auto peak = static_cast<std::size_t>(std::llround((fall->at_seconds - before) * 10));
        samples[peak].celsius = 81;
        const watch::Figures figures = watch::figures_of(samples, 1e12, 80);
        ASSERT_TRUE(figures.heat && figures.heat->at_fall) << before;
        EXPECT_EQ(*figures.heat->at_fall, before < 5 ? 81 : 45) << before;
    }
}

// The sync's flushes are those after the last write: flushes during the writes are not its.
TEST(Edges, TheSyncsFlushesOnly) {
    Timeline samples;
    for (int i = 0; i <= 80; ++i) {
        const double t = i * 0.1;
        watch::Sample sample;
        sample.seconds = t;
        sample.handed = static_cast<std::uint64_t>(std::min(t, 5.0) * 1e9);
        sample.drive = static_cast<std::uint64_t>(std::min(t, 5.6) / 5.6 * 5e9);
        sample.writeback = 4096;
        const std::uint64_t during = t > 2 ? 2 : 0;
        const std::uint64_t after = t > 7.5 ? 3 : t > 6 ? 1 : 0;
        sample.flushes = watch::Flushes{during + after, 100 * during + 700 * after};
        samples.push_back(sample);
    }
    const watch::Figures figures = watch::figures_of(samples, 5'000'000'000);
    ASSERT_TRUE(figures.sync_flushes);
    EXPECT_EQ(figures.sync_flushes->count, 3u);
    EXPECT_EQ(figures.sync_flushes->ms, 2100u);
}

// What the drive wrote before the benchmark's first write is said from 10 MB on.
TEST(Edges, BeforeTheFirstWriteFromTenMegabytes) {
    for (const std::uint64_t before : {9'999'999ULL, 10'000'000ULL}) {
        watch::Figures figures = watch::figures_of(a_run(5), 1e12);
        figures.drive_before = before;
        watch::Ending account;
        account.planned = 1'000'000'000'000;
        EXPECT_EQ(says(watch::summary(watch::report_from(account, figures)), "before the benchmark's first write the drive wrote"),
                  before >= 10'000'000)
            << before;
    }
}

// Where the drive's count covered the file before the last write (a writer beside it that stayed
// under the margin), it had the data 0 s after the last write, never before, and never "0.0 s".
TEST(Edges, HadTheDataNeverNegative) {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.written = 40'000'000'000;
    figures.last_write = 52;
    figures.data_on_drive = 50.5;
    figures.drive_span = watch::Span{2, 59, 40'100'000'000};
    figures.drive_total = 40'100'000'000;
    watch::Ending account;
    account.planned = 40'000'000'000;
    account.figure = "5.6";
    EXPECT_TRUE(says(watch::summary(watch::report_from(account, figures)), "the drive had the data 0 s after the benchmark's last write"));
    const nlohmann::json json = nlohmann::json::parse(watch::account_json(watch::report_from(account, figures), {}));
    EXPECT_EQ(json.at("drive_had_data_seconds"), 0.0);
}

// A finished 40 GB run whose drive was judged: 40.1 GB from 2 s to 59 s, its last write at 52 s.
watch::Figures a_judged_run() {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.written = 40'000'000'000;
    figures.last_write = 52;
    figures.drive_span = watch::Span{2, 59, 40'100'000'000};
    figures.drive_total = 40'100'000'000;
    figures.judged = true;
    figures.averaged = true;
    return figures;
}

watch::Ending finished(const char* figure = "5.6") {
    watch::Ending account;
    account.planned = 40'000'000'000;
    account.figure = figure;
    return account;
}

bool said(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// After the drive had the data, the rest of the sync is said from 0.005 s (0.01 s, as the summary
// gives it), with each of its flushes, one or more.
TEST(Edges, TheRestOfTheSync) {
    watch::Figures figures = a_judged_run();
    figures.data_on_drive = 59.997;
    EXPECT_FALSE(said(watch::summary(watch::report_from(finished(), figures)), "the sync took")) << "0.003 s";
    figures.data_on_drive = 59.99;
    EXPECT_TRUE(said(watch::summary(watch::report_from(finished(), figures)), "; the sync took 0.01 s more")) << "0.01 s";
    figures.data_on_drive = 58;
    figures.sync_flushes = watch::Flushes{1, 200};
    EXPECT_TRUE(said(watch::summary(watch::report_from(finished(), figures)),
                     "; the sync took 2.0 s more (the file system's commit and 1 cache flush, 0.2 s of them the drive's)"));
}

// The drive began with the sync where it began within a tenth of a second before the last write.
TEST(Edges, BeganWithTheSyncFromATenthBefore) {
    for (const double began : {51.95, 51.85}) {
        watch::Figures figures = a_judged_run();
        figures.drive_began = began;
        EXPECT_EQ(said(watch::summary(watch::report_from(finished(), figures)), "with the benchmark's sync"), began > 51.9) << began;
    }
}

// The benchmark's figure is set against the drive's from one and a half times it (the drive's
// 5.63 Gbit/s here); busy all the time from 99%; idle with nothing to do said alone, with no time
// of its own.
TEST(Edges, WhereTheSummarySaysMore) {
    for (const auto& [figure, said_so] : {std::pair{"8", false}, std::pair{"8.5", true}}) {
        EXPECT_EQ(said(watch::summary(watch::report_from(finished(figure), a_judged_run())), "times the drive's"), said_so) << figure;
    }
    for (const double busy : {0.99, 0.985}) {
        watch::Figures figures = a_judged_run();
        figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, busy};
        EXPECT_EQ(said(watch::summary(watch::report_from(finished(), figures)), "(busy all the time is no sign of saturation"), busy >= 0.99)
            << busy;
    }
    watch::Figures idle = a_judged_run();
    idle.stalls.idle_seconds = 1;
    EXPECT_TRUE(said(watch::summary(watch::report_from(finished(), idle)),
                     "between its first and last writes the drive was idle for 1.0 s: it had nothing to do; left out of its average and seconds"));
}

// A run that wrote nothing to its file, while the drive wrote, gives no infinite ratio.
TEST(Edges, NothingWrittenToTheFile) {
    watch::Figures figures = a_judged_run();
    figures.written = 0;
    watch::Ending account = finished();
    account.exit_status = 130;
    for (const std::string& line : watch::summary(watch::report_from(account, figures))) {
        EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    }
}

// The one drive under a stacked device is the drive under it, not the busiest of them.
TEST(Edges, TheOneDriveUnderAStack) {
    watch::Figures figures = a_judged_run();
    figures.verdict = watch::Verdict{};
    figures.verdict->by = {watch::Limit::drive};
    figures.verdict->busy = 0.9;
    figures.verdict->busiest_drive = 0;
    watch::Ending account = finished();
    account.context = watch::Context{};
    account.context->stack = watch::Stack{"dm", std::string("vg0-data"), std::nullopt, {watch::StackedDrive{}}};
    account.context->stack->drives[0].device.name = "/dev/nvme0n1";
    account.context->stack->drives[0].counted = "nvme0n1";
    EXPECT_TRUE(said(watch::summary(watch::report_from(account, figures)), "busy 90% of the time it was not idle (nvme0n1, the drive under it)"));
}

// The picture of a saved timeline is titled by how its run ended: with the benchmark's line, or
// stopped before it.
TEST(Edges, TheTitleOfASavedRun) {
    watch::Figures figures;
    figures.written = 48'000'000;
    watch::Ending account;
    account.planned = 48'000'000;
    account.saved = true;
    EXPECT_EQ(watch::picture_title("the timeline t.csv", watch::report_from(account, figures)), "the timeline t.csv: 48.0 MB written");
    account.printed = false;
    figures.written = 20'000'000;
    EXPECT_EQ(watch::picture_title("the timeline t.csv", watch::report_from(account, figures)),
              "the timeline t.csv: 20.0 MB written, stopped before it finished");
}

// A sync is never 0 s where it happened: where the last write's sample is the last, or the
// samples after it share its clock reading, it fell within the interval before, whose length is
// its bound; a sync after one more sample 5 ms on is measured.
TEST(Edges, ASyncIsNeverNothing) {
    struct Case {
        const char* name;
        std::vector<double> after;  // seconds of the samples after the last write's, at 2 s
        double seconds;
        bool within;
    };
    for (const Case& c : {Case{"last_sample", {}, 0.1, true}, Case{"same_clock", {2.0, 2.0}, 0.1, true},
                          Case{"tail_5_ms_on", {2.005}, 0.005, false}}) {
        Timeline samples = a_run(2);
        const std::uint64_t planned = samples.back().handed;
        for (const double at : c.after) {
            watch::Sample tail = samples.back();
            tail.seconds = at;
            samples.push_back(tail);
        }
        watch::Ending ending;
        ending.planned = planned;
        const watch::Report report = watch::report_of(ending, samples);
        ASSERT_TRUE(report.sync) << c.name;
        EXPECT_NEAR(report.sync->seconds, c.seconds, 1e-6) << c.name;
        EXPECT_GT(report.sync->seconds, 0) << c.name;
        EXPECT_EQ(report.sync->within, c.within) << c.name;
    }
}

}  // namespace
