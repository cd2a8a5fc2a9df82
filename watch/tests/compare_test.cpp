#include "compare.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace {

watch::SavedRun run_of(const std::string& file, const char* model, const char* host, const char* date) {
    watch::SavedRun run;
    run.file = file;
    if (model != nullptr) {
        run.model = model;
    }
    if (host != nullptr) {
        run.host = host;
    }
    if (date != nullptr) {
        run.date = date;
    }
    return run;
}

// A run on `device` of `size` bytes, timed or buffered.
watch::SavedRun run_on(const char* device, std::uint64_t size, bool timed, const char* date = "2026-12-22T10:00:00+00:00") {
    watch::SavedRun run = run_of(std::string(device) + ".csv", "QEMU HARDDISK", "vm", date);
    run.device = std::string("/dev/") + device;
    run.planned = size;
    run.timed_sync = timed;
    return run;
}

std::vector<std::string> labels_of(std::vector<watch::SavedRun> runs, const std::vector<std::string>& given = {}) {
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
    watch::SavedRun run;
    watch::read_facts(R"({"device": "/dev/vda", "device_model": "A", "device_serial": "S1", "host": "h",
                          "kernel": "6.18.0", "file_system": "ext4", "date": "2026-12-22T10:00:00+00:00",
                          "build_timed_sync": true, "build_total_bytes": 8000000000, "figure_text": "7.54"})",
                      run);
    EXPECT_EQ(run.device, "/dev/vda");
    EXPECT_EQ(run.serial, "S1");
    EXPECT_EQ(run.kernel, "6.18.0");
    EXPECT_EQ(run.file_system, "ext4");
    EXPECT_EQ(run.timed_sync, true);
    EXPECT_EQ(run.planned, 8'000'000'000u);
    EXPECT_EQ(run.figure, "7.54");
    for (const char* json : {R"({"figure_text": 7})", R"({"figure_text": "nan"})", R"({"figure_text": "1e300"})",
                             R"({"figure_text": "-3"})", R"({"figure_text": "7 Gbit/s"})", R"({"figure_text": "0x1p10"})",
                             R"({"figure_text": " 5"})", R"({"figure_text": "5 "})", R"({"figure_text": "inf"})",
                             R"([1, 2])", "not json",
                             R"({"build_total_bytes": -1, "device": 3, "host": ""})",
                             R"({"build_total_bytes": 1e30, "build_timed_sync": "yes"})"}) {
        watch::SavedRun checked;
        watch::read_facts(json, checked);
        EXPECT_FALSE(checked.figure) << json;
        EXPECT_FALSE(checked.planned) << json;
        EXPECT_FALSE(checked.device) << json;
        EXPECT_FALSE(checked.host) << json;
        EXPECT_FALSE(checked.timed_sync) << json;
    }
    watch::SavedRun long_text;
    watch::read_facts("{\"host\": \"" + std::string(300, 'x') + "\", \"program\": \"simple_ssd_write_fp_timed_sync\"}",
                      long_text);
    EXPECT_FALSE(long_text.host);
    EXPECT_EQ(long_text.timed_sync, true);  // an older JSON names the program alone
    // A size up to the largest count taken, no more.
    watch::SavedRun largest;
    watch::read_facts(R"({"build_total_bytes": 9223372036854775807})", largest);
    EXPECT_EQ(largest.planned, watch::largest_count);
    watch::SavedRun past;
    watch::read_facts(R"({"build_total_bytes": 9223372036854775808})", past);
    EXPECT_FALSE(past.planned);
    // A stacked device of up to four drives is named by theirs; of more, by none.
    for (const int drives : {4, 5}) {
        std::string list;
        for (int i = 0; i < drives; ++i) {
            list += std::string(i == 0 ? "" : ", ") + R"({"model": "A", "serial": ")" + std::to_string(i) + "\"}";
        }
        watch::SavedRun stacked;
        watch::read_facts(R"({"device": "/dev/md0", "drives": [)" + list + "]}", stacked);
        EXPECT_EQ(stacked.model, drives == 4 ? std::optional<std::string>("A") : std::nullopt) << drives;
        EXPECT_EQ(stacked.serial, drives == 4 ? std::optional<std::string>("0+1+2+3") : std::nullopt) << drives;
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
    runs[0].figure = "7.54009";
    runs[0].figures.drive_span = watch::Span{1, 11, 1e10};
    runs[0].figures.averaged = true;
    runs[0].figures.judged = true;
    runs[0].figures.largest_backlog = 2'400'000'000;
    return runs;
}

