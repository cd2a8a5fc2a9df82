#include "timeline.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

TEST(Timeline, CsvRoundTrip) {
    watch::Timeline samples(3);
    samples[0] = {0, 0, 0, 4096, 0};
    samples[1] = {0.1, 123456789, 4096, 8192, 512};
    samples[2] = {0.25, 40000000008, 40001234944, 0, 0};
    const std::string csv = watch::timeline_csv(samples);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes,drive_celsius,"
              "drive_writes,drive_write_ms,drive_busy_ms,drive_in_flight,drive_flushes,drive_flush_ms,"
              "bdi_dirty_bytes,bdi_writeback_bytes,bdi_written_bytes,drive_read_bytes,drive_read_ms,"
              "drive_discard_bytes,drive_discard_ms,drive_reads_in_flight,drive_writes_in_flight,program_on_cpu_ns,"
              "program_waiting_ns,program_quota_ns,program_samples,program_running,program_waits");
    const std::string none = ",,,,,,,,,,,,";  // of the drive's other requests and the program's time
    EXPECT_NE(csv.find("\n0.100,123456789,4096,8192,512,0,,,,,,,,,," + none + "\n"), std::string::npos) << csv;
    const auto back = watch::parse_timeline_csv(csv);
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.samples.size(), 3u);
    EXPECT_EQ(back.samples[2].handed, 40000000008u);
    EXPECT_EQ(back.samples[2].drive, 40001234944u);

    for (watch::Sample& sample : samples) {
        sample.drive.reset();
    }
    const std::string no_drive = watch::timeline_csv(samples);
    EXPECT_NE(no_drive.find("\n0.100,123456789,,8192,512,0,,,,,,,,,," + none + "\n"), std::string::npos);
    const auto back_without = watch::parse_timeline_csv(no_drive);
    ASSERT_EQ(back_without.error, "");
    EXPECT_FALSE(back_without.samples[1].drive);

    // The drive's requests, flushes and own backlog, each group empty where unknown.
    samples[1].requests = watch::Requests{12, 340, 56, 7};
    samples[1].flushes = watch::Flushes{3, 21};
    samples[1].drive_backlog = watch::DriveBacklog{8192, 4096};
    samples[1].bdi_written = 65536;
    const std::string counts = watch::timeline_csv(samples);
    EXPECT_NE(counts.find("\n0.100,123456789,,8192,512,0,,12,340,56,7,3,21,8192,4096,65536" + none + "\n"), std::string::npos) << counts;
    const auto back_with = watch::parse_timeline_csv(counts);
    ASSERT_EQ(back_with.error, "");
    ASSERT_TRUE(back_with.samples[1].requests && back_with.samples[1].flushes && back_with.samples[1].drive_backlog);
    EXPECT_EQ(back_with.samples[1].requests->busy_ms, 56u);
    EXPECT_EQ(back_with.samples[1].flushes->ms, 21u);
    EXPECT_EQ(back_with.samples[1].drive_backlog->writeback, 4096u);
    EXPECT_EQ(back_with.samples[1].bdi_written, 65536u);
    EXPECT_FALSE(back_with.samples[0].requests);
}

