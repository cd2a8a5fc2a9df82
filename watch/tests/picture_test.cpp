#include "picture.hpp"
#include "program_time.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// 1 s idle, 5 s at 1 GB/s, 1 s idle, sampled every 0.01 s.
watch::Timeline drive_at_steady() {
    watch::Timeline samples;
    for (int i = 0; i <= 700; ++i) {
        const double t = i * 0.01;
        const double written = std::clamp(t - 1, 0.0, 5.0) * 1e9;
        samples.push_back({t, static_cast<std::uint64_t>(written), static_cast<std::uint64_t>(written), 0, 0});
    }
    return samples;
}

// The drive's curve is its rate over slices of what it wrote, as steps, a second of writing each
// at least: every slice has a rate, and the first is not slowed by the second the drive waited.
TEST(Picture, CurveIsSlicesOfTheData) {
    watch::Timeline samples = drive_at_steady();
    const std::string script = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    const std::size_t begin = script.find("$slices << EOD\n");
    const std::size_t end = script.find("EOD\n", begin + 15);
    ASSERT_NE(begin, std::string::npos);
    std::istringstream curve(script.substr(begin + 15, end - begin - 15));
    double gigabytes = 0;
    double rate = 0;
    int points = 0;
    while (curve >> gigabytes >> rate) {
        EXPECT_NEAR(rate, 8, 0.05) << "at " << gigabytes << " GB";
        ++points;
    }
    EXPECT_EQ(points, 6);  // five slices, and the end of the last
    EXPECT_NE(script.find("with steps"), std::string::npos);
}

// A drive whose samples alternate between bursts and pauses, every 0.1 s, is drawn as slices of a
// second or more, each at the run's level; where its rate changes, the step shows it. The slices
// The stalls the summary counts and the drive's idle time, with nothing to do and with data
// waiting apart, are bands on the time panel, each in the legend, and gone from the panels below it.
TEST(Picture, StallsAndIdleTimeAsBands) {
    watch::Timeline samples = drive_at_steady();
    watch::Figures figures = watch::figures_of(samples, 1);
    figures.stalls.each = {{2.5, 1.5, 1.5e9}};
    figures.stalls.count = 1;
    figures.stalls.idle = {{4.5, 5.25}, {5.25, 5.5, true}};
    const std::string script = watch::gnuplot_script(samples, figures, "t");
    for (const char* expected : {"set object 1 rectangle from 2.5, graph 0 to 4, graph 1 behind fillcolor rgb '#d62728'",
                                 "set object 2 rectangle from 4.5, graph 0 to 5.25, graph 1 behind fillcolor rgb '#bbbbbb'",
                                 "set object 3 rectangle from 5.25, graph 0 to 5.5, graph 1 behind fillcolor rgb '#e377c2'",
                                 "title 'stalls'", "title 'the drive idle'", "title 'the drive idle, data waiting'"}) {
        EXPECT_NE(script.find(expected), std::string::npos) << expected << " in\n" << script;
    }
    // Without stalls or idle time, only the sync's band: from the last write to the end.
    const watch::Figures plain = watch::figures_of(samples, 1);
    const std::string without = watch::gnuplot_script(samples, plain, "t");
    ASSERT_TRUE(plain.last_write);
    std::ostringstream sync_band;
    sync_band << "set object 1 rectangle from " << *plain.last_write << ", graph 0 to " << plain.wall_seconds
              << ", graph 1 behind fillcolor rgb '#9467bd'";
    EXPECT_NE(without.find(sync_band.str()), std::string::npos) << without;
    EXPECT_NE(without.find("title 'the sync'"), std::string::npos);
    EXPECT_EQ(without.find("set object 2"), std::string::npos);
}

// cover the data from the benchmark's first write, whatever the drive wrote before.
TEST(Slices, DrawnASecondOrMoreEach) {
    watch::Timeline samples;
    double drive = 3e8;  // written before the first write
    samples.push_back({0, 0, 0, 0, 0});
    samples.push_back({0.05, 0, static_cast<std::uint64_t>(drive), 0, 0});
    for (int i = 1; i <= 100; ++i) {
        const double t = i * 0.1;
        drive += i % 2 == 0 ? 0 : (t <= 5 ? 2e8 : 5e7);  // 1 GB/s for 5 s, then 250 MB/s
        samples.push_back({t, static_cast<std::uint64_t>(drive - 3e8), static_cast<std::uint64_t>(drive), 0, 0});
    }
    const auto drawn = watch::drawn_slices(samples, watch::drive_bytes, watch::first_write_index(samples));
    ASSERT_GE(drawn.size(), 5u);
    // A drive that wrote for less than a second: one slice, all of it.
    const watch::Timeline short_run{{0, 0, 0, 0, 0}, {0.5, 100'000'000, 100'000'000, 0, 0}};
    const auto one = watch::drawn_slices(short_run, watch::drive_bytes, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].to_bytes, 1e8);
    EXPECT_DOUBLE_EQ(one[0].rate, 2e8);
    EXPECT_DOUBLE_EQ(drawn.front().from_bytes, 0);
    EXPECT_NEAR(drawn.back().to_bytes, drive - 3e8, 1);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const double seconds = (drawn[i].to_bytes - drawn[i].from_bytes) / drawn[i].rate;
        EXPECT_GE(seconds, 1 - 1e-9) << "slice " << i;
        if (i > 0) {
            EXPECT_DOUBLE_EQ(drawn[i].from_bytes, drawn[i - 1].to_bytes);
        }
        const double level = drawn[i].to_bytes <= 5e9 ? 1e9 : drawn[i].from_bytes >= 5e9 ? 2.5e8 : 0;
        if (level > 0) {
            EXPECT_NEAR(drawn[i].rate, level, level * 0.15) << "slice " << i << " at " << drawn[i].from_bytes;
        }
    }
}

