#include "compare.hpp"
#include "json.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace {

watch::SavedRun run_of(const std::string& file, const char* model, const char* host, const char* date) {
    watch::SavedRun run;
    run.file = file;
    run.report.ending.context = watch::Context{};
    watch::Context& context = *run.report.ending.context;
    if (model != nullptr) {
        context.device = watch::Device{};
        context.device->model = model;
    }
    context.machine.host = host != nullptr ? host : "";
    context.machine.date = date != nullptr ? date : "";
    return run;
}

// A run on `device` of `size` bytes, timed or buffered.
watch::SavedRun run_on(const char* device, std::uint64_t size, bool timed, const char* date = "2026-12-22T10:00:00+00:00") {
    watch::SavedRun run = run_of(std::string(device) + ".csv", "QEMU HARDDISK", "vm", date);
    run.report.ending.context->device->name = std::string("/dev/") + device;
    run.report.ending.planned = size;
    run.report.ending.context->build = watch::Build{0, 0, size, timed};
    run.report = watch::report_from(run.report.ending, run.report.figures);
    return run;
}

// Each run's report made again from its ending and figures, as set by a case.
std::vector<watch::SavedRun> reported(std::vector<watch::SavedRun> runs) {
    for (watch::SavedRun& run : runs) {
        run.report = watch::report_from(run.report.ending, run.report.figures);
    }
    return runs;
}

std::vector<std::string> labels_of(std::vector<watch::SavedRun> runs, const std::vector<std::string>& given = {}) {
    runs = reported(runs);
    watch::label_runs(runs, given);
    std::vector<std::string> labels;
    for (const watch::SavedRun& run : runs) {
        labels.push_back(run.label);
    }
    return labels;
}

using Labels = std::vector<std::string>;

