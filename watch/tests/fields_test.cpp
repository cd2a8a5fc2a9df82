#include "compare.hpp"
#include "fields.hpp"
#include "json.hpp"
#include "prometheus.hpp"
#include "summary.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A run with every figure there is: on a stacked device of one drive, judged, with a fall, a
// stall, heat past its warning, a verdict, a sync, the kernel's thresholds.
watch::Report a_run_with_everything() {
    watch::Ending ending;
    ending.program = "simple_ssd_write_fp";
    ending.planned = 40'000'000'000;
    ending.figure = "5.6";
    ending.threshold = watch::WritebackThreshold{400'000'000, true, 800'000'000};
    watch::Context context;
    context.device = watch::Device{"/dev/md127", "M", "F", "S", std::uint64_t{1'000'000'000'000}};
    context.machine = {"host", "6.1.0", "2026-12-22T10:55:00+01:00", 1'798'000'000};
    context.mount = watch::Mount{"ext4", "/dev/md127", "/mnt"};
    context.build = watch::Build{10'000'000, 4000, 40'000'000'000, false};
    const watch::Thermometer thermometer{"nvme", {}, 70, 80, false};
    context.thermometer = thermometer;
    watch::Stack stack;
    stack.kind = "md";
    stack.name = "data";
    stack.level = "raid1";
    watch::StackedDrive drive;
    drive.device = watch::Device{"/dev/nvme0n1", "M", "F", "S0", std::uint64_t{1'000'000'000'000}};
    drive.counted = "nvme0n1";
    drive.thermometer = thermometer;
    stack.drives.push_back(drive);
    context.stack = stack;
    context.throttle = watch::Throttle{200'000'000, "9:127", "/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device"};
    ending.context = context;

    watch::Figures figures;
    figures.wall_seconds = 60.123;
    figures.written = 40'000'000'000;
    figures.last_write = 54.36;
    figures.data_on_drive = 55;
    figures.sync_flushes = watch::Flushes{3, 2100};
    figures.sync_within = 0.07;
    figures.drive_span = watch::Span{2, 59, 40'100'000'000, 1.5};
    figures.drive_total = 40'100'000'000;
    figures.drive_before = 20'000'000;
    figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, 0.5};
    figures.requests_after_fall = figures.requests;
    figures.judged = figures.averaged = true;
    figures.drive_began = 2;
    figures.backlog_when_began = 300'000'000;
    figures.median_second = figures.fifth_percentile = figures.ninety_fifth_percentile = 7e8;
    figures.slowest_second = figures.fastest_second = 7e8;
    figures.stalls.count = 1;
    figures.stalls.each.push_back({10, 0.6, 5e9});
    figures.largest_backlog = 4'700'000'000;
    figures.slowdown = watch::Slowdown{12e9, 20e9, 14, 9e8, 4e8};
    figures.heat = watch::Heat{40, 40, 75, 75, 20, 11e9};
    watch::Verdict verdict;
    verdict.by = {watch::Limit::drive, watch::Limit::others};
    verdict.busy = 0.9;
    verdict.busiest_drive = 0;
    verdict.at_freerun = 0.3;
    verdict.sync_seconds = 5.763;
    figures.verdict = verdict;
    figures.page_cache_rate = 6e8;
    figures.page_cache_share = 0.8;
    watch::Ending of_the_drive;
    of_the_drive.context = watch::Context{};
    of_the_drive.context->thermometer = thermometer;
    return watch::report_from(ending, figures, {watch::report_from(of_the_drive, figures)});
}

// The same interrupted, on a drive that could not be seen.
watch::Report an_interrupted_run_without_a_drive() {
    watch::Ending ending;
    ending.exit_status = 130;
    ending.no_drive = "/sys is not mounted";
    return watch::report_from(ending, {});
}

// Every key of the JSON, nested ones too.
void keys_of(const nlohmann::json& json, std::set<std::string>& keys) {
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            keys.insert(key);
            keys_of(value, keys);
        }
    } else if (json.is_array()) {
        for (const auto& value : json) {
            keys_of(value, keys);
        }
    }
}