// The drive's other requests and the program's time, each group empty where unknown, and within
// a group each count that may be unknown; the waits' cell tells "none yet" from "wchan unreadable".
TEST(Timeline, OtherRequestsAndProgramTimeRoundTrip) {
    watch::Timeline samples(4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].seconds = 0.1 * static_cast<double>(i);
    }
    samples[1].other_requests = watch::OtherRequests{4096, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    samples[1].program = watch::ProgramTime{};
    samples[2].other_requests = watch::OtherRequests{8192, 5, 1024, 2, 1, 30};
    samples[2].program = watch::ProgramTime{900, 40, std::nullopt, 10, 6, true, {{"balance_dirty_pages", 3}, {"?", 1}}};
    samples[3].program = watch::ProgramTime{1000, std::nullopt, 7, 12, 7, false, {}};
    const std::string csv = watch::timeline_csv(samples);
    EXPECT_NE(csv.find(",4096,3,,,,,0,,,0,0,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",8192,5,1024,2,1,30,900,40,,10,6,balance_dirty_pages:3 ?:1\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",,,,,,,1000,,7,12,7,-\n"), std::string::npos) << csv;
    const watch::Parsed back = watch::parse_timeline_csv(csv);
    ASSERT_EQ(back.error, "");
    EXPECT_FALSE(back.samples[0].other_requests || back.samples[0].program);
    ASSERT_TRUE(back.samples[1].program && back.samples[1].other_requests);
    EXPECT_TRUE(back.samples[1].program->waits_known);
    EXPECT_TRUE(back.samples[1].program->waits.empty());
    EXPECT_FALSE(back.samples[1].other_requests->discard_bytes);
    ASSERT_TRUE(back.samples[2].program && back.samples[2].other_requests);
    EXPECT_EQ(back.samples[2].other_requests->writes_in_flight, 30u);
    EXPECT_EQ(back.samples[2].other_requests->discard_ms, 2u);
    EXPECT_EQ(back.samples[2].program->waiting_ns, 40u);
    EXPECT_EQ(back.samples[2].program->waits, samples[2].program->waits);
    ASSERT_TRUE(back.samples[3].program);
    EXPECT_FALSE(back.samples[3].program->waits_known);
    EXPECT_EQ(back.samples[3].program->quota_ns, 7u);
    EXPECT_FALSE(back.samples[3].program->waiting_ns);
    EXPECT_FALSE(back.samples[3].other_requests);
}

// The waits' cell is read only as written: each place a kernel function's name or "?", its count
// as std::to_string writes it, at most as many places as the sampler keeps.
struct WaitsCase {
    std::string name;
    std::string cell;
    std::string error;  // empty where it is read
};

void PrintTo(const WaitsCase& c, std::ostream* out) {
    *out << c.name;
}

class WaitsCell : public testing::TestWithParam<WaitsCase> {};

TEST_P(WaitsCell, ReadAsWritten) {
    watch::ProgramTime time;
    const auto error = watch::read_waits_cell(GetParam().cell, time);
    EXPECT_EQ(error.value_or(""), GetParam().error);
    if (!error) {
        EXPECT_EQ(watch::waits_cell(time), GetParam().cell);
    }
}

std::string places(std::size_t count) {
    std::string cell;
    for (std::size_t i = 0; i < count; ++i) {
        cell += (i == 0 ? "" : " ") + std::string("wait") + std::to_string(i) + ":1";
    }
    return cell;
}

const std::string not_a_pair = "a wait is not a place and its count, as balance_dirty_pages:12";
const std::string not_a_place = "a wait's place is not a kernel function's name of at most 64 letters, digits, '_' and '.', or ?";
const std::string not_a_count = "a wait's count is not a whole number above 0";

