#include "json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

watch::Figures a_finished_run() {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.written = 40'000'000'000;
    figures.last_write = 52;
    return figures;
}

nlohmann::json account_of(watch::Ending account, int status) {
    account.program = "simple_ssd_write_fp";
    account.exit_status = status;
    return nlohmann::json::parse(watch::account_json(watch::report_from(account, a_finished_run()), {}));
}

// The figure in bits a second only where the benchmark printed a whole number; the sync's seconds
// only where the run finished, not where it failed or was interrupted.
TEST(Json, OnlyWhatTheRunShows) {
    struct Case {
        const char* figure;
        bool has_rate;
    };
    for (const Case c : {Case{"5.6", true}, Case{"5.6x", false}, Case{"", false}, Case{"inf", false}}) {
        watch::Ending account;
        account.figure = c.figure;
        const nlohmann::json json = account_of(account, 0);
        EXPECT_EQ(json.contains("figure_bits_per_second"), c.has_rate) << c.figure;
        EXPECT_EQ(json.value("figure_text", ""), c.figure);
    }
    watch::Ending finished;
    finished.figure = "5.6";
    EXPECT_DOUBLE_EQ(account_of(finished, 0).value("figure_bits_per_second", 0.0), 5.6e9);
    EXPECT_DOUBLE_EQ(account_of(finished, 0).value("sync_seconds", 0.0), 8);
    // The sync's cache flushes, their time in seconds.
    watch::Figures flushed = a_finished_run();
    flushed.sync_flushes = watch::Flushes{3, 2100};
    watch::Ending flushed_run = finished;
    flushed_run.program = "simple_ssd_write_fp";
    const nlohmann::json with_flushes =
        nlohmann::json::parse(watch::account_json(watch::report_from(flushed_run, flushed), {}));
    EXPECT_EQ(with_flushes.value("sync_flushes", 0), 3);
    EXPECT_DOUBLE_EQ(with_flushes.value("sync_flush_seconds", 0.0), 2.1);
    watch::Ending failed;
    EXPECT_FALSE(account_of(failed, 1).contains("sync_seconds"));
    watch::Ending interrupted;
    EXPECT_FALSE(account_of(interrupted, 130).contains("sync_seconds"));
}

}  // namespace