// The names a section of the watcher's man pages sets in bold: of each page's first section
// whose heading names `heading`, up to the next heading.
std::set<std::string> documented(const std::string& heading) {
    std::set<std::string> names;
    for (const char* page : {"simple_ssd_write_fp_watch.1.in", "simple_ssd_write_fp_watch.5.in"}) {
        std::ifstream file(std::string(MAN_PAGES) + "/" + page);
        bool inside = false;
        for (std::string line; std::getline(file, line);) {
            if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
                inside = line.find(heading) != std::string::npos;
                continue;
            }
            std::size_t first_bold = 0;
            if (line.rfind(".B ", 0) == 0) {
                first_bold = 2;  // every word
            } else if (line.rfind(".BR ", 0) == 0) {
                first_bold = 0;
            } else if (line.rfind(".RB ", 0) == 0) {
                first_bold = 1;
            } else {
                continue;
            }
            if (!inside) {
                continue;
            }
            std::vector<std::string> words;
            std::istringstream rest(line.substr(line.find(' ') + 1));
            for (std::string word; rest >> std::ws && !rest.eof();) {
                if (rest.peek() == '"') {
                    rest.get();
                    std::getline(rest, word, '"');
                } else {
                    rest >> word;
                }
                words.push_back(word);
            }
            for (std::size_t i = 0; i < words.size(); ++i) {
                const bool bold = first_bold == 2 || i % 2 == first_bold;
                // Not the metrics' prefix, which the page gives alone.
                if (bold && !words[i].empty() && words[i].find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") ==
                                                     std::string::npos && words[i][0] >= 'a' && words[i].back() != '_') {
                    names.insert(words[i]);
                }
            }
        }
    }
    return names;
}

// The values some keys take, which the pages set in bold beside them, and the commands they name.
const std::set<std::string> values{"throttle", "processors", "drive", "program", "kernel", "others", "machine",
                                   "dm",     "md",      "buffered", "timed_sync", "iostat"};

// Every key the JSON writes is in the man page, and every key the page gives is written.
TEST(Fields, TheManPageHoldsTheJsonsKeys) {
    std::set<std::string> written;
    for (const watch::Report& report : {a_run_with_everything(), an_interrupted_run_without_a_drive()}) {
        keys_of(nlohmann::json::parse(watch::account_json(report, {"t.csv"})), written);
    }
    for (const watch::Field& field : watch::fields()) {
        for (const char* key : {field.json_key, field.json_group, field.drive_key}) {
            if (key != nullptr) {
                written.insert(key);
            }
        }
    }
    const std::set<std::string> pages = documented("JSON");
    ASSERT_FALSE(pages.empty()) << "no section on the JSON in " << MAN_PAGES;
    for (const std::string& key : written) {
        EXPECT_TRUE(pages.count(key)) << key << " is written but not documented";
    }
    for (const std::string& name : pages) {
        EXPECT_TRUE(written.count(name) || values.count(name)) << name << " is documented but not written";
    }
}