// Columns line up whatever the width of the labels, multi-byte ones included, under a heading of
// names over units; what every run shares is said once above; a label's control characters
// cannot reach the terminal.
TEST(Table, ColumnsAlignedUnderNamesAndUnits) {
    std::vector<watch::SavedRun> runs = a_judged_run_and_a_short_one();
    runs[0].kernel = runs[1].kernel = "6.18.0";
    runs[0].file_system = runs[1].file_system = "ext4";
    runs[1].date.reset();
    runs[0].label = "x";
    runs[1].label = "a much longer label caf\xc3\xa9\x1b[31m\x7f";
    runs[0].figures.median_second = runs[0].figures.fifth_percentile = runs[0].figures.ninety_fifth_percentile = 1e9;
    runs[1].figures.largest_backlog = 2'400'000'000'000;
    runs[0].figures.verdict = watch::Verdict{};
    runs[0].figures.verdict->by = {watch::Limit::program, watch::Limit::others};
    const std::string table = watch::comparison_table(runs);
    const auto rows = lines_of(table);
    ASSERT_EQ(rows.size(), 5u) << table;
    EXPECT_EQ(rows[0], "all runs: vda, QEMU HARDDISK, vm, Linux 6.18.0, ext4, 8 GB, no fall, the backlog the machine's");
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_EQ(table.find('\x7f'), std::string::npos) << table;
    const std::string& names = rows[1];
    const std::string& units = rows[2];
    for (const char* column : {"run", "program", "figure", "drive", "median", "p5", "p95", "stalls", "drive/file", "sync",
                               "idle", "request", "each", "flight", "busy", "limited", "backlog", "date"}) {
        EXPECT_NE((" " + names + " ").find(" " + std::string(column) + " "), std::string::npos) << column << " in " << names;
    }
    // Each right-aligned column, its unit and its values end where its name ends.
    for (const auto& [name, unit] : {std::pair{"figure", "Gbit/s"}, {"drive", "Gbit/s"}, {"backlog", "GB"}}) {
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
    EXPECT_NE(rows[3].find(" 2.4 "), std::string::npos) << "the backlog in GB: " << rows[3];
    EXPECT_NE(rows[4].find(" 2400 "), std::string::npos) << "a backlog past 999 GB, no exponent: " << rows[4];
    EXPECT_NE(rows[3].find(" program+others "), std::string::npos) << rows[3];
    // The date, last, reads from the left: it starts where its heading starts.
    const std::size_t date = names.find("date");
    EXPECT_EQ(characters(rows[3]).size(), date + std::string("2026-12-22T10:00:00+00:00").size()) << rows[3];
    EXPECT_EQ(characters(rows[3])[date], "2");
    // A run too short to judge has no count of stalls, which 0 would claim.
    const std::size_t stalls = names.find("stalls") + std::string("stalls").size() - 1;
    EXPECT_EQ(characters(rows[3])[stalls], "0") << rows[3];
    EXPECT_EQ(characters(rows[4])[stalls], "-") << rows[4];
}

// A comparison left with one run (the others unreadable) shows it whole: every column, nothing
// said of all runs.
TEST(Table, OneRunShownWhole) {
    std::vector<watch::SavedRun> one{run_on("vda", 8'000'000'000, false)};
    one[0].label = "x";
    const auto rows = lines_of(watch::comparison_table(one));
    ASSERT_EQ(rows.size(), 3u);
    for (const char* column : {"run", "device", "size", "figure", "drive", "stalls", "fell", "limited", "backlog"}) {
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
    runs[0].figures.slowdown = watch::Slowdown{3.5e9, 8e9, 4, 2e9, 2.5e8};
    runs[0].figures.written = 8'000'000'000;
    runs[0].figures.drive_total = 8'100'000'000;
    runs[0].figures.wall_seconds = 12;
    runs[0].figures.last_write = 10;
    runs[0].figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, 0.5};
    runs[1].figures.drives_own_backlog = true;
    const auto rows = lines_of(watch::comparison_csv(runs));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              "run,device,device_model,device_serial,host,kernel,file_system,program,size_bytes,figure_bits_per_second,"
              "drive_bits_per_second,median_bits_per_second,p5_bits_per_second,p95_bits_per_second,stalls,"
              "fell_at_bytes,fell_to_bits_per_second,drive_bytes_per_file_byte,sync_seconds,drive_idle_seconds,"
              "request_bytes,request_seconds,requests_in_flight,busy_share,limited_by,backlog_bytes,backlog_of,date,file");
    EXPECT_EQ(rows[1],
              "\"say \"\"hi\"\", twice\",/dev/vda,QEMU HARDDISK,,vm,,,buffered,8000000000,7540090000,8000000000,,,,0,"
              "3500000000,2000000000,1.0125,2,0,1000000,0.0032,28,0.5,,2400000000,machine,2026-12-22T10:00:00+00:00,vda.csv");
    EXPECT_EQ(rows[2], "b,/dev/vda,QEMU HARDDISK,,vm,,,timed-sync,8000000000,,,,,,,,,,,,,,,,,0,drive,2026-12-22T10:00:00+00:00,vda.csv");
}

// The picture's data axis holds all each drive wrote, past the largest file, and two runs of
// one rate are told apart by their dashes.
TEST(Picture, AxisToTheDrivesCountsAndRunsApart) {
    std::vector<watch::SavedRun> runs = a_judged_run_and_a_short_one();
    runs[0].figures.written = runs[1].figures.written = 8'000'000'000;
    runs[0].figures.drive_total = 9'500'000'000;
    const std::string script = watch::comparison_script(runs, "t");
    EXPECT_NE(script.find("set xrange [0:9.5]"), std::string::npos) << script;
    EXPECT_NE(script.find("dashtype 1 linecolor"), std::string::npos) << script;
    EXPECT_NE(script.find("dashtype 2 linecolor"), std::string::npos) << script;
}

// A run a second at `rate` bytes a second, for two seconds, on a drive.
watch::SavedRun steady_run(double rate) {
    watch::SavedRun run = run_on("vda", static_cast<std::uint64_t>(2 * rate), false);
    const auto at = [&](double seconds) { return static_cast<std::uint64_t>(seconds * rate); };
    run.samples = {{0, 0, 0, 0, 0}, {1, at(1), at(1), 0, 0}, {2, at(2), at(2), 0, 0}};
    run.figures.drive_span = watch::Span{0, 2, 2 * rate};
    run.figures.written = at(2);
    run.figures.drive_total = at(2);
    return run;
}

// Runs up to ten times apart share a linear rate axis; further apart, a logarithmic one from a
// decade below the slowest run's, which the stalls slower still are drawn at.
TEST(Picture, LogarithmicAxisPastTenTimes) {
    const std::string ten = watch::comparison_script({steady_run(1e9), steady_run(1e8)}, "t");
    EXPECT_EQ(ten.find("logscale"), std::string::npos) << ten;
    EXPECT_NE(ten.find("set yrange [0:*]"), std::string::npos) << ten;
    const std::string further = watch::comparison_script({steady_run(1e9), steady_run(0.99e8)}, "t");
    EXPECT_NE(further.find("set logscale y 10"), std::string::npos) << further;
    EXPECT_NE(further.find("set yrange [0.01:*]"), std::string::npos) << further;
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

}  // namespace