// The facts that differ, in order, as many as tell the runs apart; the buffered program named
// only where nothing else is; the date only for runs that still share a label, then the file.
TEST(Labels, WhatTellsTheRunsApart) {
    EXPECT_EQ(labels_of({run_on("vda", 8'000'000'000, true), run_on("vda", 8'000'000'000, false),
                         run_on("vda", 4'000'000'000, false), run_on("loop2", 600'000'000, false)}),
              (Labels{"vda 8 GB timed-sync", "vda 8 GB", "vda 4 GB", "loop2 600 MB"}));
    EXPECT_EQ(labels_of({run_on("vda", 8'000'000'000, true), run_on("vda", 8'000'000'000, false)}),
              (Labels{"timed-sync", "buffered"}));
    EXPECT_EQ(labels_of({run_on("vda", 8'000'000'000, false), run_on("loop2", 8'000'000'000, false)}),
              (Labels{"vda", "loop2"}));
    // Never the date, which its column shows: the file's name.
    std::vector<watch::SavedRun> dated{run_on("vda", 4'000'000'000, false, "d1"), run_on("vda", 4'000'000'000, false, "d2"),
                                       run_on("loop2", 4'000'000'000, false, "d3")};
    dated[0].file = "one.csv";
    dated[1].file = "two.csv";
    EXPECT_EQ(labels_of(dated), (Labels{"vda one.csv", "vda two.csv", "loop2"}));
    EXPECT_EQ(labels_of({run_of("a/x.csv", "A", "h", "1"), run_of("b/x.csv", "B", "h", "1")}), (Labels{"A", "B"}));
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h1", "1"), run_of("b.csv", "A", "h2", "2")}), (Labels{"h1", "h2"}));
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h", "1"), run_of("b.csv", "A", "h", "2")}), (Labels{"a.csv", "b.csv"}));
    // A model known for one run only gives way to a fact known for both.
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h1", "1"), run_of("b.csv", nullptr, "h2", "1")}), (Labels{"h1", "h2"}));
    // A timeline without its JSON is named by its file.
    EXPECT_EQ(labels_of({run_of("dir/a.csv", nullptr, nullptr, nullptr), run_of("b.csv", "A", "h", "1")}),
              (Labels{"a.csv", "A"}));
    EXPECT_EQ(labels_of({run_of("a/x.csv", nullptr, nullptr, nullptr), run_of("b/x.csv", nullptr, nullptr, nullptr)}),
              (Labels{"x.csv a/x.csv", "x.csv b/x.csv"}));
    EXPECT_EQ(labels_of({run_of("a.csv", "A", "h", "1"), run_of("b.csv", "B", "h", "1")}, {"old", "new"}),
              (Labels{"old", "new"}));
    // Sizes at a unit's edge, and beyond the largest unit, with no exponent.
    EXPECT_EQ(labels_of({run_on("vda", 999'400'000, false), run_on("vda", 999'600'000, false)}),
              (Labels{"999 MB", "1 GB"}));
    EXPECT_EQ(labels_of({run_on("vda", 9'223'372'036'854'775'807u, false), run_on("vda", 999, false)}),
              (Labels{"9223 PB", "999 B"}));
}

// The facts come from each run's JSON, each checked: a text of the right type and length, a figure
// that is a number a drive could give, a size in range; the program from the build.
TEST(Facts, ReadAndChecked) {
    watch::Ending run;
    watch::read_saved_json(R"({"device": "/dev/vda", "device_model": "A", "device_serial": "S1", "host": "h",
                          "kernel": "6.18.0", "file_system": "ext4", "date": "2026-12-22T10:00:00+00:00",
                          "build_timed_sync": true, "build_total_bytes": 8000000000, "figure_text": "7.54"})",
                      run);
    ASSERT_TRUE(run.context && run.context->device && run.context->mount && run.context->build);
    EXPECT_EQ(run.context->device->name, "/dev/vda");
    EXPECT_EQ(run.context->device->serial, "S1");
    EXPECT_EQ(run.context->machine.kernel, "6.18.0");
    EXPECT_EQ(run.context->mount->type, "ext4");
    EXPECT_EQ(run.context->build->timed_sync, true);
    EXPECT_EQ(run.planned, 8'000'000'000u);
    EXPECT_TRUE(run.plan_known);
    EXPECT_EQ(run.figure, "7.54");
    for (const char* json : {R"({"figure_text": 7})", R"({"figure_text": "nan"})", R"({"figure_text": "1e300"})",
                             R"({"figure_text": "-3"})", R"({"figure_text": "7 Gbit/s"})", R"({"figure_text": "0x1p10"})",
                             R"({"figure_text": " 5"})", R"({"figure_text": "5 "})", R"({"figure_text": "inf"})",
                             R"([1, 2])", "not json",
                             R"({"build_total_bytes": -1, "device": 3, "host": ""})",
                             R"({"build_total_bytes": 1e30, "build_timed_sync": "yes"})"}) {
        watch::Ending checked;
        checked.plan_known = false;
        watch::read_saved_json(json, checked);
        const watch::Report report = watch::report_from(checked, {});
        EXPECT_FALSE(checked.figure) << json;
        EXPECT_FALSE(checked.plan_known) << json;
        EXPECT_FALSE(checked.context && checked.context->device) << json;
        EXPECT_FALSE(checked.context && !checked.context->machine.host.empty()) << json;
        EXPECT_FALSE(report.timed_sync) << json;
    }
    watch::Ending long_text;
    watch::read_saved_json("{\"host\": \"" + std::string(300, 'x') + "\", \"program\": \"simple_ssd_write_fp_timed_sync\"}",
                      long_text);
    ASSERT_TRUE(long_text.context);
    EXPECT_TRUE(long_text.context->machine.host.empty());
    EXPECT_EQ(watch::report_from(long_text, {}).timed_sync, true);  // an older JSON names the program alone
    // A size up to the largest count taken, no more.
    watch::Ending largest;
    largest.plan_known = false;
    watch::read_saved_json(R"({"build_total_bytes": 9223372036854775807})", largest);
    EXPECT_TRUE(largest.plan_known);
    EXPECT_EQ(largest.planned, watch::largest_count);
    watch::Ending past;
    past.plan_known = false;
    watch::read_saved_json(R"({"build_total_bytes": 9223372036854775808})", past);
    EXPECT_FALSE(past.plan_known);
    // A stacked device of up to four drives is named by theirs; of more, by none.
    for (const int drives : {4, 5}) {
        std::string list;
        for (int i = 0; i < drives; ++i) {
            list += std::string(i == 0 ? "" : ", ") + R"({"counted": "/dev/sd)" + std::string(1, static_cast<char>('a' + i)) +
                    R"(", "model": "A", "serial": ")" + std::to_string(i) + "\"}";
        }
        watch::Ending stacked;
        watch::read_saved_json(R"({"device": "/dev/md0", "drives": [)" + list + "]}", stacked);
        const watch::Report report = watch::report_from(stacked, {});
        EXPECT_EQ(report.model, drives == 4 ? std::optional<std::string>("A") : std::nullopt) << drives;
        EXPECT_EQ(report.serial, drives == 4 ? std::optional<std::string>("0+1+2+3") : std::nullopt) << drives;
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream lines(text);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    return rows;
}

// Each character of a row, a character of several bytes as one column.
std::vector<std::string> characters(const std::string& row) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if ((static_cast<unsigned char>(row[i]) & 0xc0) != 0x80) {
            result.emplace_back();
        }
        result.back() += row[i];
    }
    return result;
}

// Two 8 GB runs on one drive: a buffered one judged at 8 Gbit/s with its figure and a 2.4 GB
// backlog, and a timed-sync one too short to judge.
std::vector<watch::SavedRun> a_judged_run_and_a_short_one() {
    std::vector<watch::SavedRun> runs{run_on("vda", 8'000'000'000, false), run_on("vda", 8'000'000'000, true)};
    runs[0].report.ending.figure = "7.54009";
    runs[0].report.figures.drive_span = watch::Span{1, 11, 1e10};
    runs[0].report.figures.averaged = true;
    runs[0].report.figures.judged = true;
    runs[0].report.figures.largest_backlog = 2'400'000'000;
    return reported(runs);
}

// Columns line up whatever the width of the labels, multi-byte ones included, under a heading of
// names over units; what every run shares is said once above; a label's control characters
// cannot reach the terminal.
TEST(Table, ColumnsAlignedUnderNamesAndUnits) {
    std::vector<watch::SavedRun> runs = a_judged_run_and_a_short_one();
    for (watch::SavedRun& run : runs) {
        run.report.ending.context->machine.kernel = "6.18.0";
        run.report.ending.context->mount = watch::Mount{"ext4", "", "/"};
    }
    runs[1].report.ending.context->machine.date.clear();
    runs[0].label = "x";
    runs[1].label = "a much longer label caf\xc3\xa9\x1b[31m\x7f";
    runs[0].report.figures.median_second = runs[0].report.figures.fifth_percentile = runs[0].report.figures.ninety_fifth_percentile = 1e9;
    runs[1].report.figures.largest_backlog = 2'400'000'000'000;
    runs[0].report.figures.verdict = watch::Verdict{};
    runs[0].report.figures.verdict->by = {watch::Limit::program, watch::Limit::others};
    const std::string table = watch::comparison_table(reported(runs));
    const auto rows = lines_of(table);
    ASSERT_EQ(rows.size(), 5u) << table;
    EXPECT_EQ(rows[0], "all runs: vda, QEMU HARDDISK, vm, Linux 6.18.0, ext4, 8 GB, no fall, the backlog the machine's");
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_EQ(table.find('\x7f'), std::string::npos) << table;
    const std::string& names = rows[1];
    const std::string& units = rows[2];
    for (const char* column : {"run", "program", "figure", "drive", "stalls", "sync", "busy", "limited", "backlog"}) {
        EXPECT_NE((" " + names + " ").find(" " + std::string(column) + " "), std::string::npos) << column << " in " << names;
    }
    // Each right-aligned column, its unit and its values end where its name ends.
    for (const auto& [name, unit] : {std::pair{"figure", "Gbit/s"}, {"drive", "Gbit/s"}, {"stalls", ""}}) {
        const std::size_t end = names.find(name) + std::string(name).size() - 1;
        EXPECT_EQ(units.substr(end + 1 - std::string(unit).size(), std::string(unit).size()), unit) << units;
        for (std::size_t r = 3; r < rows.size(); ++r) {
            const auto shown = characters(rows[r]);
            ASSERT_GT(shown.size(), end + 1) << rows[r];
            EXPECT_NE(shown[end], " ") << name << " in " << rows[r];
            EXPECT_EQ(shown[end + 1], " ") << name << " in " << rows[r];
        }
    }
    EXPECT_NE(rows[3].find(" buffered "), std::string::npos) << rows[3];
    EXPECT_NE(rows[4].find(" timed-sync "), std::string::npos) << rows[4];
    EXPECT_NE((rows[3] + " ").find(" 2.4 "), std::string::npos) << "the backlog in GB: " << rows[3];
    EXPECT_NE((rows[4] + " ").find(" 2400 "), std::string::npos) << "a backlog past 999 GB, no exponent: " << rows[4];
    EXPECT_NE(rows[3].find(" program+others "), std::string::npos) << rows[3];
    // What limited it reads from the left: it starts where its heading starts.
    const std::size_t limited = names.find("limited by");
    EXPECT_EQ(characters(rows[3])[limited], "p") << rows[3];
    EXPECT_EQ(characters(rows[3])[limited - 1], " ") << rows[3];
    // A run too short to judge has no count of stalls, which 0 would claim.
    const std::size_t stalls = names.find("stalls") + std::string("stalls").size() - 1;
    EXPECT_EQ(characters(rows[3])[stalls], "0") << rows[3];
    EXPECT_EQ(characters(rows[4])[stalls], "-") << rows[4];
}

// A comparison left with one run (the others unreadable) shows it whole: its facts in their
// columns, nothing said of all runs (within 120 columns, the least needed figures give way).
TEST(Table, OneRunShownWhole) {
    std::vector<watch::SavedRun> one{run_on("vda", 8'000'000'000, false)};
    one[0].label = "x";
    const auto rows = lines_of(watch::comparison_table(one));
    ASSERT_EQ(rows.size(), 3u);
    for (const char* column : {"run", "device", "model", "host", "kernel", "program", "size", "figure", "drive", "stalls", "limited"}) {
        EXPECT_NE((" " + rows[0] + " ").find(" " + std::string(column) + " "), std::string::npos) << column << " in " << rows[0];
    }
    EXPECT_NE(rows[2].find(" vda "), std::string::npos) << rows[2];
}

// For a script: every column, its name in snake_case with its unit, raw numbers in SI units,
// unknown values empty, text quoted where it must be.
TEST(Table, CsvForScripts) {
    std::vector<watch::SavedRun> runs = a_judged_run_and_a_short_one();
    runs[0].label = "say \"hi\", twice";
    runs[1].label = "b";
    runs[0].report.figures.slowdown = watch::Slowdown{3.5e9, 8e9, 4, 2e9, 2.5e8};
    runs[0].report.figures.written = 8'000'000'000;
    runs[0].report.figures.drive_total = 8'100'000'000;
    runs[0].report.figures.wall_seconds = 12;
    runs[0].report.figures.last_write = 10;
    runs[0].report.figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, 0.5};
    runs[1].report.figures.drives_own_backlog = true;
    const auto rows = lines_of(watch::comparison_csv(reported(runs)));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              "run,device,device_model,device_serial,host,kernel,file_system,program,size_bytes,figure_bits_per_second,"
              "drive_bits_per_second,drive_span_bits_per_second,drive_busy_writing_bits_per_second,figure_drive_share,"
              "figure_drive_share_at_most,program_on_cpu_share,program_waiting_for_cpu_share,program_cpu_quota_share,"
              "program_held_by_writeback_share,program_in_the_sync_share,program_other_waits_share,drive_read_bytes,"
              "drive_discard_bytes,median_bits_per_second,p5_bits_per_second,p95_bits_per_second,stalls,"
              "longest_stall_seconds,fell_at_bytes,fell_from_bits_per_second,fell_to_bits_per_second,"
              "drive_bytes_per_file_byte,sync_seconds,sync_seconds_is_bound,drive_idle_seconds,request_bytes,"
              "request_seconds,requests_in_flight,busy_share,limited_by,backlog_bytes,backlog_of,date,file");
    EXPECT_EQ(rows[1],
              "\"say \"\"hi\"\", twice\",/dev/vda,QEMU HARDDISK,,vm,,,buffered,8000000000,7540090000,8000000000,,,,,,,,,,,,,,,,0,,"
              "3500000000,16000000000,2000000000,1.0125,2,false,0,1000000,0.0032,28,0.5,,2400000000,machine,"
              "2026-12-22T10:00:00+00:00,vda.csv");
    EXPECT_EQ(rows[2], "b,/dev/vda,QEMU HARDDISK,,vm,,,timed-sync,8000000000,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,0,drive,"
                       "2026-12-22T10:00:00+00:00,vda.csv");
}

// The picture's data axis holds all each drive wrote, past the largest file, and two runs of
// one rate are told apart by their dashes.
TEST(Picture, AxisToTheDrivesCountsAndRunsApart) {
    std::vector<watch::SavedRun> runs = a_judged_run_and_a_short_one();
    runs[0].report.figures.written = runs[1].report.figures.written = 8'000'000'000;
    runs[0].report.figures.drive_total = 9'500'000'000;
    const std::string script = watch::comparison_script(reported(runs), "t");
    EXPECT_NE(script.find("set xrange [0:9.5]"), std::string::npos) << script;
    EXPECT_NE(script.find("dashtype 1 linecolor"), std::string::npos) << script;
    EXPECT_NE(script.find("dashtype 2 linecolor"), std::string::npos) << script;
}

// A run a second at `rate` bytes a second, for two seconds, on a drive.
watch::SavedRun steady_run(double rate) {
    watch::SavedRun run = run_on("vda", static_cast<std::uint64_t>(2 * rate), false);
    const auto at = [&](double seconds) { return static_cast<std::uint64_t>(seconds * rate); };
    run.report.figures.drive_span = watch::Span{0, 2, 2 * rate};
    run.report.figures.written = at(2);
    run.report.figures.drive_total = at(2);
    run.report = watch::report_from(run.report.ending, run.report.figures);
    run.report.samples = {{0, 0, 0, 0, 0}, {1, at(1), at(1), 0, 0}, {2, at(2), at(2), 0, 0}};
    return run;
}

// Runs up to ten times apart share a linear rate axis; further apart, a logarithmic one from a
// decade below the slowest run's, which the stalls slower still are drawn at.
TEST(Picture, LogarithmicAxisPastTenTimes) {
    const std::string ten = watch::comparison_script({steady_run(1e9), steady_run(1e8)}, "t");
    EXPECT_EQ(ten.find("logscale"), std::string::npos) << ten;
    EXPECT_NE(ten.find("set yrange [0:"), std::string::npos) << ten;
    const std::string further = watch::comparison_script({steady_run(1e9), steady_run(0.99e8)}, "t");
    EXPECT_NE(further.find("set logscale y 10"), std::string::npos) << further;
    EXPECT_NE(further.find("set yrange [0.01:"), std::string::npos) << further;
}

TEST(Spread, MedianOfOddAndEven) {
    const auto odd = watch::spread_of({8.65, 6.71, 7.5, 7.9, 7.2});
    ASSERT_TRUE(odd);
    EXPECT_DOUBLE_EQ(odd->median, 7.5);
    EXPECT_DOUBLE_EQ(odd->smallest, 6.71);
    EXPECT_DOUBLE_EQ(odd->largest, 8.65);
    EXPECT_NEAR(odd->spread, (8.65 - 6.71) / 7.5, 1e-12);
    const auto even = watch::spread_of({4, 1, 3, 2});
    ASSERT_TRUE(even);
    EXPECT_DOUBLE_EQ(even->median, 2.5);
    EXPECT_FALSE(watch::spread_of({}));
    EXPECT_DOUBLE_EQ(watch::spread_of({0, 0, 0})->spread, 0) << "runs of one rate, if nothing, spread none";
    const auto rates = watch::spread_of({8.65e9 / 8, 6.71e9 / 8, 7.5e9 / 8, 7.9e9 / 8, 7.2e9 / 8});
    EXPECT_EQ(watch::median_line("the benchmark's figure", *rates, 5),
              "the benchmark's figure: median 7.5 Gbit/s over 5 runs (6.71 to 8.65; spread 26%)");
}

// The table fits a terminal of 120 columns, the least needed columns giving way to long labels
// (the CSV keeps every one), and shows no column that only repeats the labels.
TEST(Table, FitsAndDoesNotRepeatTheLabels) {
    std::vector<watch::SavedRun> runs{run_on("vda", 8'000'000'000, false), run_on("loop0", 4'000'000'000, true)};
    for (watch::SavedRun& run : runs) {
        run.report.ending.figure = "7.54009";
        run.report.figures.drive_span = watch::Span{1, 11, 1e10};
        run.report.figures.averaged = run.report.figures.judged = true;
        run.report.figures.wall_seconds = 12;
        run.report.figures.last_write = 10;
        run.report.figures.slowdown = watch::Slowdown{3.5e9, 8e9, 4, 2e9, 2.5e8};
        run.report.figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, 0.5};
        run.report.figures.verdict = watch::Verdict{};
        run.report.figures.verdict->by = {watch::Limit::drive, watch::Limit::others};
    }
    runs[1].report.ending.context->device->model = "Loopback";
    runs[1].report.figures.drives_own_backlog = true;
    runs = reported(runs);
    watch::label_runs(runs, {});
    ASSERT_EQ(runs[0].label, "vda");
    auto rows = lines_of(watch::comparison_table(runs));
    ASSERT_EQ(rows.size(), 5u);  // what all runs share, the heading's names and units, the runs
    EXPECT_EQ((rows[1] + " ").find(" device "), std::string::npos) << rows[1];
    EXPECT_NE((rows[1] + " ").find(" size "), std::string::npos) << "not in the label: " << rows[1];
    watch::label_runs(runs, {"vda 8 GB", "loop0 4 GB timed-sync"});
    rows = lines_of(watch::comparison_table(runs));
    for (const char* repeated : {" device ", " size ", " program "}) {
        EXPECT_EQ((rows[1] + " ").find(repeated), std::string::npos) << repeated << "in " << rows[1];
    }
    std::vector<std::string> long_labels{std::string(60, 'a'), std::string(50, 'b')};
    for (const std::vector<std::string>& given : {std::vector<std::string>{}, long_labels}) {
        watch::label_runs(runs, given);
        for (const std::string& row : lines_of(watch::comparison_table(runs))) {
            EXPECT_LE(characters(row).size(), watch::table_width) << row;
        }
    }
    EXPECT_EQ(lines_of(watch::comparison_csv(runs))[0].find("run,device,device_model,device_serial,host,kernel"), 0u);
}

}  // namespace
