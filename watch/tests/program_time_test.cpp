#include "program_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using watch::ProgramTime;
using watch::Sample;
using watch::Timeline;

// One interval of the program's time: its shares of the interval on a CPU and waiting for one
// (and of the cgroup's quota), and the states sampled in it.
struct Step {
    double on_cpu = 0;
    std::optional<double> waiting = 0.0;
    std::optional<double> quota;
    std::uint64_t running = 0;
    std::vector<std::pair<std::string, std::uint64_t>> waits;
    bool waits_known = true;
};

// A timeline of one sample at 0 and one at the end of each step, `interval` seconds apart, the
// program's counts summed as the sampler sums them.
Timeline program_run(const std::vector<Step>& steps, double interval = 1.0) {
    Timeline samples;
    ProgramTime program;
    program.waiting_ns = 0;
    if (!steps.empty() && steps.front().quota) {
        program.quota_ns = 0;
    }
    Sample first;
    first.program = program;
    samples.push_back(first);
    for (const Step& step : steps) {
        const auto ns = [&](double share) { return static_cast<std::uint64_t>(std::llround(share * interval * 1e9)); };
        program.on_cpu_ns += ns(step.on_cpu);
        if (step.waiting && program.waiting_ns) {
            *program.waiting_ns += ns(*step.waiting);
        } else {
            program.waiting_ns.reset();
        }
        if (step.quota && program.quota_ns) {
            *program.quota_ns += ns(*step.quota);
        }
        program.running += step.running;
        program.samples += step.running;
        for (const auto& [place, count] : step.waits) {
            program.samples += count;
            auto at = std::find_if(program.waits.begin(), program.waits.end(),
                                   [&](const auto& w) { return w.first == place; });
            if (at == program.waits.end()) {
                program.waits.emplace_back(place, count);
            } else {
                at->second += count;
            }
        }
        program.waits_known = step.waits_known;
        Sample sample;
        sample.seconds = samples.back().seconds + interval;
        sample.program = program;
        samples.push_back(sample);
    }
    return samples;
}

struct WaitKindCase {
    std::string wchan;
    watch::WaitKind kind;
};

class WaitKinds : public testing::TestWithParam<WaitKindCase> {};

TEST_P(WaitKinds, WriteBacksWaitsByName) {
    EXPECT_EQ(watch::wait_kind(GetParam().wchan), GetParam().kind) << GetParam().wchan;
}

using watch::WaitKind;
INSTANTIATE_TEST_SUITE_P(
    ProgramTime, WaitKinds,
    testing::Values(WaitKindCase{"balance_dirty_pages", WaitKind::writeback},
                    WaitKindCase{"reclaim_throttle", WaitKind::writeback},
                    WaitKindCase{"folio_wait_writeback", WaitKind::writeback},
                    WaitKindCase{"wait_on_page_writeback", WaitKind::writeback},
                    WaitKindCase{"rq_qos_wait", WaitKind::writeback},
                    WaitKindCase{"blk_mq_get_tag", WaitKind::writeback},
                    WaitKindCase{"blkcg_maybe_throttle_current", WaitKind::writeback},
                    WaitKindCase{"mem_cgroup_handle_over_high", WaitKind::writeback},
                    WaitKindCase{"ext4_da_get_block_prep", WaitKind::writeback},
                    WaitKindCase{"jbd2_log_wait_commit", WaitKind::writeback},
                    WaitKindCase{"wait_transaction_locked", WaitKind::writeback},
                    WaitKindCase{"__jbd2_log_wait_for_space", WaitKind::writeback},
                    // A page lock or a bit of any kind: not write-back's alone.
                    WaitKindCase{"folio_wait_bit_common", WaitKind::other},
                    WaitKindCase{"balance_dirty_pages_ratelimited", WaitKind::other},
                    WaitKindCase{"xjbd2_log", WaitKind::other},
                    WaitKindCase{"do_sys_poll", WaitKind::other},
                    WaitKindCase{"?", WaitKind::other},
                    WaitKindCase{"", WaitKind::other}));

struct SharesCase {
    std::string name;
    std::vector<Step> steps;
    double sync_from;
    // Expected.
    double on_cpu;
    std::optional<double> waiting;
    std::optional<double> quota;
    double held;
    double in_sync;
    double other;
    std::optional<std::string> held_at;
    std::optional<std::string> sync_at;
    std::optional<std::string> other_at;
    std::uint64_t samples;
    bool judged;
    bool waits_known;
};

