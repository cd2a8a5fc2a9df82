/*
 * Renders a run's account and measured figures as Prometheus exposition text and checks the lines
 * that come out. Two builders give a finished run, which a test alters in the one respect it is
 * about; report_from joins account and figures, and prometheus_text writes the result. series_of
 * then indexes the text by metric name and checks its form on the way. Where several series share
 * a name, or the escaping itself matters, the tests search the raw text instead.
 */
#include "prometheus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Leaves exit_status and program at their defaults, which the tests rely on: the rates are
// written, and the program label reads "buffered".
watch::Ending an_account(const std::string& model, const std::string& mount_point) {
    watch::Ending account;
    account.planned = 40'000'000'000;
    // In Gbit/s: 7.54009e9 / 8 gives the 942511250 bytes a second expected of the figure series.
    account.figure = "7.54009";
    account.context = watch::Context{};
    // After the model come the firmware, expected as a label of the info series, and the serial,
    // expected among the drive's labels.
    account.context->device = watch::Device{"/dev/nvme0n1", model, std::string("1B4QFXO7"), std::string("S5GXNF0R"),
                                            std::uint64_t{1'000'204'886'016}};
    account.context->mount = watch::Mount{"ext4", "/dev/nvme0n1p2", mount_point};
    account.context->machine = {"bench", "6.1.0", "2026-12-22T10:55:00+01:00", 1'798'000'000};
    return account;
}

watch::Figures a_judged_run() {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.written = 40'000'000'000;
    figures.drive_total = 40'100'000'000;
    // From 2 s to 59 s: 40.1e9 bytes over 57 s is 703508771.9, expected as 703508772.
    figures.drive_span = watch::Span{2, 59, 40'100'000'000};
    figures.judged = true;
    figures.averaged = true;
    figures.median_second = 8.75e8;
    // With wall_seconds at 60, the last write at 52 leaves the 8 s expected as sync_seconds.
    figures.last_write = 52;
    figures.largest_backlog = 4'700'000'000;
    figures.stalls.idle_seconds = 1.5;
    figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, 0.5};
    return figures;
}

// Each metric: one HELP, one TYPE, then its series, with no timestamp.
std::map<std::string, std::string> series_of(const std::string& text) {
    std::map<std::string, std::string> series;
    std::map<std::string, int> helps;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            // The name runs from after "# HELP " (7 characters) to the next space; a second HELP
            // for it makes the count 2 and fails.
            EXPECT_EQ(++helps[line.substr(7, line.find(' ', 7) - 7)], 1) << line;
            continue;
        }
        if (line.rfind("# ", 0) == 0) {
            continue;
        }
        const std::size_t brace = line.find('{');
        // The last "} " and not the first, since a label value may hold those characters itself;
        // the number starts two past it.
        const std::size_t value = line.rfind("} ");
        EXPECT_NE(brace, std::string::npos) << line;
        EXPECT_EQ(line.find(' ', value + 2), std::string::npos) << "a timestamp or more: " << line;
        // Series that differ only in labels share a key, so the last one read stays.
        series[line.substr(0, brace)] = line.substr(brace);
    }
    return series;
}

// The figures in base units, the labels on every series; the benchmark's Gbit/s as bytes a second.
TEST(Prometheus, FiguresInBaseUnitsWithTheDrivesLabels) {
    const std::string text = watch::prometheus_text(watch::report_from(an_account("Samsung", "/mnt/data"), a_judged_run()));
    const auto series = series_of(text);
    ASSERT_TRUE(series.count("simple_ssd_write_fp_figure_bytes_per_second")) << text;
    EXPECT_EQ(series.at("simple_ssd_write_fp_figure_bytes_per_second"),
              "{device=\"/dev/nvme0n1\",model=\"Samsung\",serial=\"S5GXNF0R\",fstype=\"ext4\",mountpoint=\"/mnt/data\","
              "program=\"buffered\",size_bytes=\"40000000000\"} 942511250");
    // Printed at the precision measured, whole bytes a second: no digits of rounding error.
    const std::string drive = series.at("simple_ssd_write_fp_drive_span_write_bytes_per_second");
    EXPECT_EQ(drive.substr(drive.rfind(' ') + 1), "703508772") << drive;
    watch::Figures odd = a_judged_run();
    // The sum is 0.30000000000000004 as a double, so printing every digit would fail the check for
    // 0.3.
    odd.stalls.idle_seconds = 0.1 + 0.2;  // more digits than it was measured to
    odd.median_second = std::nan("");
    odd.requests->average_bytes = HUGE_VAL;
    const auto odd_series = series_of(watch::prometheus_text(watch::report_from(an_account("m", "/mnt"), odd)));
    const std::string idle = odd_series.at("simple_ssd_write_fp_drive_idle_seconds");
    EXPECT_EQ(idle.substr(idle.rfind(' ') + 1), "0.3") << idle;
    // A figure that is no finite number is no series.
    EXPECT_FALSE(odd_series.count("simple_ssd_write_fp_drive_write_median_bytes_per_second"));
    EXPECT_FALSE(odd_series.count("simple_ssd_write_fp_drive_request_bytes"));
    // Leaving out the infinite average does not take the other request figures with it.
    EXPECT_TRUE(odd_series.count("simple_ssd_write_fp_drive_request_seconds"));
    EXPECT_NE(series.at("simple_ssd_write_fp_run_timestamp_seconds").find("} 1798000000"), std::string::npos);
    EXPECT_NE(series.at("simple_ssd_write_fp_stalls").find("} 0"), std::string::npos);
    // The newline closes each expected value, so "} 8" cannot match 80; getline took it off, hence
    // it is added back before the search.
    for (const auto& [name, value] : {std::pair{"sync_seconds", "} 8\n"}, {"largest_backlog_bytes", "} 4700000000\n"},
                                      {"backlog_is_drive_own", "} 0\n"}, {"drive_idle_seconds", "} 1.5\n"},
                                      {"drive_request_bytes", "} 1000000\n"}, {"drive_requests_in_flight", "} 28\n"},
                                      {"drive_busy_ratio", "} 0.5\n"}}) {
        const std::string metric = std::string("simple_ssd_write_fp_") + name;
        ASSERT_TRUE(series.count(metric)) << metric << " in\n" << text;
        EXPECT_NE((series.at(metric) + "\n").find(value), std::string::npos) << series.at(metric);
    }
    // What is stable for a drive and a host only: a date would start new series every run.
    EXPECT_EQ(series.at("simple_ssd_write_fp_info"),
              "{device=\"/dev/nvme0n1\",model=\"Samsung\",serial=\"S5GXNF0R\",fstype=\"ext4\",mountpoint=\"/mnt/data\","
              "program=\"buffered\",size_bytes=\"40000000000\",host=\"bench\",kernel=\"6.1.0\",firmware=\"1B4QFXO7\"} 1");
}