// A slice is never narrower than the samples can tell apart: a claim of 10^12 bytes in two samples
// gives one slice, not a grid sized from the bytes.
TEST(Slices, SizedFromTheSamples) {
    watch::Timeline samples(2);
    samples[1] = {1, 1'000'000'000'000, 1'000'000'000'000, 0, 0, 0};
    EXPECT_EQ(watch::slices(samples, watch::drive_bytes, 1).size(), 2u);
    const auto steady = watch::slices(drive_at_steady(), watch::drive_bytes, 5e7);
    ASSERT_EQ(steady.size(), 100u);
    EXPECT_NEAR(steady.front().rate, 1e9, 1e6);
    EXPECT_DOUBLE_EQ(steady.back().to_bytes, 5e9);
}

TEST(Picture, BesideTheTimeline) {
    EXPECT_EQ(watch::picture_path("messages.timeline.csv"), "messages.timeline.svg");
    EXPECT_EQ(watch::picture_path("/tmp/run"), "/tmp/run.svg");
    EXPECT_EQ(watch::picture_path(".csv"), ".csv.svg");
}

// No path is in the script: the picture goes to gnuplot's standard output.
TEST(Picture, ScriptNamesNoFile) {
    watch::Timeline samples(2);
    samples[1] = {1, 100, 100, 0, 0};
    const std::string script = watch::gnuplot_script(samples, watch::figures_of(samples, 100), "it's a title");
    EXPECT_EQ(script.find("set output"), std::string::npos) << script;
    EXPECT_NE(script.find("'it''s a title'"), std::string::npos) << script;
}

// Text from outside cannot leave its string: gnuplot expands nothing inside single quotes, and
// nothing here can end one or start a new line. Cut to 100 characters, not bytes, and never in
// the middle of one.
TEST(Picture, OutsideTextStaysAString) {
    EXPECT_EQ(watch::gnuplot_string("x\n!id > pwned\n.csv"), R"('x\012!id > pwned\012.csv')");
    EXPECT_EQ(watch::gnuplot_string("`id` @macro \"$(id)\" 'q' \\"), R"x('`id` @macro "$(id)" ''q'' \134')x");
    EXPECT_EQ(watch::gnuplot_string("tab\there\x7f\x1b[31m"), R"('tab\011here\177\033[31m')");
    // A quote is doubled, which gnuplot reads as one within the string: none can end it.
    EXPECT_EQ(watch::gnuplot_string("a'; system 'id"), "'a''; system ''id'");
    EXPECT_EQ(watch::gnuplot_string("''"), "''''''");
    EXPECT_EQ(watch::gnuplot_string("caf\xc3\xa9 \xff\xc3"), "'caf\xc3\xa9 \\377\\303'");
    // "]]>" may not stand in an SVG's text, and gnuplot leaves > as it is.
    EXPECT_EQ(watch::gnuplot_string("a]]>b]]]>c]]>"), "'a]] >b]]] >c]] >'");
    const std::string long_text = std::string(99, 'a') + "\xc3\xa9" + "tail";
    EXPECT_EQ(watch::gnuplot_string(long_text), "'" + std::string(99, 'a') + "\xc3\xa9'");
}

// A long timeline is drawn from a few thousand rows, and a peak of a single sample still shows.
TEST(Picture, LongCurvesThinnedKeepingPeaks) {
    watch::Timeline samples;
    for (int i = 0; i <= 200'000; ++i) {
        const auto written = static_cast<std::uint64_t>(i) * 1'000'000;
        samples.push_back({i * 0.01, written, written, i == 123'457 ? 5'000'000'000U : 0U, 0});
    }
    const std::string script = watch::gnuplot_script(samples, watch::figures_of(samples, samples.back().handed), "t");
    const std::size_t begin = script.find("$time << EOD\n");
    const std::size_t end = script.find("EOD\n", begin + 13);
    ASSERT_NE(begin, std::string::npos);
    std::istringstream rows(script.substr(begin + 13, end - begin - 13));
    std::size_t count = 0;
    double largest_backlog = 0;
    for (std::string line; std::getline(rows, line); ++count) {
        std::istringstream fields(line);
        double seconds = 0, program = 0, drive = 0, backlog = 0;
        fields >> seconds >> program >> drive >> backlog;
        largest_backlog = std::max(largest_backlog, backlog);
    }
    EXPECT_LE(count, 3000U);
    EXPECT_GT(count, 1000U);
    EXPECT_DOUBLE_EQ(largest_backlog, 5);
}

// Where the drive's stat file tells of its requests, a panel of their time and depth joins the
// picture; without, there is none.
TEST(Picture, RequestsPanelWhereTheyAreKnown) {
    watch::Timeline samples = drive_at_steady();
    const std::string without = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    EXPECT_EQ(without.find("$requests"), std::string::npos);
    EXPECT_NE(without.find("set terminal svg size 1000,926 "), std::string::npos);
    for (watch::Sample& sample : samples) {
        const auto ms = static_cast<std::uint64_t>(sample.seconds * 1000);
        sample.requests = watch::Requests{ms, 4 * ms, ms, 4};
    }
    const std::string with = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    EXPECT_NE(with.find("$requests << EOD\n"), std::string::npos);
    EXPECT_NE(with.find("set title \"The drive's write requests, over the second before\""), std::string::npos);
    EXPECT_NE(with.find("set terminal svg size 1000,1345 "), std::string::npos);
    EXPECT_NE(with.find("\n3 4 4\n"), std::string::npos) << "3 s in: 4 ms a request, 4 in flight";
    // Five requests a second (the file system's own) tell nothing of their time: no panel.
    for (watch::Sample& sample : samples) {
        const auto ms = static_cast<std::uint64_t>(sample.seconds * 1000);
        sample.requests = watch::Requests{ms * 5 / 1000, 4 * ms, ms, 4};
    }
    EXPECT_EQ(watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t").find("$requests"), std::string::npos);
}

// The rows of an inline data block of the script, each a row of numbers (NaN where none).
std::vector<std::vector<double>> block(const std::string& script, const std::string& name) {
    const std::string start = name + " << EOD\n";
    const std::size_t begin = script.find(start);
    EXPECT_NE(begin, std::string::npos) << name;
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t end = script.find("EOD\n", begin + start.size());
    std::istringstream lines(script.substr(begin + start.size(), end - begin - start.size()));
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<double> row;
        for (std::string field; fields >> field;) {
            row.push_back(field == "NaN" ? std::nan("") : std::stod(field));
        }
        rows.push_back(row);
    }
    return rows;
}