void PrintTo(const SharesCase& c, std::ostream* out) {
    *out << c.name;
}

class Shares : public testing::TestWithParam<SharesCase> {};

TEST_P(Shares, AddUpToOne) {
    const SharesCase& c = GetParam();
    const Timeline samples = program_run(c.steps);
    const auto shares = watch::program_shares(samples, 0, samples.back().seconds, c.sync_from);
    ASSERT_TRUE(shares);
    EXPECT_DOUBLE_EQ(shares->seconds, samples.back().seconds);
    EXPECT_NEAR(shares->on_cpu, c.on_cpu, 1e-9);
    EXPECT_EQ(shares->waiting_for_cpu.has_value(), c.waiting.has_value());
    if (c.waiting && shares->waiting_for_cpu) {
        EXPECT_NEAR(*shares->waiting_for_cpu, *c.waiting, 1e-9);
    }
    // Without a quota on its cgroup, none of the waiting was the quota's: 0 where the waiting is known.
    const std::optional<double> quota = c.waiting ? std::optional(c.quota.value_or(0)) : std::nullopt;
    EXPECT_EQ(shares->cpu_quota.has_value(), quota.has_value());
    if (quota && shares->cpu_quota) {
        EXPECT_NEAR(*shares->cpu_quota, *quota, 1e-9);
    }
    EXPECT_NEAR(shares->held_by_writeback, c.held, 1e-9);
    EXPECT_NEAR(shares->in_the_sync, c.in_sync, 1e-9);
    EXPECT_NEAR(shares->other_waits, c.other, 1e-9);
    EXPECT_EQ(shares->held_at, c.held_at);
    EXPECT_EQ(shares->sync_at, c.sync_at);
    EXPECT_EQ(shares->other_at, c.other_at);
    EXPECT_EQ(shares->samples, c.samples);
    EXPECT_EQ(shares->judged, c.judged);
    EXPECT_EQ(shares->waits_known, c.waits_known);
    EXPECT_NEAR(shares->on_cpu + shares->waiting_for_cpu.value_or(0) + shares->held_by_writeback +
                    shares->in_the_sync + shares->other_waits,
                1, 1e-9);
}

using Waits = std::vector<std::pair<std::string, std::uint64_t>>;
constexpr double never = 1e300;
const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    ProgramTime, Shares,
    testing::Values(
        // The off-CPU half split 3:1 by the sampled waits; the commonest place of each named.
        SharesCase{"split_by_the_waits",
                   {{0.5, 0.0, {}, 50, Waits{{"balance_dirty_pages", 30}, {"rq_qos_wait", 15}, {"do_sys_poll", 5}}}},
                   never, 0.5, 0.0, {}, 0.45, 0, 0.05, "balance_dirty_pages", none, "do_sys_poll", 100, true, true},
        // One sample short of the fewest judged, and the fewest.
        SharesCase{"99_samples_not_judged", {{1.0, 0.0, {}, 99, {}}}, never, 1, 0.0, {}, 0, 0, 0, none, none, none,
                   99, false, true},
        SharesCase{"100_samples_judged", {{1.0, 0.0, {}, 100, {}}}, never, 1, 0.0, {}, 0, 0, 0, none, none, none,
                   100, true, true},
        // On a CPU and waiting for one just fill the interval; past it, the wait gives way (the
        // time on a CPU lags).
        SharesCase{"waiting_fills_the_rest", {{0.6, 0.4, {}, 100, {}}}, never, 0.6, 0.4, {}, 0, 0, 0, none, none,
                   none, 100, true, true},
        SharesCase{"waiting_clamped_to_the_rest", {{0.7, 0.4, {}, 100, {}}}, never, 0.7, 0.3, {}, 0, 0, 0, none,
                   none, none, 100, true, true},
        SharesCase{"on_cpu_clamped_to_the_interval", {{1.2, 0.1, {}, 100, {}}}, never, 1, 0.0, {}, 0, 0, 0, none,
                   none, none, 100, true, true},
        // The quota is of the waiting, never more.
        SharesCase{"quota_within_the_waiting", {{0.5, 0.3, 0.2, 100, {}}}, never, 0.5, 0.3, 0.2, 0, 0, 0.2, none,
                   none, none, 100, true, true},
        SharesCase{"quota_capped_by_the_waiting", {{0.5, 0.3, 0.5, 100, {}}}, never, 0.5, 0.3, 0.3, 0, 0, 0.2, none,
                   none, none, 100, true, true},
        // The sync begins at 1 s: a wait in the interval ending there is before it, one in the
        // interval starting there is in it, whatever its name.
        SharesCase{"sync_boundary",
                   {{0.0, 0.0, {}, 0, Waits{{"balance_dirty_pages", 50}}},
                    {0.0, 0.0, {}, 0, Waits{{"jbd2_log_wait_commit", 50}}}},
                   1.0, 0, 0.0, {}, 0.5, 0.5, 0, "balance_dirty_pages", "jbd2_log_wait_commit", none, 100, true,
                   true},
        SharesCase{"sync_after_the_stretch",
                   {{0.0, 0.0, {}, 0, Waits{{"balance_dirty_pages", 50}}},
                    {0.0, 0.0, {}, 0, Waits{{"jbd2_log_wait_commit", 50}}}},
                   2.0, 0, 0.0, {}, 1, 0, 0, "balance_dirty_pages", none, none, 100, true, true},
        // Blocked where the kernel did not say: an other wait, its place unnamed.
        SharesCase{"unknown_wchan", {{0.5, 0.0, {}, 0, Waits{{"?", 100}}}}, never, 0.5, 0.0, {}, 0, 0, 0.5, none,
                   none, none, 100, true, true},
        // Without wchan every wait off a CPU is an other wait, and it says so.
        SharesCase{"wchan_unreadable", {{0.25, 0.25, {}, 100, {}, false}}, never, 0.25, 0.25, {}, 0, 0, 0.5, none,
                   none, none, 100, true, false},
        // Without schedstat's wait, the rest of the interval is off a CPU, split as it is.
        SharesCase{"no_schedstat_wait", {{0.4, std::nullopt, {}, 50, Waits{{"balance_dirty_pages", 50}}}}, never,
                   0.4, std::nullopt, {}, 0.6, 0, 0, "balance_dirty_pages", none, none, 100, true, true},
        // Off a CPU with no wait sampled: unnamed.
        SharesCase{"no_wait_sampled", {{0.5, 0.0, {}, 100, {}}}, never, 0.5, 0.0, {}, 0, 0, 0.5, none, none, none,
                   100, true, true}));