// What limited the run: all four series always, 1 for each limit found; all 0 without a verdict.
TEST(Prometheus, WhatLimitedTheRunInAllFourSeries) {
    watch::Figures figures = a_judged_run();
    for (const bool judged : {true, false}) {
        // The same figures serve both passes, so the first pass's verdict must go before the
        // second.
        figures.verdict.reset();
        if (judged) {
            figures.verdict = watch::Verdict{};
            figures.verdict->by = {watch::Limit::program, watch::Limit::others};
        }
        const std::string text = watch::prometheus_text(watch::report_from(an_account("m", "/mnt"), figures));
        for (const auto& [by, found] : {std::pair{"drive", false}, {"program", true}, {"kernel", false}, {"others", true}}) {
            // The leading comma and the closing brace pin by as the last label, after the drive's
            // own.
            const std::string tail = std::string(",by=\"") + by + "\"} " + (found && judged ? "1" : "0") + "\n";
            EXPECT_NE(text.find(tail), std::string::npos) << tail << text;
        }
        // One key for the four series; the call also checks that they share a single HELP.
        EXPECT_EQ(series_of(text).count("simple_ssd_write_fp_limited_by"), 1u);
    }
}

// A run that did not finish gives its status and what it wrote, no rate.
TEST(Prometheus, NoFigureOfARunThatDidNotFinish) {
    watch::Ending interrupted = an_account("Samsung", "/mnt/data");
    interrupted.exit_status = 130;
    // The figures are those of a finished run, so the exit status alone has to hold the rates
    // back.
    const auto series = series_of(watch::prometheus_text(watch::report_from(interrupted, a_judged_run())));
    EXPECT_NE(series.at("simple_ssd_write_fp_exit_status").find("} 130"), std::string::npos);
    EXPECT_TRUE(series.count("simple_ssd_write_fp_written_bytes"));
    for (const char* rate : {"simple_ssd_write_fp_figure_bytes_per_second", "simple_ssd_write_fp_drive_span_write_bytes_per_second",
                             "simple_ssd_write_fp_stalls"}) {
        EXPECT_FALSE(series.count(rate)) << rate;
    }
}

// Outside text stays inside its label value: quotes, backslashes and newlines escaped, bytes that
// are not UTF-8 replaced.
TEST(Prometheus, OutsideTextStaysInItsLabel) {
    // The literals are split before "e" because a hex escape would take it as another digit. The
    // byte 0xff becomes U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(watch::label_value("a\"b\\c\nd\xff" "e"), "a\\\"b\\\\c\\nd\xef\xbf\xbd" "e");
    // Written unescaped, this model would close its label, end the line and leave "evil 2" as a
    // series of its own.
    watch::Ending timed = an_account("x\"} 1\nevil 2", "/m\nn");
    timed.program = "simple_ssd_write_fp_timed_sync";
    const std::string text = watch::prometheus_text(watch::report_from(timed, a_judged_run()));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("evil", 0), std::string::npos) << line;
    }
    // Finding serial= straight after the closing quote shows that the label list goes on past the
    // escaped model.
    EXPECT_NE(text.find("model=\"x\\\"} 1\\nevil 2\",serial="), std::string::npos) << text;
    // The program's name loses its "simple_ssd_write_fp_" prefix in the label.
    EXPECT_NE(text.find("program=\"timed_sync\""), std::string::npos);
}

}  // namespace