// A drive and a program that grow by `drive_rate` and `program_rate` bytes a second up to
// `total`, sampled every 0.1 s for `seconds`, the drive starting at `drive_from`; where `busy` is
// given, the drive's stat file says it was busy that share of the time, and `dirty` bytes wait.
watch::Timeline fed(double program_rate, double drive_rate, double total, double seconds, double drive_from = 0,
                    std::optional<double> busy = std::nullopt, std::uint64_t dirty = 0) {
    watch::Timeline samples;
    for (int i = 0; i <= static_cast<int>(seconds * 10); ++i) {
        const double t = i * 0.1;
        const auto program = static_cast<std::uint64_t>(std::min(total, program_rate * t));
        const auto drive = static_cast<std::uint64_t>(std::min(total, drive_rate * std::max(0.0, t - drive_from)));
        samples.push_back({t, program, drive, dirty, 0});
        if (busy) {
            const auto ms = static_cast<std::uint64_t>(t * 1000);
            samples.back().requests = watch::Requests{drive / 1'000'000, ms, static_cast<std::uint64_t>(*busy * t * 1000), 1};
        }
    }
    return samples;
}

// What set the drive's rate is shaded slice by slice, from its own busy time: the program where the
// drive kept up with it and was busy under half the time; the kernel's write-back where the drive,
// not kept busy, fell behind; the drive where it was busy, or the kernel held the program back at
// its freerun point; nothing, with a legend entry that says so, where it was busy from half to
// 80% of the time, or where the busy time is not known.
struct SetBy {
    const char* name;
    double program_rate;
    std::optional<double> busy;
    std::uint64_t dirty;
    std::size_t program_slices;  // at least, and then every one of the writes'
    std::size_t kernel_slices;
    std::size_t drive_slices;    // at least
    bool clear;                  // some slice with nothing named
};

class WhatSetTheRate : public testing::TestWithParam<SetBy> {};