INSTANTIATE_TEST_SUITE_P(
    Cells, WaitsCell,
    testing::Values(WaitsCase{"none_yet", "", ""}, WaitsCase{"unknown", "-", ""},
                    WaitsCase{"two", "balance_dirty_pages:120 jbd2_log_wait_commit:3", ""},
                    WaitsCase{"unnamed", "?:4", ""}, WaitsCase{"dotted", "folio_wait_bit_common.isra.0:1", ""},
                    WaitsCase{"longest_name", std::string(64, 'a') + ":1", ""},
                    WaitsCase{"most_places", places(16), ""},
                    WaitsCase{"too_many_places", places(17), "more than 16 places of waits"},
                    WaitsCase{"name_too_long", std::string(65, 'a') + ":1", not_a_place},
                    WaitsCase{"no_count", "balance_dirty_pages", not_a_pair},
                    WaitsCase{"empty_count", "balance_dirty_pages:", not_a_count},
                    WaitsCase{"zero_count", "balance_dirty_pages:0", not_a_count},
                    WaitsCase{"leading_zero", "balance_dirty_pages:01", not_a_count},
                    WaitsCase{"signed_count", "balance_dirty_pages:+1", not_a_count},
                    WaitsCase{"count_that_would_wrap", "a:18446744073709551616", not_a_count},
                    WaitsCase{"no_place", ":1", not_a_place},
                    WaitsCase{"escape_in_place", "\x1b[2J:1", not_a_place},
                    WaitsCase{"slash_in_place", "a/b:1", not_a_place},
                    WaitsCase{"two_question_marks", "??:1", not_a_place},
                    WaitsCase{"named_twice", "a:1 b:2 a:3", "a wait's place is named twice"},
                    WaitsCase{"double_blank", "a:1  b:2", not_a_pair}, WaitsCase{"trailing_blank", "a:1 ", not_a_pair},
                    WaitsCase{"tab", "a:1\tb:2", not_a_place}, WaitsCase{"dash_with_more", "- a:1", not_a_pair}),
    [](const testing::TestParamInfo<WaitsCase>& info) { return info.param.name; });

// A row's program time is whole, as the sampler writes it: its samples add up, its counts never
// go back from row to row, and its waits belong to its counts. Each refusal names its line.
TEST(Timeline, ProgramTimeRefusals) {
    const std::string header = watch::timeline_header + "\n";
    const std::string lead = "0.000,0,0,0,0,0,,,,,,,,,,,";  // the columns before the drive's other requests
    const auto row = [&](const std::string& program) { return lead + ",,,,,," + program + "\n"; };
    const std::pair<std::string, std::string> cases[] = {
        {row("10,,,5,2,?:3"), ""},
        {row("10,,,5,2,-"), ""},
        {row("10,,,5,2,?:2"), "line 2: the program's samples on a CPU and blocked do not add up to its samples"},
        {row("10,,,5,6,"), "line 2: the program's samples on a CPU and blocked do not add up to its samples"},
        {row(",,,,,-"), "line 2: the program's waits are given without its counts"},
        {row(",,,5,2,?:3"), "line 2: program_on_cpu_ns is empty where the program's time is given"},
        {row("10,,,,2,?:3"), "line 2: program_samples is empty where the program's time is given"},
        {row("10,,,5,2,a:1 b:2"), ""},
        {row("10,,,5,2,a:1 b:2") + "0.100" + row("10,,,6,2,a:1 b:3").substr(5), ""},
        {row("10,,,5,2,a:1 b:2") + "0.100" + row("10,,,4,2,a:1 b:1").substr(5), "line 3: the program's counts go backwards"},
        {row("10,,,5,2,a:1 b:2") + "0.100" + row("10,,,5,2,b:2 a:1").substr(5), "line 3: the program's counts go backwards"},
        {row("10,,,5,2,a:1 b:2") + "0.100" + row("9,,,5,2,a:1 b:2").substr(5), "line 3: the program's counts go backwards"},
        {row("10,,,5,2,a:1 b:2") + "0.100" + row("10,,,6,2,a:1 b:2 c:1").substr(5), ""},
        {row("10,,,5,2,a:1 b:2") + "0.100" + row("10,,,4,2,a:2").substr(5), "line 3: the program's counts go backwards"},
        {lead + "1,,,,,,,,,,,\n", "line 2: the drive's reads are empty where its other requests are given"},
        {lead + ",1,,,,,,,,,,\n", "line 2: the drive's reads are empty where its other requests are given"},
        {lead + "1,1,x,,,,,,,,,\n", "line 2: not a row of whole numbers after the time in seconds"},
    };
    for (const auto& [rows, error] : cases) {
        EXPECT_EQ(watch::parse_timeline_csv(header + rows).error, error) << rows;
    }
}