TEST(ProgramShares, TakenAtTheSamplesThatBoundTheStretch) {
    const Timeline samples = program_run({{1.0, 0.0, {}, 10, {}},
                                          {0.0, 0.0, {}, 0, Waits{{"balance_dirty_pages", 10}}},
                                          {1.0, 0.0, {}, 10, {}}});
    // From inside the first interval to inside the last: the samples at 0 and 3 s bound it.
    const auto within = watch::program_shares(samples, 0.5, 2.5);
    ASSERT_TRUE(within);
    EXPECT_DOUBLE_EQ(within->seconds, 3);
    // From 1 s to 2 s exactly: the middle interval alone.
    const auto middle = watch::program_shares(samples, 1, 2);
    ASSERT_TRUE(middle);
    EXPECT_DOUBLE_EQ(middle->seconds, 1);
    EXPECT_NEAR(middle->held_by_writeback, 1, 1e-9);
    EXPECT_EQ(middle->samples, 10u);
}

TEST(ProgramShares, NoneWithoutTheProgramsCounts) {
    Timeline samples = program_run({{1.0, 0.0, {}, 10, {}}});
    EXPECT_FALSE(watch::program_shares(samples, 1, 1));
    samples.back().program.reset();
    EXPECT_FALSE(watch::program_shares(samples, 0, 1));
    EXPECT_FALSE(watch::program_shares({}, 0, 1));
}

// One interval of the drive: its busy, write, read and discard milliseconds, and the requests in
// flight at its end.
struct DriveStep {
    std::uint64_t busy_ms = 0;
    std::uint64_t write_ms = 0;
    std::uint64_t read_ms = 0;
    std::uint64_t discard_ms = 0;
    std::uint64_t reads_in_flight = 0;
    std::uint64_t writes_in_flight = 0;
};