TEST_P(WhatSetTheRate, ShadedByTheDrivesBusyTime) {
    const SetBy& c = GetParam();
    const watch::WritebackThreshold threshold{1'000'000'000, false, 2'000'000'000};
    const watch::Timeline samples = fed(c.program_rate, 1e9, 5e9, 7, 0, c.busy, c.dirty);
    const std::string script =
        watch::gnuplot_script(samples, watch::figures_of(samples, 5'000'000'000), "t", {}, std::nullopt, threshold);
    const auto program = block(script, "$program_set");
    const auto kernel = block(script, "$kernel_set");
    const auto drive = block(script, "$drive_set");
    EXPECT_GE(program.size() - 1, c.program_slices);
    EXPECT_EQ(kernel.size() - 1, c.kernel_slices);
    EXPECT_GE(drive.size() - 1, c.drive_slices);
    EXPECT_EQ(drive.size() > 1, c.drive_slices > 0);
    EXPECT_EQ(script.find("title 'the drive set it'") != std::string::npos, c.drive_slices > 0);
    EXPECT_EQ(script.find("title 'clear: no limit named'") != std::string::npos, c.clear);
    for (std::size_t i = 0; i + 1 < drive.size(); ++i) {
        EXPECT_NEAR(drive[i][1], 8 * 1.08, 0.1) << "the shade is a band the panel's height";
    }
    EXPECT_EQ(script.find("title 'the program set the rate'") != std::string::npos, c.program_slices > 0);
    EXPECT_EQ(script.find("title \"the kernel's write-back set it\"") != std::string::npos, c.kernel_slices > 0);
    for (std::size_t i = 0; i + 1 < program.size(); ++i) {
        EXPECT_NEAR(program[i][1], 8 * 1.08, 0.1) << "the shade is a band the panel's height";
    }
    if (c.program_slices == 0) {
        EXPECT_EQ(program.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Picture, WhatSetTheRate,
    testing::Values(SetBy{"kept_up_not_busy", 1e9, 0.3, 0, 4, 0, 0, false},
                    SetBy{"kept_up_busy", 1e9, 0.9, 0, 0, 0, 4, false},
                    SetBy{"kept_up_half_busy", 1e9, 0.65, 0, 0, 0, 0, true},
                    SetBy{"held_back_at_freerun", 1e9, 0.3, 1'600'000'000, 0, 0, 4, false},
                    SetBy{"busy_not_known", 1e9, std::nullopt, 0, 0, 0, 0, true},
                    // Once the program had written all, the drive's rate is its own.
                    SetBy{"fell_behind_not_busy", 2e9, 0.3, 0, 0, 2, 1, true}),
    [](const testing::TestParamInfo<SetBy>& info) { return std::string(info.param.name); });

// On recorded runs the shading follows the drive's busy time as the verdict does: of the data the
// drive wrote while the program wrote, the program set the rate for most where it limited the run,
// and for none where the drive did.
struct RecordedShade {
    const char* file;
    double planned;
    double program_least;  // of the writes' data, the share the program set
    double program_most;
};

class RecordedShades : public testing::TestWithParam<RecordedShade> {};

TEST_P(RecordedShades, FollowTheVerdict) {
    const RecordedShade& c = GetParam();
    const watch::Saved saved = watch::read_saved(std::string(RECORDED_RUNS) + "/" + c.file);
    ASSERT_EQ(saved.error, "");
    const watch::Timeline& samples = saved.parsed.samples;
    // This machine's kernel: its background threshold and its dirty threshold.
    const watch::WritebackThreshold threshold{2'470'000'000, false, 4'930'000'000};
    const watch::Figures figures = watch::figures_of(samples, static_cast<std::uint64_t>(c.planned), std::nullopt,
                                                     watch::kernel_points(threshold));
    const std::string script = watch::gnuplot_script(samples, figures, "t", {}, std::nullopt, threshold);
    double program = 0;
    for (const auto& row : block(script, "$program_set")) {
        program += std::isnan(row[2]) ? 0 : row[2] * 1e9;
    }
    const double first = static_cast<double>(watch::drive_bytes(samples[watch::first_write_index(samples)]));
    const double writes = watch::count_at(samples, watch::drive_bytes, *figures.last_write) - first;
    EXPECT_GE(program / writes, c.program_least);
    EXPECT_LE(program / writes, c.program_most);
}

INSTANTIATE_TEST_SUITE_P(Picture, RecordedShades,
                         testing::Values(RecordedShade{"vda_kernel_waits.csv", 8e9, 0.6, 1},
                                         RecordedShade{"vda_buffered_writer_beside.csv", 12e9, 0.5, 1},
                                         // The program's, but the drive was busy 90% for 3 s while
                                         // a direct writer wrote beside, the drive's there, and then
                                         // wrote four times what the program did: neither's.
                                         RecordedShade{"vda_direct_writer_beside.csv", 12e9, 0.05, 0.15},
                                         RecordedShade{"loop_held_back.csv", 5e9, 0, 0},
                                         RecordedShade{"vda_busy_with_bdi.csv", 12e9, 0, 0}));

// Where the writes ended is marked at the drive's count then, and each curve of the middle panel
// ends at its count's last growth.
TEST(Picture, WhereTheWritesEnded) {
    const watch::Timeline outran = fed(2e9, 1e9, 5e9, 7);
    const std::string script = watch::gnuplot_script(outran, watch::figures_of(outran, 5'000'000'000), "t");
    // The writes ended at 2.5 s, when the drive had 2.5 GB.
    EXPECT_NE(script.find("from 2.5, graph 0 to 2.5, graph 1 nohead dashtype 3"), std::string::npos) << script;
    EXPECT_NE(script.find("'writes end' at 2.5, graph 1"), std::string::npos);
    for (const auto& row : block(script, "$time")) {
        EXPECT_EQ(std::isnan(row[1]), row[0] > 2.5 + 1e-9) << "the program's curve at " << row[0];
        EXPECT_EQ(std::isnan(row[2]), row[0] > 5 + 1e-9) << "the drive's curve at " << row[0];
    }
    // A drive that kept up had it all as the writes ended: no mark at the top panel's edge, only
    // at the time they ended.
    const watch::Timeline kept_up = fed(2e9, 2e9, 5e9, 4);
    const std::string level = watch::gnuplot_script(kept_up, watch::figures_of(kept_up, 5'000'000'000), "t");
    EXPECT_EQ(level.find("'writes end' at 5,"), std::string::npos) << level;
    EXPECT_NE(level.find("'writes end' at 2.5,"), std::string::npos) << level;
}

// Where the drive fell, its level before and after are drawn over their extents and labelled.
TEST(Picture, LevelsBeforeAndAfterTheFall) {
    watch::Timeline samples;
    for (int i = 0; i <= 300; ++i) {
        const double t = i * 0.1;
        const double drive = t <= 10 ? t * 1e9 : 10e9 + (t - 10) * 0.25e9;
        samples.push_back({t, static_cast<std::uint64_t>(drive), static_cast<std::uint64_t>(drive), 0, 0});
    }
    const watch::Figures figures = watch::figures_of(samples, samples.back().handed);
    ASSERT_TRUE(figures.slowdown);
    const std::string script = watch::gnuplot_script(samples, figures, "t");
    EXPECT_NE(script.find("from 0,8 to 10,8 nohead linewidth 3"), std::string::npos) << script;
    // It stayed down to the end of the drive's span, which leaves out the last half percent.
    EXPECT_NE(script.find("from 10,2 to 14.925,2 nohead linewidth 3"), std::string::npos) << script;
    EXPECT_NE(script.find("'8 Gbit/s before' at "), std::string::npos);
    EXPECT_NE(script.find("'2 Gbit/s after' at "), std::string::npos);
    EXPECT_NE(script.find("'fell at 10.0 GB' at 10, graph 1"), std::string::npos);
}

// The top panel's rate axis holds the slices that hold 99% of the data, and names a faster one
// above the plot with its rate; the middle panel's is the drive's, the program's start at memory's
// speed cut off there with its peak in the legend. No label is boxed over a curve.
TEST(Picture, AxesFollowTheDrive) {
    watch::Timeline samples;
    for (int i = 0; i <= 3980; ++i) {
        const double t = i * 0.1;
        const double drive = t <= 396 ? t * 1e8 : 39.6e9 + std::min(t - 396, 1.0) * 4e8;
        samples.push_back({t, static_cast<std::uint64_t>(drive), static_cast<std::uint64_t>(drive), 0, 0});
    }
    const std::string outlier = watch::gnuplot_script(samples, watch::figures_of(samples, samples.back().handed), "t");
    EXPECT_NE(outlier.find("set yrange [0:0.92]"), std::string::npos) << outlier.substr(outlier.find("set grid"), 600);
    EXPECT_NE(outlier.find("'\u2191 3.2 Gbit/s' at 39.8, graph 1"), std::string::npos);

    const watch::Timeline memory_first = fed(10e9, 1e8, 2e9, 25);
    const std::string cut = watch::gnuplot_script(memory_first, watch::figures_of(memory_first, 2'000'000'000), "t");
    const std::size_t time_panel = cut.find("set title 'Over time");
    ASSERT_NE(time_panel, std::string::npos);
    EXPECT_NE(cut.find("set yrange [0:0.92]", time_panel), std::string::npos) << cut.substr(time_panel, 800);
    EXPECT_NE(cut.find("title 'the program, up to 80 Gbit/s \u2191'", time_panel), std::string::npos) << cut.substr(time_panel, 800);
    const watch::Timeline half_again = fed(1.5e8, 1e8, 2e9, 25);
    const std::string also_cut = watch::gnuplot_script(half_again, watch::figures_of(half_again, 2'000'000'000), "t");
    EXPECT_NE(also_cut.find("title 'the program, up to 1.2 Gbit/s \u2191'"), std::string::npos) << also_cut;
    for (const std::string& drawn : {outlier, cut}) {
        EXPECT_EQ(drawn.find("boxed"), std::string::npos);
    }
}

// Two marks' labels keep 8 px apart: "on the drive", 90 px after "writes end", would touch it
// centred (the two half widths are 86 px), and starts at its mark instead.
TEST(Picture, CloseMarksKeepApart) {
    watch::Timeline samples;
    for (int i = 0; i <= 100; ++i) {
        samples.push_back({i * 0.1, static_cast<std::uint64_t>(std::min(i, 40)) * 1'000'000, std::nullopt, 0, 0});
    }
    watch::Figures figures;
    figures.written = 40'000'000;
    figures.last_write = 4;
    figures.wall_seconds = 4 + 90.2 / 82;
    const std::string script = watch::gnuplot_script(samples, figures, "t");
    EXPECT_NE(script.find("'writes end' at 4, graph 1 center offset 0,0.7 "), std::string::npos) << script;
    EXPECT_NE(script.find("'on the drive' at 5.1, graph 1 left offset 0.4,0.7 "), std::string::npos) << script;
}

// The linked axis's step: 1, 2 or 5 of a decade, the least that spans it.
TEST(Picture, NiceSteps) {
    const std::pair<double, double> steps[] = {{1, 1}, {2, 2}, {3, 5}, {5, 5}, {7, 10}, {20, 20}, {0, 1}};
    for (const auto& [span, step] : steps) {
        EXPECT_DOUBLE_EQ(watch::nice_step(span), step) << span;
    }
}

// gnuplot from PATH's absolute directories only: an empty or relative one names the working
// directory, where anyone may have put one.
TEST(Draw, GnuplotFromAbsoluteDirectoriesOnly) {
    char directory[] = "/tmp/picture_test.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string bin = std::string(directory) + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::ofstream(bin + "/gnuplot") << "#!/bin/sh\n";
    chmod((bin + "/gnuplot").c_str(), 0700);
    char* const before = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(directory), 0);
    EXPECT_FALSE(watch::find_gnuplot("bin:./bin::"));
    EXPECT_EQ(watch::find_gnuplot(("bin:" + bin).c_str()), bin + "/gnuplot");
    EXPECT_EQ(chdir(before), 0);
    free(before);
    unlink((bin + "/gnuplot").c_str());
    rmdir(bin.c_str());
    rmdir(directory);
}

// A gnuplot that hangs is stopped at the time limit, and what it started with it; one that writes
// no SVG has drawn nothing; only an SVG is a picture; its reason is its last line that is one.
TEST(Draw, ATimeLimitAndAnSvgOrNothing) {
    char directory[] = "/tmp/picture_test.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const auto fake_gnuplot = [&](const std::string& name, const std::string& body) {
        const std::string path = std::string(directory) + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0700);
        return path;
    };
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {fake_gnuplot("hangs", "exec sleep 30"), "gnuplot took longer than 1 s and was stopped"},
        {fake_gnuplot("hangs_with_a_child", "sleep 30 & echo $! >" + std::string(directory) + "/child; wait"),
         "gnuplot took longer than 1 s and was stopped"},
        {fake_gnuplot("fails", "echo '         line 0: unknown terminal' >&2\n"
                               "echo '         line 0: warning: iconv failed to convert degree sign' >&2; exit 1"),
         "gnuplot could not draw the picture; it said: line 0: unknown terminal"},
        {fake_gnuplot("silent", "cat >/dev/null"), "gnuplot wrote no picture"},
        {fake_gnuplot("fails_with_blanks", "cat >/dev/null; echo 'first' >&2; echo 'line 3: no such thing  ' >&2; exit 1"),
         "gnuplot could not draw the picture; it said: line 3: no such thing"},
        {fake_gnuplot("draws", "cat >/dev/null; echo '<svg xmlns=\"http://www.w3.org/2000/svg\">'; echo '</svg>'"),
         std::nullopt},
        // As gnuplot does where its writes fail: it exits 0 all the same.
        {fake_gnuplot("cut", "cat >/dev/null; echo '<svg xmlns=\"http://www.w3.org/2000/svg\"><g>'"),
         "gnuplot's picture was cut short (it does not end in </svg>)"},
    };
    for (const auto& [gnuplot, expected] : cases) {
        const std::string svg_path = std::string(directory) + "/out.svg";
        const int svg = open(svg_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(svg, 0);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(watch::draw(gnuplot, "plot x\n", svg, 1), expected) << gnuplot;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << gnuplot;
        // Its child has ended (or is a zombie that an init which does not reap keeps).
        if (std::ifstream child_pid(std::string(directory) + "/child"); child_pid) {
            std::string pid;
            child_pid >> pid;
            const auto running = [&] {
                std::ifstream stat("/proc/" + pid + "/stat");
                std::string line;
                std::getline(stat, line);
                return stat && line.find(") Z ") == std::string::npos;
            };
            for (int tries = 0; tries < 100 && running(); ++tries) {
                usleep(20000);
            }
            EXPECT_FALSE(running()) << "gnuplot's child " << pid << " runs on";
            if (running()) {
                kill(std::stoi(pid), SIGKILL);
            }
            unlink((std::string(directory) + "/child").c_str());
        }
        close(svg);
        unlink(svg_path.c_str());
        unlink(gnuplot.c_str());
    }
    rmdir(directory);
}

}  // namespace

namespace {

// The benchmark's counts of its own time at `seconds`: `on_cpu` and `waiting` seconds so far, and
// its sampled states, `running` of `samples`, the rest blocked at the places `waits` names.
watch::Sample counted(double seconds, double on_cpu, std::optional<double> waiting, std::uint64_t samples,
                      std::uint64_t running, std::vector<std::pair<std::string, std::uint64_t>> waits) {
    watch::Sample sample{seconds, 0, 0, 0, 0};
    watch::ProgramTime program;
    program.on_cpu_ns = static_cast<std::uint64_t>(on_cpu * 1e9);
    if (waiting) {
        program.waiting_ns = static_cast<std::uint64_t>(*waiting * 1e9);
    }
    program.samples = samples;
    program.running = running;
    program.waits = std::move(waits);
    sample.program = program;
    return sample;
}

struct BandCase {
    const char* name;
    watch::Sample before;
    watch::Sample after;
    double sync_from;
    watch::ProgramBand expected;  // its shares
};

class ProgramBands : public testing::TestWithParam<BandCase> {};

// Each interval's shares come from the growth of the counts over it, add up to 1, and give the
// waits after the last write to the sync.
TEST_P(ProgramBands, SharesOfEachInterval) {
    const BandCase& c = GetParam();
    const auto bands = watch::program_bands({c.before, c.after}, c.sync_from);
    ASSERT_EQ(bands.size(), 1u);
    const watch::ProgramBand& band = bands[0];
    EXPECT_DOUBLE_EQ(band.from, c.before.seconds);
    EXPECT_DOUBLE_EQ(band.to, c.after.seconds);
    EXPECT_NEAR(band.on_cpu, c.expected.on_cpu, 1e-9);
    EXPECT_NEAR(band.waiting_for_cpu, c.expected.waiting_for_cpu, 1e-9);
    EXPECT_NEAR(band.held_by_writeback, c.expected.held_by_writeback, 1e-9);
    EXPECT_NEAR(band.in_the_sync, c.expected.in_the_sync, 1e-9);
    EXPECT_NEAR(band.other_waits, c.expected.other_waits, 1e-9);
    EXPECT_NEAR(band.on_cpu + band.waiting_for_cpu + band.held_by_writeback + band.in_the_sync + band.other_waits, 1, 1e-9);
}

constexpr double no_sync = 1e300;
using Waits = std::vector<std::pair<std::string, std::uint64_t>>;

INSTANTIATE_TEST_SUITE_P(
    Picture, ProgramBands,
    testing::Values(
        BandCase{"all_on_a_cpu", counted(1, 0.5, 0, 100, 100, {}), counted(2, 1.5, 0, 200, 200, {}), no_sync,
                 {0, 0, 1, 0, 0, 0, 0}},
        // Off a CPU a quarter of the time, three of its four waits sampled in the dirty-page throttle;
        // a place met before the interval counts only by its growth in it.
        BandCase{"held_by_writeback", counted(1, 0.5, 0.1, 100, 90, {{"pipe_write", 7}}),
                 counted(2, 1.0, 0.35, 200, 180, {{"pipe_write", 8}, {"balance_dirty_pages", 3}}), no_sync,
                 {0, 0, 0.5, 0.25, 0.1875, 0, 0.0625}},
        BandCase{"after_the_last_write", counted(10, 1, 0, 100, 100, {}),
                 counted(11, 1.2, 0, 200, 120, {{"balance_dirty_pages", 40}, {"folio_wait_bit_common", 40}}), 10,
                 {0, 0, 0.2, 0, 0, 0.8, 0}},
        BandCase{"the_last_write_within", counted(10, 1, 0, 100, 100, {}),
                 counted(11, 1.2, 0, 200, 120, {{"balance_dirty_pages", 80}}), 10.5, {0, 0, 0.2, 0, 0.4, 0.4, 0}},
        BandCase{"off_a_cpu_no_wait_sampled", counted(1, 0.5, 0, 100, 100, {}), counted(2, 0.9, 0, 200, 200, {}),
                 no_sync, {0, 0, 0.4, 0, 0, 0, 0.6}},
        BandCase{"waiting_not_known", counted(1, 0.5, std::nullopt, 100, 100, {}),
                 counted(2, 0.75, std::nullopt, 200, 150, {{"balance_dirty_pages", 50}}), no_sync,
                 {0, 0, 0.25, 0, 0.75, 0, 0}},
        // schedstat's count lags by up to a tick: never more than all of the interval.
        BandCase{"on_a_cpu_counted_late", counted(1, 0.5, 0.2, 100, 100, {}), counted(2, 1.6, 0.4, 200, 200, {}),
                 no_sync, {0, 0, 1, 0, 0, 0, 0}},
        // Counts that went back (a thinned or restarted count) grew by nothing.
        BandCase{"counts_went_back", counted(1, 5, 1, 100, 100, {{"balance_dirty_pages", 50}}),
                 counted(2, 4, 0.5, 200, 100, {{"balance_dirty_pages", 10}}), no_sync, {0, 0, 0, 0, 0, 0, 1}}),
    [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

// Only intervals that both their samples count are drawn: none before the benchmark's counts begin.
TEST(Picture, ProgramBandsOnlyWhereCounted) {
    watch::Timeline samples{{0, 0, 0, 0, 0}, counted(0.1, 0, 0, 0, 0, {}), counted(0.2, 0.1, 0, 10, 10, {}),
                            {0.3, 0, 0, 0, 0}, counted(0.4, 0.3, 0, 30, 30, {})};
    const auto bands = watch::program_bands(samples);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_DOUBLE_EQ(bands[0].from, 0.1);
    EXPECT_TRUE(watch::program_bands(drive_at_steady()).empty());
}

// A run whose samples count the program's time: 6 s of writes, a second more of sync, sampled every
// 0.1 s; on a CPU 60% of the writes' time, waiting for one 10%, the rest held by write-back, then
// in the sync.
watch::Timeline counted_run() {
    watch::Timeline samples;
    double on_cpu = 0;
    std::uint64_t held = 0;
    std::uint64_t sync = 0;
    for (int i = 0; i <= 70; ++i) {
        const double t = i * 0.1;
        const bool writing = t < 6 - 1e-9;  // over the interval that this sample begins
        const auto written = static_cast<std::uint64_t>(std::min(t, 6.0) * 1e9);
        watch::Sample sample = counted(t, on_cpu, 0.01 * i, 10 * static_cast<std::uint64_t>(i), 0,
                                       {{"balance_dirty_pages", held}, {"folio_wait_bit_common", sync}});
        sample.handed = written;
        sample.drive = written;
        samples.push_back(sample);
        on_cpu += writing ? 0.06 : 0;
        (writing ? held : sync) += 3;
    }
    return samples;
}

// The panel of the program's time is drawn where the samples count it, its bands stacked to 100%
// over each interval; without those counts there is none, and the page is as before.
TEST(Picture, ProgramTimePanelWhereCounted) {
    const watch::Timeline samples = counted_run();
    const watch::Figures figures = watch::figures_of(samples, 6'000'000'000);
    const std::string script = watch::gnuplot_script(samples, figures, "t");
    EXPECT_NE(script.find("set title \"The program's time, a share of each interval between samples\""), std::string::npos);
    EXPECT_NE(script.find("set terminal svg size 1000,1366 "), std::string::npos) << "a third panel";
    const auto rows = block(script, "$program");
    ASSERT_EQ(rows.size(), 2 * (samples.size() - 1));
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 6u);
        for (std::size_t k = 2; k < row.size(); ++k) {
            EXPECT_GE(row[k], row[k - 1] - 1e-9) << "stacked, at " << row[0];
        }
        EXPECT_NEAR(row[5], 100, 1e-6) << "all of the interval at " << row[0];
        if (row[0] < 5.5) {
            EXPECT_NEAR(row[1], 60, 1e-6) << "on a CPU at " << row[0];
            EXPECT_NEAR(row[2], 70, 1e-6) << "and waiting for one";
            EXPECT_NEAR(row[3], 100, 1e-6) << "then held by write-back";
        } else if (row[0] > 6.05) {
            EXPECT_NEAR(row[3], 10, 1e-6) << "no longer held at " << row[0];
            EXPECT_NEAR(row[4], 100, 1e-6) << "but in the sync";
        }
    }
    for (const char* title : {"title 'on a CPU'", "title 'waiting for a CPU'", "title 'held by write-back'", "title 'in the sync'"}) {
        EXPECT_NE(script.find(title), std::string::npos) << title;
    }
    EXPECT_EQ(script.find("title 'other waits'"), std::string::npos) << "no band that is never there";

    // Where its wchan could not be read, its time off a CPU is not told apart.
    watch::Timeline unseen = samples;
    for (watch::Sample& sample : unseen) {
        sample.program->waits.clear();
        sample.program->waits_known = false;
    }
    const std::string blind = watch::gnuplot_script(unseen, watch::figures_of(unseen, 6'000'000'000), "t");
    EXPECT_NE(blind.find("title 'off a CPU, its waits not seen'"), std::string::npos);
    EXPECT_EQ(blind.find("title 'held by write-back'"), std::string::npos);

    watch::Timeline uncounted = samples;
    for (watch::Sample& sample : uncounted) {
        sample.program.reset();
    }
    const std::string without = watch::gnuplot_script(uncounted, watch::figures_of(uncounted, 6'000'000'000), "t");
    EXPECT_EQ(without.find("$program "), std::string::npos);
    EXPECT_EQ(without.find("The program's time"), std::string::npos);
    EXPECT_NE(without.find("set terminal svg size 1000,926 "), std::string::npos);
}

// A long run's program panel is drawn from at most a few thousand rows, its shares still adding
// up to 100% in each.
TEST(Picture, LongProgramPanelMerged) {
    watch::Timeline samples;
    for (int i = 0; i <= 20'000; ++i) {
        const double t = i * 0.01;
        samples.push_back(counted(t, t * (i % 2 == 0 ? 0.5 : 0.6), 0, static_cast<std::uint64_t>(i), 0,
                                  {{"balance_dirty_pages", static_cast<std::uint64_t>(i)}}));
        samples.back().handed = static_cast<std::uint64_t>(i) * 1'000'000;
        samples.back().drive = samples.back().handed;
    }
    const auto rows = block(watch::gnuplot_script(samples, watch::figures_of(samples, samples.back().handed), "t"), "$program");
    EXPECT_LE(rows.size(), 3000u);
    EXPECT_GT(rows.size(), 1000u);
    for (const auto& row : rows) {
        EXPECT_NEAR(row[5], 100, 1e-6) << row[0];
    }
}

// In a stall requests stay in flight while their milliseconds do not move: the panel draws the
// sampled count, and where the inflight file tells, the writes and the reads apart.
TEST(Picture, InFlightFromTheSampledCount) {
    watch::Timeline samples = drive_at_steady();
    for (watch::Sample& sample : samples) {
        const bool stalled = sample.seconds >= 3 && sample.seconds < 5;
        const auto ms = static_cast<std::uint64_t>(std::min(sample.seconds, 3.0) * 1000 + std::max(sample.seconds - 5, 0.0) * 1000);
        sample.requests = watch::Requests{ms, 4 * ms, static_cast<std::uint64_t>(sample.seconds * 1000), stalled ? 158u : 4u};
    }
    const auto rows_in_flight = [](const std::string& script, const char* name, std::size_t column) {
        std::vector<std::pair<double, double>> found;
        for (const auto& row : block(script, name)) {
            found.push_back({row[0], row[column]});
        }
        return found;
    };
    const std::string script = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    for (const auto& [seconds, in_flight] : rows_in_flight(script, "$requests", 2)) {
        if (seconds >= 4 && seconds < 5) {
            EXPECT_DOUBLE_EQ(in_flight, 158) << "stalled at " << seconds;
        } else if (seconds >= 1 && seconds < 3) {
            EXPECT_DOUBLE_EQ(in_flight, 4) << seconds;
        }
    }
    EXPECT_NE(script.find("title 'in flight (right axis)'"), std::string::npos);
    EXPECT_EQ(script.find("$reads_in_flight"), std::string::npos);

    for (watch::Sample& sample : samples) {
        sample.other_requests = watch::OtherRequests{};
        sample.other_requests->writes_in_flight = sample.requests->in_flight - 3;
        sample.other_requests->reads_in_flight = 3;
    }
    const std::string split = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    for (const auto& [seconds, in_flight] : rows_in_flight(split, "$requests", 2)) {
        if (seconds >= 4 && seconds < 5) {
            EXPECT_DOUBLE_EQ(in_flight, 155) << "writes stalled at " << seconds;
        }
    }
    for (const auto& [seconds, reads] : rows_in_flight(split, "$reads_in_flight", 1)) {
        EXPECT_DOUBLE_EQ(reads, 3) << seconds;
    }
    EXPECT_NE(split.find("title 'writes in flight (right axis)'"), std::string::npos);
    EXPECT_NE(split.find("title 'reads in flight (right axis)'"), std::string::npos);
}

// The kernel's background threshold, its freerun point and its dirty threshold stand on the
// backlog's axis where known, said to be approximate where they are; with the drive's own backlog,
// the machine's, which they are of, is drawn beside them.
TEST(Picture, KernelThresholdsOnTheBacklogAxis) {
    watch::Timeline samples = drive_at_steady();
    const watch::Figures figures = watch::figures_of(samples, 1);
    const std::string exact =
        watch::gnuplot_script(samples, figures, "t", {}, std::nullopt, watch::WritebackThreshold{1'000'000'000, false, 3'000'000'000});
    for (const char* line : {", 1 axes x1y2 with lines linewidth 1 dashtype 2 linecolor rgb '#2ca02c' title 'background threshold, 1.0 GB'",
                             ", 2 axes x1y2 with lines linewidth 1 dashtype 4 linecolor rgb '#d62728' title 'freerun point, 2.0 GB'",
                             ", 3 axes x1y2 with lines linewidth 1 dashtype 1 linecolor rgb '#d62728' title 'dirty threshold, 3.0 GB'"}) {
        EXPECT_NE(exact.find(line), std::string::npos) << line << "\n" << exact;
    }
    EXPECT_EQ(exact.find("the machine's backlog"), std::string::npos);
    const std::string approximate =
        watch::gnuplot_script(samples, figures, "t", {}, std::nullopt, watch::WritebackThreshold{500'000'000, true});
    EXPECT_NE(approximate.find("title 'background threshold, about 500.0 MB'"), std::string::npos) << approximate;
    EXPECT_EQ(approximate.find("freerun"), std::string::npos);
    EXPECT_EQ(approximate.find("dirty threshold"), std::string::npos);
    EXPECT_EQ(watch::gnuplot_script(samples, figures, "t").find("threshold"), std::string::npos);

    for (watch::Sample& sample : samples) {
        sample.drive_backlog = watch::DriveBacklog{100'000'000, 0};
        sample.dirty = 700'000'000;
    }
    const std::string own = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t", {}, std::nullopt,
                                                  watch::WritebackThreshold{1'000'000'000, false, 3'000'000'000});
    EXPECT_NE(own.find("title \"the drive's backlog (right axis)\""), std::string::npos);
    EXPECT_NE(own.find("$time using 1:5 axes x1y2"), std::string::npos);
    for (const auto& row : block(own, "$time")) {
        EXPECT_DOUBLE_EQ(row[3], 0.1);
        EXPECT_DOUBLE_EQ(row[4], 0.7);
    }
}

// A temperature that moved under a degree is a strip, its axis a degree beyond it either way; one
// that moved more is a panel of its own height.
TEST(Picture, SteadyTemperatureIsAStrip) {
    const auto drawn = [](double swing) {
        watch::Timeline samples = drive_at_steady();
        for (std::size_t i = 0; i < samples.size(); i += 100) {
            samples[i].celsius = 40.2 + swing * static_cast<double>(i) / static_cast<double>(samples.size());
        }
        return watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    };
    const std::string steady = drawn(0.5);
    EXPECT_NE(steady.find("set terminal svg size 1000,1215 "), std::string::npos) << "a strip of 90 px";
    EXPECT_NE(steady.find("set yrange [39:42]\nset ytics 1\n"), std::string::npos) << steady;
    const std::string warming = drawn(5);
    EXPECT_NE(warming.find("set terminal svg size 1000,1345 "), std::string::npos);
    EXPECT_EQ(warming.find("set ytics 1\n"), std::string::npos);
}

// Each line of the title is a string of its own, from outside text as every other, a newline from
// outside kept within its line; more than the title and two lines of what was measured make room
// above the panels.
TEST(Picture, TitleLinesEachAString) {
    const watch::Timeline samples = drive_at_steady();
    const watch::Figures figures = watch::figures_of(samples, 1);
    const std::string title = std::string("run of a\nb: 5 GB") + watch::title_line_break + "limited by `id`: it's the drive";
    const std::string script = watch::gnuplot_script(samples, figures, title, {"sda"});
    EXPECT_NE(script.find("set multiplot title 'run of a\\012b: 5 GB' . \"\\n\" . 'limited by `id`: it''s the drive' . \"\\n\" . 'sda' font"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("set terminal svg size 1000,926 "), std::string::npos);
    const std::string taller = watch::gnuplot_script(samples, figures, std::string("a") + watch::title_line_break + "b", {"c", "d"});
    EXPECT_NE(taller.find("set terminal svg size 1000,944 "), std::string::npos);
}

// A legend of long titles takes a row an entry: the page makes room for its rows below its panel.
TEST(Picture, RoomForLongLegends) {
    const watch::Timeline samples = drive_at_steady();
    const watch::Figures figures = watch::figures_of(samples, 1);
    const auto height = [&](const std::string& name) {
        const std::string script = watch::gnuplot_script(samples, figures, "t", {}, std::nullopt, std::nullopt,
                                                         {name + " 1", name + " 2"}, {samples, samples});
        const std::size_t at = script.find("set terminal svg size 1000,");
        return std::stoi(script.substr(at + 27));
    };
    // Six entries over time: three rows of two, one more than a legend has room for; or six of one.
    EXPECT_EQ(height(std::string(90, 'n')) - height("sda"), 3 * 21);
}

}  // namespace