// Samples closer together than a millisecond (the last, taken as the benchmark exits) come back
// in order and within half a millisecond.
TEST(Timeline, RoundTripOfCloseSamples) {
    watch::Timeline samples(4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = {0.1 + 0.0004 * static_cast<double>(i), i * 10, std::nullopt, 0, 0};
    }
    const watch::Parsed back = watch::parse_timeline_csv(watch::timeline_csv(samples));
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NEAR(back.samples[i].seconds, samples[i].seconds, 0.0005);
        EXPECT_EQ(back.samples[i].handed, samples[i].handed);
    }
    // A live run's samples, rounded as saved, are those its timeline gives back.
    watch::round_as_saved(samples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].seconds, back.samples[i].seconds) << i;
    }
}

// Each refusal names its line. A saved timeline may come from anywhere: numbers that are not
// finite, times no run has, or first samples far from the start are refused before anything is
// sized from them.
struct Refused {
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
    EXPECT_TRUE(parsed.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TimelineRefusals,
    testing::Values(
        Refused{"no_header", "", "is empty"},
        Refused{"no_header", "a,b,c\n1,2,3\n", "line 1: not a timeline written by simple_ssd_write_fp_watch"},
        Refused{"too_few_fields", "0.100,1,2,3\n", "line 2: expected 5 fields, found 4"},
        Refused{"too_many_fields", "0.100,1,2,3,4,5\n", "line 2: expected 5 fields, found 6"},
        Refused{"not_a_number", "0.100,x,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"negative_count", "0.100,-1,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"count_with_a_blank", "0.100, 1,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"count_with_a_leading_zero", "0.100,05,2,3,4\n", "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"backwards", "0.200,1,2,3,4\n0.100,1,2,3,4\n", "line 3: the time goes backwards"},
        Refused{"drive_column_dropped", "0.100,1,2,3,4\n0.200,1,,3,4\n", "line 3: the drive's column is empty in some rows only"},
        Refused{"too_long", "0.000,0,0,0,0\n1000000.001,1,1,0,0\n", "line 3: the time is not between 0 and 1000000 s"},
        Refused{"count_that_would_wrap", "0.100,1,2,18446744073709551615,1\n",
                "line 2: not a row of whole numbers after the time in seconds"},
        Refused{"far_from_the_start", "1000.000,0,0,0,0\n1001.000,1,1,0,0\n",
                "line 2: the first sample is 1000.000 s after the start"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name + std::to_string(info.index); });

// A time is read only in the form it is written in, seconds with three decimals: no other form
// strtod would take (hexadecimal, an exponent, blanks, inf or nan, a sign, a unit, leading zeros).
TEST(Timeline, TimesOnlyInTheirWrittenForm) {
    const std::string header = std::string(watch::first_timeline_header) + "\n";
    for (const char* time : {"0.1", "0", "1", "0.1000", "0x1.9p6", "1e2", "1.000e0", " 0.100", "0.100 ", "+0.100",
                             "-0.000", "inf", "nan", "INF", ".100", "1.", "0.100s", "", "00.500", "01.000"}) {
        EXPECT_EQ(watch::parse_timeline_csv(header + time + ",0,0,0,0\n").error,
                  "line 2: the time is not in seconds with three decimals, as 12.345")
            << "'" << time << "'";
    }
    EXPECT_EQ(watch::parse_timeline_csv(header + "0.100,0,0,0,0\n1000000.000,1,1,0,0\n").error, "");
}

// Timelines written before the stream and temperature columns are read, with none of the
// benchmark's lines and no temperature.
TEST(Timeline, AcceptsItsOwnEdgesAndEarlierVersions) {
    EXPECT_EQ(watch::parse_timeline_csv(watch::timeline_header + "\n").error, "");
    // The layout before the bdi's written bytes, as the analysis' recorded runs have it.
    EXPECT_EQ(watch::read_saved(std::string(RECORDED_RUNS) + "/loop_stalled.csv").error, "");
    // The layout before the drive's requests and own backlog.
    const std::string header = "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes,drive_celsius\n";
    EXPECT_EQ(watch::parse_timeline_csv(header).error, "");
    const watch::Parsed edges = watch::parse_timeline_csv(header + "10.000,0,0,0,0,0,41.5\n1000000.000,9,1,0,0,8,\n");
    ASSERT_EQ(edges.error, "");
    EXPECT_TRUE(edges.has_stream);
    EXPECT_EQ(edges.samples.back().stream, 8u);
    EXPECT_EQ(edges.samples.front().celsius, 41.5);
    EXPECT_FALSE(edges.samples.back().celsius);
    EXPECT_EQ(watch::parse_timeline_csv(header + "0.000,0,0,0,0,0\n").error, "line 2: expected 7 fields, found 6");
    // A temperature only as written, one decimal: the hexadecimal 0x1.9p6 would read as 100 °C.
    for (const char* celsius : {"inf", "nan", "0x1.9p6", "45", "45.00", " 45.0", "45.0 ", "+45.0", "4.5e1", "045.0", "-05.0", "00.0"}) {
        EXPECT_EQ(watch::parse_timeline_csv(header + "0.000,0,0,0,0,0," + celsius + "\n").error,
                  "line 2: the temperature is not in degrees with one decimal, as 45.0")
            << "'" << celsius << "'";
    }
    // The range the watcher writes in is the range it reads: the refusal names the temperature.
    for (const char* celsius : {"-273.2", "400.0", "-40.1", "200.1"}) {
        EXPECT_EQ(watch::parse_timeline_csv(header + "0.000,0,0,0,0,0," + celsius + "\n").error,
                  "line 2: the temperature is not between -40 and 200 \u00b0C")
            << celsius;
    }
    EXPECT_EQ(watch::parse_timeline_csv(header + "0.000,0,0,0,0,0,-40.0\n1.000,0,0,0,0,0,200.0\n").error, "");
    EXPECT_EQ(watch::parse_timeline_csv(header + "0.000,0,0,9223372036854775807,0,0,\n").error, "");
    const watch::Parsed streams =
        watch::parse_timeline_csv(std::string(watch::stream_timeline_header) + "\n0.000,0,0,0,0,4\n");
    EXPECT_EQ(streams.error, "");
    EXPECT_EQ(streams.samples.back().stream, 4u);
    const watch::Parsed earlier =
        watch::parse_timeline_csv(std::string(watch::first_timeline_header) + "\n0.000,0,0,0,0\n1.000,9,1,0,0\n");
    EXPECT_EQ(earlier.error, "");
    EXPECT_FALSE(earlier.has_stream);
    EXPECT_EQ(earlier.samples.back().stream, 0u);
}

// A drive of a saved drives' timeline is named as the watcher names it, /dev/ and the kernel's one
// name: a path through /dev, which would be shown by its last part, is refused, naming the file
// and the line.
TEST(Timeline, DrivesNamedAsWritten) {
    char directory[] = "/tmp/watch_drive_names.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/t.drives.csv";
    const watch::Timeline timeline(1);
    const std::pair<const char*, bool> names[] = {
        {"/dev/nvme0n1p2", true}, {"/dev/dm-0", true}, {"/dev/ubiblock0_0", true},
        {"/dev/../etc/passwd", false}, {"/dev/mapper/vg-lv", false}, {"/dev//sda", false},
        {"/dev/..", false}, {"/dev/.", false}, {"/dev/", false}, {"/devsda", false},
    };
    for (const auto& [name, accepted] : names) {
        std::ofstream(path) << watch::drives_csv({name}, {timeline});
        EXPECT_EQ(watch::read_saved_drives(path, timeline).error,
                  accepted ? "" : "\"" + path + "\" line 2: the drive is not a device under /dev")
            << name;
    }
    unlink(path.c_str());
    rmdir(directory);
}

}  // namespace