Timeline drive_run(const std::vector<DriveStep>& steps, std::uint64_t reads_at_start = 0,
                   std::uint64_t writes_at_start = 0) {
    Timeline samples;
    Sample sample;
    sample.requests = watch::Requests{};
    sample.other_requests = watch::OtherRequests{};
    sample.other_requests->discard_bytes = 0;
    sample.other_requests->discard_ms = 0;
    sample.other_requests->reads_in_flight = reads_at_start;
    sample.other_requests->writes_in_flight = writes_at_start;
    samples.push_back(sample);
    for (const DriveStep& step : steps) {
        sample.seconds += 1;
        sample.requests->busy_ms += step.busy_ms;
        sample.requests->write_ms += step.write_ms;
        sample.other_requests->read_ms += step.read_ms;
        *sample.other_requests->discard_ms += step.discard_ms;
        sample.other_requests->read_bytes += step.read_ms * 1000;
        *sample.other_requests->discard_bytes += step.discard_ms * 10;
        sample.other_requests->reads_in_flight = step.reads_in_flight;
        sample.other_requests->writes_in_flight = step.writes_in_flight;
        samples.push_back(sample);
    }
    return samples;
}

struct BusyCase {
    std::string name;
    std::vector<DriveStep> steps;
    std::uint64_t reads_at_start;
    std::uint64_t writes_at_start;
    double busy;
    double writes;
    double reads;
    double discards;
};

void PrintTo(const BusyCase& c, std::ostream* out) {
    *out << c.name;
}

class BusyWithTable : public testing::TestWithParam<BusyCase> {};

TEST_P(BusyWithTable, SplitIntervalByInterval) {
    const BusyCase& c = GetParam();
    const Timeline samples = drive_run(c.steps, c.reads_at_start, c.writes_at_start);
    const auto busy = watch::busy_with(samples, 0, samples.back().seconds);
    ASSERT_TRUE(busy);
    EXPECT_NEAR(busy->busy, c.busy, 1e-9);
    EXPECT_NEAR(busy->writes, c.writes, 1e-9);
    EXPECT_NEAR(busy->reads, c.reads, 1e-9);
    EXPECT_NEAR(busy->discards, c.discards, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    ProgramTime, BusyWithTable,
    testing::Values(
        // In proportion within each interval, not over the stretch: the second's reads take its
        // whole busy time however many write milliseconds the first had.
        BusyCase{"interval_by_interval", {{500, 3000, 1000, 0, 0, 1}, {500, 0, 100, 0, 0, 0}}, 0, 1, 0.5, 0.375,
                 0.625, 0},
        BusyCase{"discards_apart", {{800, 200, 0, 200, 0, 1}}, 0, 1, 0.8, 0.5, 0, 0.5},
        // Reads in flight, no write in flight at either end and none finished: the reads'.
        BusyCase{"only_reads_in_flight", {{900, 0, 0, 0, 3, 0}}, 3, 0, 0.9, 0, 1, 0},
        // A write in flight at one end: the milliseconds decide, and none finished is the writes'.
        BusyCase{"a_write_in_flight_at_the_start", {{900, 0, 0, 0, 3, 0}}, 3, 1, 0.9, 1, 0, 0},
        BusyCase{"a_write_in_flight_at_the_end", {{900, 0, 0, 0, 3, 1}}, 3, 0, 0.9, 1, 0, 0},
        BusyCase{"a_write_finished", {{900, 10, 30, 0, 3, 0}}, 3, 0, 0.9, 0.25, 0.75, 0},
        // Never busier than the interval was long.
        BusyCase{"busy_clamped", {{1500, 100, 0, 0, 0, 1}}, 0, 1, 1, 1, 0, 0},
        BusyCase{"idle", {{0, 0, 0, 0, 0, 0}}, 0, 0, 0, 0, 0, 0}));

TEST(BusyWith, BytesOverTheStretch) {
    const Timeline samples = drive_run({{100, 0, 5, 7, 0, 0}, {100, 0, 3, 0, 0, 0}});
    const auto busy = watch::busy_with(samples, 1, 2);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->read_bytes, 3000u);
    EXPECT_EQ(busy->discard_bytes, 0u);
    const auto all = watch::busy_with(samples, 0, 2);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->read_bytes, 8000u);
    EXPECT_EQ(all->discard_bytes, 70u);
}

TEST(BusyWith, NoneWhereTheStatFileDidNotTell) {
    Timeline samples = drive_run({{100, 100, 0, 0, 0, 0}});
    samples.front().other_requests.reset();
    EXPECT_FALSE(watch::busy_with(samples, 0, 1));
    samples = drive_run({{100, 100, 0, 0, 0, 0}});
    samples.back().other_requests->discard_bytes.reset();
    const auto busy = watch::busy_with(samples, 0, 1);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->discard_bytes);
}

}  // namespace
