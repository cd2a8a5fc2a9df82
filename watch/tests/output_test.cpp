/*
 * Checks the text the watch code puts out: sizes, rates and times, the status line, the summary,
 * the context lines, the timeline's CSV and the gnuplot script. The status line and summary tests
 * fill their Status, Figures and Account by hand, so the expected words depend on those numbers
 * and not on the analysis; the picture tests run samples through figures_of first. The helpers
 * return by value, so a test may alter its own copy without touching another. The CSV tests go
 * both ways, writing samples and reading them back, then feed the parser texts it has to refuse
 * with the line at fault.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <set>
#include <string>
#include <utility>

namespace {

// Rates go in as bytes a second and come out in Gbit/s: 942.5e6 × 8 is 7.54e9 bits, so "7.54". A
// time gains its hours field only once there is an hour: 3723 s is 3600 + 2 × 60 + 3.
TEST(Formats, SizesRatesAndTimes) {
    EXPECT_EQ(watch::decimal_bytes(0), "0 B");
    EXPECT_EQ(watch::decimal_bytes(999), "999 B");
    EXPECT_EQ(watch::decimal_bytes(1000), "1.0 kB");
    EXPECT_EQ(watch::decimal_bytes(24'100'000), "24.1 MB");
    // The unit is chosen with the rounding in mind: 999.96 MB to one decimal would read "1000.0
    // MB", so it moves up to the next unit.
    EXPECT_EQ(watch::decimal_bytes(999'960'000), "1.0 GB");
    EXPECT_EQ(watch::decimal_bytes(40e9), "40.0 GB");
    EXPECT_EQ(watch::gigabits(942.5e6), "7.54");
    EXPECT_EQ(watch::gigabits(1e7), "0.08");
    EXPECT_EQ(watch::clock_time(7.4), "0:07");
    EXPECT_EQ(watch::clock_time(754), "12:34");
    EXPECT_EQ(watch::clock_time(3723), "1:02:03");
}

// 1 s idle, 5 s at 1 GB/s, 1 s idle, sampled every 0.01 s.
watch::Timeline drive_at_steady() {
    watch::Timeline samples;
    for (int i = 0; i <= 700; ++i) {
        const double t = i * 0.01;
        // The clamp makes both idle seconds: 0 bytes until t = 1, then 1 GB for each second, and 5
        // GB from t = 6 on. Handed and drive get the same count, so this run has no backlog.
        const double written = std::clamp(t - 1, 0.0, 5.0) * 1e9;
        samples.push_back({t, static_cast<std::uint64_t>(written), static_cast<std::uint64_t>(written), 0, 0});
    }
    return samples;
}

// A run part way through, with the values the expected lines below are worked from: 18.8 of 40 GB
// is 47%, and 987'654'321 and 876'543'210 bytes a second are 7.90 and 7.01 Gbit/s.
watch::Status midway() {
    watch::Status status;
    status.handed = 18'800'000'000;
    status.planned = 40'000'000'000;
    status.program_rate = 987'654'321;
    status.drive_rate = 876'543'210;
    status.backlog = 2'300'000'000;
    status.elapsed = 23;
    status.left = 26;
    return status;
}

TEST(StatusLine, NeverWiderThanTheTerminal) {
    for (std::size_t width = 1; width <= 200; ++width) {
        const std::string line = watch::status_line(midway(), width);
        // Three columns stay free at the right. Up to a width of 3 the line therefore has to be
        // empty; the max keeps the bound from falling below what an empty line gives.
        EXPECT_LE(line.size() + 3, std::max<std::size_t>(width, 3)) << "width " << width;
    }
}

TEST(StatusLine, KeepsTheMostImportantFields) {
    // With room to spare the bar stops growing at 30 cells. 47% of 30 is 14.1, and the part of a
    // cell is dropped, which leaves 14 filled. The whole line is 126 characters, far short of the
    // 197 allowed.
    const std::string wide = watch::status_line(midway(), 200);
    EXPECT_EQ(wide, "[##############----------------]   47%   18.8 GB  prog   7.90 Gbit/s  drive   7.01 Gbit/s"
                    "  backlog   2.3 GB   0:23  left  0:26");
    // Here the bar takes up what is left: 40 less 3 free columns, 16 for the percentage and the
    // bytes and 2 brackets gives 19 cells. 47% of 19 is 8.93, shown as 8 filled cells, so the bar
    // does not run ahead of the data.
    EXPECT_EQ(watch::status_line(midway(), 40), "[########-----------]   47%   18.8 GB");
    // Given up in this order as the terminal narrows: time left, elapsed, backlog, the program's
    // rate, the drive's, the bytes; the bar shrinks to its least before each goes.
    const std::vector<std::pair<std::size_t, std::vector<const char*>>> widths = {
        {100, {"drive", "prog", "backlog", "0:23"}}, {90, {"drive", "prog", "backlog"}},
        {72, {"drive", "prog"}}, {52, {"drive"}}};
    // The last three widths are the narrowest that hold their fields. At 90 the brackets and
    // fields up to the backlog take 77 columns, which with 10 cells of bar and 3 free columns is
    // exactly 90; at 72 and 52 the sums are 59 + 13 and 39 + 13. A field made one character wider
    // would drop out here.
    for (const auto& [width, kept] : widths) {
        const std::string line = watch::status_line(midway(), width);
        for (const char* field : kept) {
            EXPECT_NE(line.find(field), std::string::npos) << field << " missing at " << width << ": " << line;
        }
        EXPECT_EQ(line.find("left"), std::string::npos) << line;
        // At 100 the elapsed time is still there, so only the time left is looked for again; at
        // the narrower widths the elapsed time must be gone too.
        EXPECT_EQ(line.find(width == 100 ? "left" : "0:23"), std::string::npos) << line;
        // The opening bracket is at index 0, so the index of the closing one less 1 is the number
        // of cells.
        const std::size_t bar = line.find(']') - 1;
        EXPECT_GE(bar, 10u) << line;
    }
}

// The line holds still: its fields keep their widths whatever their values, so the bar does too.
TEST(StatusLine, HoldsStill) {
    for (const std::size_t width : {60, 100, 140}) {
        std::set<std::size_t> bars;
        std::set<std::size_t> lengths;
        // Rates in Gbit/s, from one that would round to 0.00 at two decimals to one with three
        // digits before the point. The bytes and backlog below are scaled from them so that their
        // units change too: handed goes from 147 kB to 12.3 GB, the backlog from 14.7 kB to 1.23
        // GB.
        for (const double rate : {0.00147, 0.0801, 7.54, 17.9, 123.0}) {
            watch::Status status = midway();
            status.handed = static_cast<std::uint64_t>(rate * 1e8);
            // 1.25e8 bytes a second is 1 Gbit/s, so the program's rate is the listed number itself
            // and the drive's is 0.88 of it.
            status.program_rate = rate * 1.25e8;
            status.drive_rate = rate * 1.1e8;
            status.backlog = static_cast<std::uint64_t>(rate * 1e7);
            const std::string line = watch::status_line(status, width);
            bars.insert(line.find(']'));
            lengths.insert(line.size());
        }
        // A set keeps one copy of equal values, so a size of 1 means that the bracket stood in the
        // same column for each rate; the lengths are held to the same below.
        EXPECT_EQ(bars.size(), 1u) << "width " << width;
        EXPECT_EQ(lengths.size(), 1u) << "width " << width;
    }
}

TEST(StatusLine, OnceTheWritesAreDoneWhatTheDriveStillHasToTake) {
    watch::Status status = midway();
    // Handed equal to planned is what switches the line over: the program's rate has nothing more
    // to tell and goes, and the backlog of 2.3 GB is worded as what the drive still has to take.
    status.handed = status.planned;
    const std::string line = watch::status_line(status, 120);
    EXPECT_NE(line.find("100%"), std::string::npos) << line;
    EXPECT_NE(line.find("drive still to take   2.3 GB"), std::string::npos) << line;
    EXPECT_EQ(line.find("prog"), std::string::npos) << line;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // Each line gets its newline, the last one too, so a test can pin a whole line by
        // searching for it with "\n" at both ends. The first line has none before it and is
        // matched with rfind at position 0.
        text += line + "\n";
    }
    return text;
}

// A finished run whose figures are set directly, chosen to give round words. The benchmark's last
// write at 52 s of 60 leaves 8.0 s; 40.1 GB between 2 s and 59 s is 704 MB/s, or 5.63 Gbit/s. The
// drive's total is 0.1 GB above the file's, and a slowdown is set, so a test that wants a steady
// drive has to reset it.
watch::Figures a_40_gb_run() {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.written = 40'000'000'000;
    figures.last_write = 52;
    figures.drive_span = watch::Span{2, 59, 40'100'000'000};
    figures.drive_total = 40'100'000'000;
    figures.judged = true;
    figures.median_second = 8.75e8;
    figures.fifth_percentile = 4e8;
    figures.ninety_fifth_percentile = 1e9;
    figures.slowest_second = 3e8;
    figures.fastest_second = 1.1e9;
    figures.largest_backlog = 4'700'000'000;
    figures.slowdown = watch::Slowdown{12.1e9, 14, 987'654'321, 387'500'000};
    return figures;
}

TEST(Summary, SaysWhereTheDriveFell) {
    watch::Figures figures = a_40_gb_run();
    watch::Account account;
    account.planned = 40'000'000'000;
    account.figure = "7.54009";
    const std::string text = joined(watch::summary(figures, account));
    // The benchmark's figure is passed on as the text it printed, all its digits kept, while the
    // rates worked out here are rounded and lose trailing zeros: 8.75e8 bytes a second reads "7",
    // not "7.00".
    for (const char* fact : {"wrote 40.0 GB in 60.0 s; the benchmark's figure: 7.54009 Gbit/s\n",
                             "the drive had it all 8.0 s after the benchmark's last write",
                             "the drive: 5.63 Gbit/s (704 MB/s) from its first to its last write",
                             "its median second 7 Gbit/s, 90% of its seconds 3.2 to 8 Gbit/s; its slowest 2.4, its fastest 8.8\n",
                             "after 12.1 GB the drive fell from 7.9 to 3.1 Gbit/s",
                             "the largest backlog in the page cache: 4.7 GB"}) {
        EXPECT_NE(text.find(fact), std::string::npos) << fact << " missing from\n" << text;
    }
    // No start of the drive's writes was set in these figures, so no line may speak of one.
    EXPECT_EQ(text.find("began"), std::string::npos) << text;
    figures.slowdown.reset();
    EXPECT_NE(joined(watch::summary(figures, account)).find("\nthe drive held steady: no slowdown that lasted\n"),
              std::string::npos);
    account.no_drive = "/sys is not mounted";
    // The reason given in the account takes the third line, after the two on the benchmark and its
    // last write, even though the drive's figures are still filled in.
    EXPECT_EQ(watch::summary(figures, account)[2], "the drive's rate cannot be shown: /sys is not mounted");
}

// Stalls are said, and a run with them is not "held steady" in the same breath.
TEST(Summary, StallsAreNotSteady) {
    watch::Figures figures = a_40_gb_run();
    // With the slowdown gone, the stalls alone have to keep "held steady" out of the text.
    figures.slowdown.reset();
    figures.stalls = watch::Stalls{3, 1.5, 16.4e9, {}};
    watch::Account account;
    account.planned = 40'000'000'000;
    const std::string text = joined(watch::summary(figures, account));
    EXPECT_NE(text.find("\nthe drive stalled 3 times, the longest 1.5 s at 16.4 GB\nno slowdown that lasted; 3 short stalls\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("held steady"), std::string::npos) << text;
}

// Each way a run ends opens its summary and titles its picture; only a run that finished had it
// all on the drive. The start, too few seconds of the drive, and more written than the file are
// said before the drive's figures.
TEST(Summary, TrueOfHowTheRunEnded) {
    watch::Figures figures = a_40_gb_run();
    figures.written = 1'900'000'000;
    // An interrupted run has no last write to count from. The drive's total stays at the helper's
    // 40.1 GB, which is why the title below names that amount beside 1.9 GB written.
    figures.last_write.reset();
    watch::Account account;
    account.planned = 4'000'000'000;
    account.signal = 2;
    std::string text = joined(watch::summary(figures, account));
    EXPECT_EQ(text.rfind("interrupted by SIGINT after 1.9 GB of 4.0 GB, in 60.0 s\n", 0), 0u) << text;
    EXPECT_EQ(watch::picture_title("simple_ssd_write_fp", figures, account),
              "simple_ssd_write_fp: interrupted by SIGINT after 1.9 GB of 4.0 GB; the drive wrote 40.1 GB in all");

    account.signal.reset();
    account.failed = true;
    figures.written = 1'200'000'000;
    // A last write is set again on purpose: the line on the drive having it all must be kept out
    // by the failure, not merely by a missing time.
    figures.last_write = 30;
    text = joined(watch::summary(figures, account));
    EXPECT_EQ(text.rfind("the benchmark failed after 1.2 GB of 4.0 GB: its line above says why\n", 0), 0u) << text;
    EXPECT_EQ(text.find("had it all"), std::string::npos) << text;

    // The same account is carried on from case to case, so the failure has to be cleared before
    // this ending is tried; left set, the two endings would be mixed.
    account.failed = false;
    account.saved = true;
    account.printed = false;
    text = joined(watch::summary(figures, account));
    EXPECT_EQ(text.rfind("the timeline ends after 1.2 GB written, in 60.0 s, with no line from the benchmark", 0), 0u) << text;
    EXPECT_EQ(text.find("had it all"), std::string::npos) << text;

    figures = a_40_gb_run();
    figures.written = 4'000'000'000;
    figures.drive_total = 8'700'000'000;
    figures.drive_began = 2.1;
    figures.backlog_when_began = 1'800'000'000;
    // The helper's median, percentiles, slowest second and slowdown are all still set. That the
    // text below has neither "slowest" nor "steady" shows that this flag holds them back, with 2.1
    // to 4.5 s giving the 2.4 s named as too short.
    figures.judged = false;
    figures.drive_span = watch::Span{2.1, 4.5, 8'700'000'000};
    account = watch::Account{};
    account.planned = 4'000'000'000;
    text = joined(watch::summary(figures, account));
    // The expected text is one run of lines, so it checks their order as well: first the surplus
    // of 8.7 GB over 4.0 GB, then the late start, then the verdict.
    EXPECT_NE(text.find("\nthe drive wrote 8.7 GB while the benchmark wrote 4.0 GB: other writers, or the file system's "
                        "own copies (a journal of the data, duplicated metadata), shared the drive, and its figures count "
                        "them too\nthe drive began writing 2.1 s in, when the page cache held 1.8 GB\n"
                        "the drive wrote 8.7 GB in 2.4 s: too short to judge the drive\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("slowest"), std::string::npos) << text;
    EXPECT_EQ(text.find("steady"), std::string::npos) << text;
}

// What was measured, in the summary's words; what is not known is left out.
TEST(Context, NamesWhatWasMeasured) {
    // The build is read from the benchmark's own description of itself, one "name: value" to a
    // line. "not timed" on the sync line is what gives a false timed_sync.
    const auto build = watch::parse_build("simple_ssd_write_fp 1.0\npayload: 10000000 bytes\nwrites: 4000\n"
                                          "total: 40000000000 bytes\nsync: not timed, after the clock stops\n");
    ASSERT_TRUE(build);
    EXPECT_EQ(build->total, 40'000'000'000u);
    EXPECT_FALSE(build->timed_sync);
    EXPECT_FALSE(watch::parse_build("simple_ssd_write_fp 1.0\ntotal: many bytes\n"));
    watch::Context context;
    context.device = watch::Device{"/dev/nvme0n1", std::string("Samsung SSD 980 1TB"), std::string("1B4QFXO7"),
                                   std::uint64_t{1'000'204'886'016}};
    context.mount = watch::Mount{"ext4", "/dev/nvme0n1p2", "/mnt/data"};
    context.machine = {"bench", "6.1.0-28-amd64", "2026-12-22T10:55:00+01:00"};
    context.build = build;
    EXPECT_EQ(watch::measured(context), "/dev/nvme0n1, Samsung SSD 980 1TB, firmware 1B4QFXO7, 1.0 TB; ext4 on /mnt/data");
    EXPECT_EQ(watch::where_and_when(context),
              "bench, Linux 6.1.0-28-amd64, 2026-12-22T10:55:00+01:00; 4000 \u00d7 10000000 bytes, sync not timed");
    // Whatever is unset has to go together with its separator: without model, firmware and mount
    // no empty ", ," or trailing ";" remains, and with an empty host the second text opens at
    // "Linux".
    context.device->model.reset();
    context.device->firmware.reset();
    context.mount.reset();
    context.machine.host.clear();
    EXPECT_EQ(watch::measured(context), "/dev/nvme0n1, 1.0 TB");
    EXPECT_EQ(watch::where_and_when(context).rfind("Linux 6.1.0-28-amd64, ", 0), 0u);
}

TEST(StatusLine, DriveWaitingWhileThePageCacheFills) {
    watch::Status status = midway();
    // The drive's rate is still set in this status; the flag alone has to put the word "waiting"
    // in its place.
    status.drive_waiting = true;
    const std::string line = watch::status_line(status, 200);
    EXPECT_NE(line.find("drive waiting"), std::string::npos) << line;
    EXPECT_EQ(line.find("drive 7.01"), std::string::npos) << line;
}

TEST(Timeline, CsvRoundTrip) {
    watch::Timeline samples(3);
    samples[0] = {0, 0, 0, 4096, 0};
    samples[1] = {0.1, 123456789, 4096, 8192, 512};
    // These counts lie above 2^32, so they come back whole only if both the writing and the
    // reading keep more than 32 bits.
    samples[2] = {0.25, 40000000008, 40001234944, 0, 0};
    const std::string csv = watch::timeline_csv(samples);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes,drive_celsius");
    // The time has three decimals. The row ends in a comma because the temperature was not
    // measured: the field is left empty, not written as 0.
    EXPECT_NE(csv.find("\n0.100,123456789,4096,8192,512,0,\n"), std::string::npos);
    const auto back = watch::parse_timeline_csv(csv);
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.samples.size(), 3u);
    EXPECT_EQ(back.samples[2].handed, 40000000008u);
    EXPECT_EQ(back.samples[2].drive, 40001234944u);

    for (watch::Sample& sample : samples) {
        // Cleared in every sample, since the parser refuses a column that is empty in some rows
        // only. An unknown count is written as an empty field and must come back as unknown, not
        // as 0 bytes.
        sample.drive.reset();
    }
    const std::string no_drive = watch::timeline_csv(samples);
    EXPECT_NE(no_drive.find("\n0.100,123456789,,8192,512,0,\n"), std::string::npos);
    const auto back_without = watch::parse_timeline_csv(no_drive);
    ASSERT_EQ(back_without.error, "");
    EXPECT_FALSE(back_without.samples[1].drive);
}

// Samples closer together than a millisecond (the last, taken as the benchmark exits) come back
// in order and within half a millisecond.
TEST(Timeline, RoundTripOfCloseSamples) {
    watch::Timeline samples(4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The times are 0.1, 0.1004, 0.1008 and 0.1012 s. At three decimals they become 0.100,
        // 0.100, 0.101 and 0.101, so the reader has to accept equal neighbours and refuse only a
        // step back.
        samples[i] = {0.1 + 0.0004 * static_cast<double>(i), i * 10, std::nullopt, 0, 0};
    }
    const watch::Parsed back = watch::parse_timeline_csv(watch::timeline_csv(samples));
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NEAR(back.samples[i].seconds, samples[i].seconds, 0.0005);
        EXPECT_EQ(back.samples[i].handed, samples[i].handed);
    }
}

// The drive's curve is its rate over each hundredth of what it wrote, as steps: every slice has a
// rate, and the first is not slowed by the second the drive waited before it began.
TEST(Picture, CurveIsSlicesOfTheData) {
    watch::Timeline samples = drive_at_steady();
    const std::string script = watch::gnuplot_script(samples, watch::figures_of(samples, 1), "t");
    const std::size_t begin = script.find("$slices << EOD\n");
    // The search starts 15 characters on, past the line that opens the block, because that line
    // ends in "EOD\n" itself and would be found in place of the closing one.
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
    // 5 GB in hundredths is 100 slices of 50 MB, and drawing them as steps takes one point more
    // than there are slices. The rate of 8 is 1 GB/s in Gbit/s.
    EXPECT_EQ(points, 101);
    EXPECT_NE(script.find("with steps"), std::string::npos);
}

// A slice is never narrower than the samples can tell apart: a claim of 10^12 bytes in two samples
// gives one slice, not a grid sized from the bytes.
TEST(Slices, SizedFromTheSamples) {
    watch::Timeline samples(2);
    samples[1] = {1, 1'000'000'000'000, 1'000'000'000'000, 0, 0, 0};
    // The last argument is the slice's width in bytes. At 1 byte, a grid sized from the count
    // would need 10^12 entries; the two samples hold the result to 2.
    EXPECT_EQ(watch::slices(samples, watch::drive_bytes, 1).size(), 2u);
    const auto steady = watch::slices(drive_at_steady(), watch::drive_bytes, 5e7);
    ASSERT_EQ(steady.size(), 100u);
    // 50 MB at 1 GB/s takes 0.05 s. Were the idle second counted in, the first slice would come
    // out near 48 MB/s, far outside the 0.1% allowed.
    EXPECT_NEAR(steady.front().rate, 1e9, 1e6);
    EXPECT_DOUBLE_EQ(steady.back().to_bytes, 5e9);
}

// Each refusal names its line. A saved timeline may come from anywhere: numbers that are not
// finite, times no run has, or first samples far from the start are refused before anything is
// sized from them.
struct Refused {
    // Used in two more ways than as a label: "no_header" makes the test pass the rows alone, and
    // the name becomes part of the test's own name, where GoogleTest takes only letters, digits
    // and underscores.
    std::string name;
    std::string rows;
    std::string error;
};

// Named in test listings by its name, not its bytes.
void PrintTo(const Refused& refused, std::ostream* out) {
    *out << refused.name;
}

class TimelineRefusals : public testing::TestWithParam<Refused> {};

TEST_P(TimelineRefusals, NameTheLine) {
    const std::string header = std::string(watch::first_timeline_header) + "\n";
    const std::string text = GetParam().name == "no_header" ? GetParam().rows : header + GetParam().rows;
    const watch::Parsed parsed = watch::parse_timeline_csv(text);
    EXPECT_EQ(parsed.error, GetParam().error);
    // A refusal hands back no samples at all, not even the good rows before the bad one.
    EXPECT_TRUE(parsed.samples.empty());
}

// "inf", "nan" and "1e308" can all be read as floating-point numbers, so it is the range check
// that has to stop them; a nan compares false with everything and slips through a test written
// only as "too small or too large". The index is added to each name at the end because "no_header"
// is there twice and test names must differ.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimelineRefusals,
    testing::Values(
        Refused{"no_header", "", "line 0: not a timeline written by simple_ssd_write_fp_watch"},
        Refused{"no_header", "a,b,c\n1,2,3\n", "line 1: not a timeline written by simple_ssd_write_fp_watch"},
        Refused{"too_few_fields", "0.1,1,2,3\n", "line 2: expected 5 fields, found 4"},
        Refused{"too_many_fields", "0.1,1,2,3,4,5\n", "line 2: expected 5 fields, found 6"},
        Refused{"not_a_number", "0.1,x,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"negative_count", "0.1,-1,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"unit_after_the_time", "0.1s,1,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"backwards", "0.2,1,2,3,4\n0.1,1,2,3,4\n", "line 3: the time goes backwards"},
        Refused{"drive_column_dropped", "0.1,1,2,3,4\n0.2,1,,3,4\n", "line 3: the drive's column is empty in some rows only"},
        Refused{"infinite", "0,0,0,0,0\ninf,1,1,0,0\n", "line 3: the time is not between 0 and 1000000 s"},
        Refused{"not_a_time", "0,0,0,0,0\nnan,1,1,0,0\n", "line 3: the time is not between 0 and 1000000 s"},
        Refused{"too_long", "0,0,0,0,0\n1e7,1,1,0,0\n", "line 3: the time is not between 0 and 1000000 s"},
        Refused{"huge", "0,0,0,0,0\n1e308,1,1,0,0\n", "line 3: the time is not between 0 and 1000000 s"},
        Refused{"negative_time", "-1,0,0,0,0\n", "line 2: the time is not between 0 and 1000000 s"},
        Refused{"far_from_the_start", "1000,0,0,0,0\n1001,1,1,0,0\n", "line 2: the first sample is 1000.000 s after the start"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name + std::to_string(info.index); });

// Timelines written before the stream and temperature columns are read, with none of the
// benchmark's lines and no temperature.
TEST(Timeline, AcceptsItsOwnEdgesAndEarlierVersions) {
    const std::string header = std::string(watch::timeline_header) + "\n";
    EXPECT_EQ(watch::parse_timeline_csv(header).error, "");
    // Both values sit inside the limits the refusals test from outside: a first sample 10 s after
    // the start is taken where 1000 s is not, and 1000000 s itself still counts as a time.
    const watch::Parsed edges = watch::parse_timeline_csv(header + "10,0,0,0,0,0,41.5\n1000000,9,1,0,0,8,\n");
    ASSERT_EQ(edges.error, "");
    EXPECT_TRUE(edges.has_stream);
    EXPECT_EQ(edges.samples.back().stream, 8u);
    EXPECT_EQ(edges.samples.front().celsius, 41.5);
    EXPECT_FALSE(edges.samples.back().celsius);
    // A missing temperature still needs its comma: six fields under the seven-column header are
    // refused, where "8," at the end of the row above passes.
    EXPECT_EQ(watch::parse_timeline_csv(header + "0,0,0,0,0,0\n").error, "line 2: expected 7 fields, found 6");
    EXPECT_NE(watch::parse_timeline_csv(header + "0,0,0,0,0,0,inf\n").error, "");
    const watch::Parsed streams =
        watch::parse_timeline_csv(std::string(watch::stream_timeline_header) + "\n0,0,0,0,0,4\n");
    EXPECT_EQ(streams.error, "");
    EXPECT_EQ(streams.samples.back().stream, 4u);
    // The header decides which columns are expected, so five fields are right here. has_stream
    // tells a file that has no stream column from one whose stream count is 0.
    const watch::Parsed earlier =
        watch::parse_timeline_csv(std::string(watch::first_timeline_header) + "\n0,0,0,0,0\n1,9,1,0,0\n");
    EXPECT_EQ(earlier.error, "");
    EXPECT_FALSE(earlier.has_stream);
    EXPECT_EQ(earlier.samples.back().stream, 0u);
}

TEST(Picture, BesideTheTimeline) {
    // Only a final ".csv" is replaced; any other name has ".svg" added. A name that is nothing but
    // ".csv" counts as having no extension, so it is kept whole.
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
    // A single quote would end gnuplot's string, so it is replaced by a question mark.
    EXPECT_NE(script.find("'it?s a title'"), std::string::npos) << script;
}

// Text from outside cannot leave its string: gnuplot expands nothing inside single quotes, and
// nothing here can end one or start a new line. Cut to 100 characters, not bytes, and never in
// the middle of one.
TEST(Picture, OutsideTextStaysAString) {
    // Each newline becomes a "?", so the words after it stay inside the title and are not read by
    // gnuplot as a command line of their own.
    EXPECT_EQ(watch::gnuplot_string("x\n!id > pwned\n.csv"), "'x?!id > pwned?.csv'");
    EXPECT_EQ(watch::gnuplot_string("`id` @macro \"$(id)\" 'q' \\"), "'`id` @macro \"$(id)\" ?q? \\'");
    EXPECT_EQ(watch::gnuplot_string("tab\there\x7f\x1b[31m"), "'tab?here??[31m'");
    EXPECT_EQ(watch::gnuplot_string("caf\xc3\xa9 \xff\xc3"), "'caf\xc3\xa9 ?" "?'");
    // 99 letters and "é" are 100 characters in 101 bytes. Cutting at 100 bytes would leave half of
    // the "é"; counted in characters it fits whole and only "tail" goes.
    const std::string long_text = std::string(99, 'a') + "\xc3\xa9" + "tail";
    EXPECT_EQ(watch::gnuplot_string(long_text), "'" + std::string(99, 'a') + "\xc3\xa9'");
}

}  // namespace