// The same of Prometheus' metrics, beside its labels.
TEST(Fields, TheManPageHoldsPrometheusMetrics) {
    const std::string text = watch::prometheus_text(a_run_with_everything(), watch::RepeatMedians{3, 1e9, 9e8}) +
                             watch::prometheus_text(an_interrupted_run_without_a_drive());
    std::set<std::string> metrics;
    std::set<std::string> labels;
    std::istringstream lines(text);
    const std::string prefix = "simple_ssd_write_fp_";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP " + prefix, 0) == 0) {
            const std::size_t from = 7 + prefix.size();
            metrics.insert(line.substr(from, line.find(' ', from) - from));
        } else if (line.rfind(prefix, 0) == 0) {
            for (std::size_t at = line.find('{') + 1; at < line.find('}'); at = line.find(",", line.find('"', line.find('"', at) + 1)) + 1) {
                labels.insert(line.substr(at, line.find('=', at) - at));
                if (line.find(",", line.find('"', line.find('"', at) + 1)) > line.find('}')) {
                    break;
                }
            }
        }
    }
    for (const watch::Field& field : watch::fields()) {
        if (field.metric != nullptr) {
            metrics.insert(field.metric);
        }
    }
    const std::set<std::string> pages = documented("Prometheus");
    ASSERT_FALSE(pages.empty()) << "no section on Prometheus in " << MAN_PAGES;
    for (const std::string& metric : metrics) {
        EXPECT_TRUE(pages.count(metric)) << metric << " is written but not documented";
    }
    EXPECT_TRUE(labels.count("device") && labels.count("drive") && labels.count("by")) << text;
    for (const std::string& name : pages) {
        EXPECT_TRUE(metrics.count(name) || labels.count(name) || values.count(name))
            << name << " is documented but not written";
    }
}

// A figure is written at the precision it was measured to, in every output alike: a sync from
// 54.36 s to 60.123 s is 5.763 s, never 5.763000000000002.
TEST(Fields, NumbersAtThePrecisionMeasured) {
    watch::Report report = a_run_with_everything();
    report.ending.context->stack.reset();
    report.figures.sync_within.reset();
    report = watch::report_from(report.ending, report.figures);
    ASSERT_NE(60.123 - 54.36, 5.763);
    const std::string json = watch::account_json(report, {});
    EXPECT_NE(json.find("\"sync_seconds\": 5.763,"), std::string::npos) << json;
    EXPECT_NE(watch::prometheus_text(report).find("simple_ssd_write_fp_sync_seconds{"), std::string::npos);
    EXPECT_NE(watch::prometheus_text(report).find("} 5.763\n"), std::string::npos);
    watch::SavedRun run;
    run.report = report;
    EXPECT_NE(watch::comparison_csv({run}).find(",5.763,"), std::string::npos) << watch::comparison_csv({run});
    EXPECT_EQ(watch::measured(5.763000000000002, watch::Unit::seconds), 5.763);
    EXPECT_EQ(watch::measured(7.54009e9 / 8, watch::Unit::rate, true), 7'540'090'000);
    EXPECT_EQ(watch::measured(69.85, watch::Unit::celsius), 69.85);
}

// Every output of a run says the same: a sync inside one interval is its bound, 0.07 s, in the
// summary, the JSON, Prometheus and the CSV (Prometheus once gave 0), and the verdict is one.
TEST(Fields, EveryOutputSaysTheSame) {
    watch::Report report = a_run_with_everything();
    report.ending.context->stack.reset();
    report.figures.last_write = report.figures.wall_seconds;
    report = watch::report_from(report.ending, report.figures);
    std::string summary;
    for (const std::string& line : watch::summary(report)) {
        summary += line + "\n";
    }
    EXPECT_NE(summary.find("within 0.07 s of the benchmark's last write"), std::string::npos) << summary;
    const nlohmann::json json = nlohmann::json::parse(watch::account_json(report, {}));
    EXPECT_EQ(json.at("sync_seconds"), 0.07);
    EXPECT_EQ(json.at("limited_by"), (nlohmann::json{"drive", "others"}));
    const std::string prometheus = watch::prometheus_text(report);
    for (const char* series : {"simple_ssd_write_fp_sync_seconds{", ",by=\"drive\"} 1\n", ",by=\"others\"} 1\n",
                               ",by=\"program\"} 0\n"}) {
        EXPECT_NE(prometheus.find(series), std::string::npos) << series << " in\n" << prometheus;
    }
    EXPECT_NE(prometheus.find("} 0.07\n", prometheus.find("simple_ssd_write_fp_sync_seconds{")), std::string::npos);
    watch::SavedRun run;
    run.report = report;
    const std::string csv = watch::comparison_csv({run});
    EXPECT_NE(csv.find(",0.07,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",drive+others,"), std::string::npos) << csv;
}

}  // namespace
