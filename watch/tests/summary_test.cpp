/*
 * Figures and an Ending are filled in by hand, turned into a report by report_from and then into
 * summary lines, and the tests look for exact fragments of that text. No benchmark or drive runs
 * here; the figures stand for what a run would have given. Many tests start from the same 40 GB
 * run and change only the fields under test on their own copy. Inputs are bytes, seconds and bytes
 * per second, while the text speaks in decimal GB, MB/s and Gbit/s, so each expected number can be
 * worked out from the inputs.
 */
#include "picture.hpp"
#include "summary.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

namespace {

// Every line gets a closing newline, the last one too. A fragment that begins with "\n" therefore
// has to start a line other than the first, and one that ends with "\n" has to reach the end of
// its line. Fragments with a newline inside also pin which lines are neighbours.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The account of a finished 40 GB run whose benchmark printed `figure`.
watch::Ending finished_40_gb(const char* figure) {
    // What is not set here keeps its default; a test that needs a threshold or a context sets it
    // on the copy it gets.
    watch::Ending account;
    account.planned = 40'000'000'000;
    account.figure = figure;
    return account;
}

// Each of the facts stands in the text.
void expect_said(const std::string& text, std::initializer_list<const char*> facts) {
    // Facts are looked for one by one, so their order in the text is not checked. EXPECT rather
    // than ASSERT lets one run name all that are missing.
    for (const char* fact : facts) {
        EXPECT_NE(text.find(fact), std::string::npos) << fact << " missing from\n" << text;
    }
}

// The shared starting point. Changing a number here changes the text that several tests expect, so
// a special case belongs in its own test's copy.
watch::Figures a_40_gb_run() {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.written = 40'000'000'000;
    // The last write at 52 s and the end at 60 s give the "8.0 s after the benchmark's last
    // write"; the drive's own last write, at 59 s, does not enter into it.
    figures.last_write = 52;
    // First write, last write and bytes between them: 40.1 GB over 57 s is 704 MB/s, or 5.63
    // Gbit/s.
    figures.drive_span = watch::Span{2, 59, 40'100'000'000};
    figures.drive_total = 40'100'000'000;
    figures.judged = true;
    figures.averaged = true;
    // The rates by the second are in bytes per second: 8.75e8 is 875 MB/s, and times 8 it is 7
    // Gbit/s.
    figures.median_second = 8.75e8;
    figures.fifth_percentile = 4e8;
    figures.ninety_fifth_percentile = 1e9;
    figures.slowest_second = 3e8;
    figures.fastest_second = 1.1e9;
    figures.largest_backlog = 4'700'000'000;
    // Begins with where the fall came, at 12.1 GB; 14 is its time in seconds, and the last two are
    // the rates before and after it. 987654321 bytes per second shows the rounding, to 988 MB/s
    // and 7.9 Gbit/s.
    figures.slowdown = watch::Slowdown{12.1e9, 20e9, 14, 987'654'321, 387'500'000};
    return figures;
}

TEST(Summary, SaysWhereTheDriveFell) {
    watch::Figures figures = a_40_gb_run();
    watch::Ending account = finished_40_gb("7.54009");
    const std::string text = joined(watch::summary(watch::report_from(account, figures)));
    expect_said(text, {"wrote 40.0 GB in 60.0 s; the benchmark's figure: 7.54009 Gbit/s\n",
                       "the drive had it all 8.0 s after the benchmark's last write",
                       "the drive: 5.63 Gbit/s (704 MB/s) from its first to its last write",
                       "second by second: a median of 7 Gbit/s (875 MB/s), 90% of the seconds at 3.2 to 8 Gbit/s (400 to 1000 MB/s), the "
                       "slowest 2.4 Gbit/s, the fastest 8.8 Gbit/s\n",
                       "at 12.1 GB, 14.0 s in, the drive fell from 7.9 to 3.1 Gbit/s (988 to 388 MB/s)",
                       "the largest backlog in the page cache: 4.7 GB"});
    // The shared run sets no drive_began, so no line may tell when the writing began.
    EXPECT_EQ(text.find("began"), std::string::npos) << text;
    // Without a slowdown, and with no stalls set, a judged run is called steady.
    figures.slowdown.reset();
    EXPECT_NE(joined(watch::summary(watch::report_from(account, figures))).find("\nthe drive held steady: no slowdown that lasted\n"),
              std::string::npos);
    // The reason takes the place of the rate as the third line, although the figures still hold a
    // span from which a rate could be reckoned.
    account.no_drive = "/sys is not mounted";
    EXPECT_EQ(watch::summary(watch::report_from(account, figures))[2], "the drive's rate cannot be shown: /sys is not mounted");
}

// Stalls are said, and a run with them is not "held steady" in the same breath.
TEST(Summary, StallsAreNotSteady) {
    watch::Figures figures = a_40_gb_run();
    // With the fall taken away only the stalls are left to keep the text from calling the drive
    // steady.
    figures.slowdown.reset();
    figures.stalls = watch::Stalls{};
    figures.stalls.count = 3;
    figures.stalls.longest = 1.5;
    figures.stalls.longest_at_bytes = 16.4e9;
    watch::Ending account;
    account.planned = 40'000'000'000;
    const std::string text = joined(watch::summary(watch::report_from(account, figures)));
    // The newline inside the fragment requires the two lines to follow each other, with the second
    // in its shorter form, without "held steady".
    EXPECT_NE(text.find("\nthe drive stalled 3 times, the longest 1.5 s at 16.4 GB\nno slowdown that lasted\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("held steady"), std::string::npos) << text;
}

// One line says what limited the run, with the figures that decide it, each limit in its order.
TEST(Summary, WhatLimitedTheRun) {
    using watch::Limit;
    watch::Figures figures = a_40_gb_run();
    const watch::Ending account = finished_40_gb("2.5");
    watch::Verdict verdict;
    verdict.busy = 0.22;
    // 312.5 MB/s times 8 is the 2.5 Gbit/s that the program's clause quotes.
    verdict.program_rate = 312.5e6;
    verdict.drive_rate = 52e6;
    verdict.waited = 2'800'000'000;
    verdict.writes_seconds = 8;
    // 54 s of sync against 8 s of writes is what makes the drive's clause say that the sync
    // outlasted the writes.
    verdict.sync_seconds = 54;
    verdict.at_freerun = 0.1;
    verdict.waiting = 0.3;
    verdict.drive_times_file = 1.18;
    // All three cases share one verdict and differ only in `by`, so it is the named limits that
    // choose which figures are quoted. The first limit leads and the second follows after "beside
    // it". These lines have no closing newline, so they do not check what may come after them.
    for (const auto& [by, line] : std::vector<std::pair<std::vector<Limit>, std::string>>{
             {{Limit::program}, "what limited the run: the program's writes through the page cache, 2.5 Gbit/s: the drive "
                                "was busy 22% of the time it was not idle"},
             {{Limit::drive, Limit::others}, "what limited the run: the drive: it wrote 52.0 MB/s while up to 2.8 GB (the "
                                             "machine's backlog) waited for it: the sync outlasted the 8.0 s of writes; "
                                             "beside it, other writers sharing the drive"},
             {{Limit::kernel}, "what limited the run: the kernel's write-back: the drive was idle with data waiting for 30% "
                               "of the time from its first to its last write"}}) {
        verdict.by = by;
        figures.verdict = verdict;
        expect_said(joined(watch::summary(watch::report_from(account, figures))), {line.c_str()});
    }
    // Busy from half to 80%, both named: the busy time is said once.
    verdict.busy = 0.74;
    // A sync of 1 s no longer outlasts the 8 s of writes, so the drive's clause gives its busy
    // time as the reason instead. The newline that closes the expected text shows that the
    // program's clause does not repeat the 74%.
    verdict.sync_seconds = 1;
    verdict.by = {Limit::drive, Limit::program};
    figures.verdict = verdict;
    expect_said(joined(watch::summary(watch::report_from(account, figures))),
                {"what limited the run: the drive: it wrote 52.0 MB/s while up to 2.8 GB (the machine's backlog) waited "
                 "for it: busy 74% of the time it was not idle; beside it, the program's writes through the page cache, 2.5 "
                 "Gbit/s\n"});
    // A verdict that names no limit gives no line at all, even with its other figures filled in.
    figures.verdict->by.clear();
    EXPECT_EQ(joined(watch::summary(watch::report_from(account, figures))).find("what limited"), std::string::npos);
}

// Each way a run ends opens its summary and titles its picture; only a run that finished had it
// all on the drive. The start, too few seconds of the drive, and more written than the file are
// said before the drive's figures.
TEST(Summary, TrueOfHowTheRunEnded) {
    watch::Figures figures = a_40_gb_run();
    figures.written = 1'900'000'000;
    // An interrupted run is tried without a last write, so nothing can be timed from it.
    figures.last_write.reset();
    watch::Ending account;
    account.planned = 4'000'000'000;
    // By the shell's convention 130 is 128 plus signal 2, SIGINT; the text names the signal, not
    // the number.
    account.exit_status = 130;
    std::string text = joined(watch::summary(watch::report_from(account, figures)));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text opens with these words.
    EXPECT_EQ(text.rfind("interrupted by SIGINT after 1.9 GB of 4.0 GB, in 60.0 s\n", 0), 0u) << text;
    // The title leaves out the run's time and ends with drive_total instead, the 40.1 GB of the
    // shared run.
    EXPECT_EQ(watch::picture_title("simple_ssd_write_fp", watch::report_from(account, figures)),
              "simple_ssd_write_fp: interrupted by SIGINT after 1.9 GB of 4.0 GB; the drive wrote 40.1 GB in all");

    account.exit_status = 0;
    account.exit_status = 1;
    figures.written = 1'200'000'000;
    // A last write is known again, so 60 - 30 s could be reckoned. That "had it all" is still
    // missing below is therefore due to the failed exit, not to a missing time.
    figures.last_write = 30;
    text = joined(watch::summary(watch::report_from(account, figures)));
    EXPECT_EQ(text.rfind("the benchmark failed after 1.2 GB of 4.0 GB: its line above says why\n", 0), 0u) << text;
    EXPECT_EQ(text.find("had it all"), std::string::npos) << text;

    account.exit_status = 0;
    // An exit status of 0 is not enough for a saved timeline: without the benchmark's printed line
    // it is not taken as finished, and again nothing says that the drive had it all.
    account.saved = true;
    account.printed = false;
    text = joined(watch::summary(watch::report_from(account, figures)));
    EXPECT_EQ(text.rfind("the timeline ends after 1.2 GB written, in 60.0 s, with no line from the benchmark", 0), 0u) << text;
    EXPECT_EQ(text.find("had it all"), std::string::npos) << text;

    // Starts over from the shared run, because last_write and written were changed for the endings
    // above.
    figures = a_40_gb_run();
    figures.written = 4'000'000'000;
    // 8.7 GB on the drive for a file of 4.0 GB is 2.175 times, printed as 2.17, which brings up
    // the line on other writers.
    figures.drive_total = 8'700'000'000;
    figures.drive_began = 2.1;
    figures.backlog_when_began = 1'800'000'000;
    // An unjudged run keeps its average rate but loses its seconds, stalls and falls, although the
    // shared run's median and slowdown are still set.
    figures.judged = false;
    // 2.1 to 4.5 s is 2.4 s; 8.7 GB in that time is 3625 MB/s, or 29 Gbit/s.
    figures.drive_span = watch::Span{2.1, 4.5, 8'700'000'000};
    // A fresh Ending drops the saved and unprinted state, so this counts as a finished run again.
    account = watch::Ending{};
    account.planned = 4'000'000'000;
    text = joined(watch::summary(watch::report_from(account, figures)));
    // One fragment over three whole lines fixes their order: the excess first, then the start,
    // then the rate with its caveat.
    EXPECT_NE(text.find("\nthe drive wrote 8.7 GB, 2.17 times the file: other writers, or the file system's "
                        "own copies (a journal of the data, duplicated metadata), shared the drive, and its figures count "
                        "them too\nthe drive began writing 2.1 s in, when the page cache held 1.8 GB\n"
                        "the drive: 29 Gbit/s (3625 MB/s) from its first to its last write, 8.7 GB in 2.4 s: "
                        "too short for its seconds, stalls and falls\n"),
              std::string::npos) << text;
    // Where not even an average is allowed, the rate goes too, and only the bytes and the time are
    // given.
    figures.averaged = false;
    text = joined(watch::summary(watch::report_from(account, figures)));
    EXPECT_NE(text.find("\nthe drive wrote 8.7 GB in 2.4 s: too short to judge the drive\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("slowest"), std::string::npos) << text;
    EXPECT_EQ(text.find("steady"), std::string::npos) << text;
}

// A sensor that gave readings no drive has is said to, not taken for a drive without one.
TEST(Summary, ImpossibleTemperatures) {
    watch::Figures figures = a_40_gb_run();
    watch::Ending account;
    account.planned = 40'000'000'000;
    account.context = watch::Context{};
    // The flag is set while `heat` is still empty: the sensor exists, but none of its readings
    // could be kept.
    account.impossible_temperatures = true;
    std::string text = joined(watch::summary(watch::report_from(account, figures)));
    EXPECT_NE(text.find("\nthe sensor gave impossible readings (outside -40 to 200 \u00b0C), left out\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("reports no temperature"), std::string::npos) << text;
    // Now good readings stand beside the impossible ones, so the range is given and the note on
    // the sensor follows on the next line.
    figures.heat = watch::Heat{40, 40, 44, std::nullopt, std::nullopt, std::nullopt};
    text = joined(watch::summary(watch::report_from(account, figures)));
    EXPECT_NE(text.find("the drive's temperature: 40 to 44 \u00b0C\nthe sensor gave impossible readings"), std::string::npos)
        << text;
}

// The drive's thresholds beside its temperatures, each where its sensor gives it.
TEST(Summary, TheDrivesThresholdsAsGiven) {
    watch::Figures figures = a_40_gb_run();
    figures.heat = watch::Heat{40, 40, 44, std::nullopt, std::nullopt, std::nullopt};
    watch::Ending account = finished_40_gb("7.54009");
    account.context = watch::Context{};
    // The last two values are the warning and the critical threshold; the empty list means no
    // sensors are needed to quote them.
    account.context->thermometer = watch::Thermometer{"nvme", {}, 70, 80};
    expect_said(joined(watch::summary(watch::report_from(account, figures))),
                {"the drive's temperature: 40 to 44 \u00b0C (warning 70 \u00b0C, critical 80 \u00b0C)\n"});
    // Each threshold is optional by itself: without the warning, the brackets hold the critical
    // one alone, with no stray comma.
    account.context->thermometer->warning.reset();
    expect_said(joined(watch::summary(watch::report_from(account, figures))),
                {"the drive's temperature: 40 to 44 \u00b0C (critical 80 \u00b0C)\n"});
}

// What was measured, in the summary's words; what is not known is left out.
TEST(Context, NamesWhatWasMeasured) {
    // The text is consistent in itself: 4000 writes of 10000000 bytes make the total of
    // 40000000000.
    const auto build = watch::parse_build("simple_ssd_write_fp 1.0\npayload: 10000000 bytes\nwrites: 4000\n"
                                          "total: 40000000000 bytes\nsync: not timed, after the clock stops\n");
    ASSERT_TRUE(build);
    EXPECT_EQ(build->total, 40'000'000'000u);
    EXPECT_FALSE(build->timed_sync);
    // A total that is no number yields no build at all, rather than one with a total of zero.
    EXPECT_FALSE(watch::parse_build("simple_ssd_write_fp 1.0\ntotal: many bytes\n"));
    watch::Context context;
    // The fourth value, the serial number, is left empty. The size is told in decimal units, so
    // 1000204886016 bytes are 1.0 TB.
    context.device = watch::Device{"/dev/nvme0n1", std::string("Samsung SSD 980 1TB"), std::string("1B4QFXO7"),
                                   std::nullopt, std::uint64_t{1'000'204'886'016}};
    // The text takes the type and the mount point from here; the source, a partition, is not
    // quoted, since the line already opens with the whole disk.
    context.mount = watch::Mount{"ext4", "/dev/nvme0n1p2", "/mnt/data"};
    context.machine = {"bench", "6.1.0-28-amd64", "2026-12-22T10:55:00+01:00"};
    context.build = build;
    EXPECT_EQ(watch::measured(context), "/dev/nvme0n1, Samsung SSD 980 1TB, firmware 1B4QFXO7, 1.0 TB; ext4 on /mnt/data");
    EXPECT_EQ(watch::where_and_when(context),
              "bench, Linux 6.1.0-28-amd64, 2026-12-22T10:55:00+01:00; 4000 \u00d7 10000000 bytes, sync not timed");
    // Each unknown part has to go together with its separator, so that no doubled or dangling
    // comma or semicolon is left.
    context.device->model.reset();
    context.device->firmware.reset();
    context.mount.reset();
    // The host is a plain string, so empty is how it says "not known"; the line then has to open
    // with the kernel.
    context.machine.host.clear();
    EXPECT_EQ(watch::measured(context), "/dev/nvme0n1, 1.0 TB");
    EXPECT_EQ(watch::where_and_when(context).rfind("Linux 6.1.0-28-amd64, ", 0), 0u);
}

// A drive without a sensor: the hint of drivetemp only for a SATA disk, which it serves, and
// never to load it where it is loaded.
TEST(Summary, DrivetempOnlyForSata) {
    // All four combinations are tried. The shared run has no temperatures, so each of them says
    // that none is reported, and only the hint after it differs.
    for (const bool sata : {false, true}) {
        for (const bool loaded : {false, true}) {
            watch::Ending account;
            account.planned = 40'000'000'000;
            account.context = watch::Context{};
            account.context->sata = sata;
            account.context->drivetemp_loaded = loaded;
            const std::string text = joined(watch::summary(watch::report_from(account, a_40_gb_run())));
            EXPECT_NE(text.find("the drive reports no temperature"), std::string::npos) << text;
            // Comparing two truth values checks both ways: the hint has to be there for a SATA
            // disk without the module, and absent in the other three cases.
            EXPECT_EQ(text.find("modprobe drivetemp") != std::string::npos, sata && !loaded) << text;
            EXPECT_EQ(text.find("drivetemp is loaded: the drive gives it none") != std::string::npos, sata && loaded)
                << text;
        }
    }
}

// The warning temperature's mark stands where the drive reached it, in GB of what it wrote.
TEST(Picture, WarningMarkWhereTheDriveReachedIt) {
    watch::Timeline samples;
    // 401 samples, 0.1 s and 100 MB apart: a steady 1 GB/s up to 40 GB at 40 s.
    for (int i = 0; i <= 400; ++i) {
        const auto written = static_cast<std::uint64_t>(i) * 100'000'000;
        // Both byte counts are equal, so nothing is left waiting. A temperature comes with every
        // tenth sample only, and the first at 85 is sample 200, where 200 times 100 MB puts the
        // mark at 20 GB. The samples between have none, as when a sensor is read less often than
        // the counts.
        samples.push_back({i * 0.1, written, written, 0, 0, 0, i % 10 == 0 ? std::optional(i < 200 ? 50.0 : 85.0) : std::nullopt});
    }
    const watch::Figures figures = watch::figures_of(samples, samples.back().handed, 80);
    // Stops the test here if the warning was not found, since the script would then have no mark
    // to look for.
    ASSERT_TRUE(figures.heat && figures.heat->warning_at_bytes);
    const std::string script = watch::gnuplot_script(samples, figures, "t", {}, 80);
    // The horizontal position is in GB, so 20 and not 20e9; "graph 0" to "graph 1" draws the line
    // over the plot's full height.
    EXPECT_NE(script.find(" from 20, graph 0 to 20, graph 1 nohead dashtype 3 linewidth 2 linecolor rgb '#9467bd'"),
              std::string::npos)
        << script.substr(0, 2000);
    EXPECT_NE(script.find("'warning temperature' at 20, graph 1"), std::string::npos);
}

// The drive's own account: what came before the first write apart, idle time named, its
// requests, and the benchmark's figure set against the drive's where the page cache made it.
TEST(Summary, TheDrivesOwnAccount) {
    watch::Figures figures = a_40_gb_run();
    figures.drive_before = 14'200'000'000;
    figures.drive_span->idle_seconds = 2.5;
    // Of the 2.5 s idle, 2.0 s had data waiting below the threshold; the remaining 0.5 s is what
    // the text calls having nothing to do.
    figures.stalls.idle_seconds = 2.5;
    figures.stalls.waiting_seconds = 2.0;
    // Size, wait, number in flight and busy share follow the first value; a share of 0.995 rounds
    // to the 100% in the text.
    figures.requests = watch::RequestFigures{700, 1'000'000, 3.2, 28, 0.995};
    // After the fall the wait goes from 3.2 to 14 ms, and a share of exactly 1 is worded as "busy
    // all the time".
    figures.requests_after_fall = watch::RequestFigures{200, 1'000'000, 14, 28, 1};
    // 60.2 over the drive's 5.63 Gbit/s is 10.7, printed as 11. That rate counts the whole 57 s of
    // the span; without the idle 2.5 s the ratio would round to 10.
    watch::Ending account = finished_40_gb("60.2");
    const std::string text = joined(watch::summary(watch::report_from(account, figures)));
    expect_said(text, {"\nbefore the benchmark's first write the drive wrote 14.2 GB already waiting (the sync before its clock)",
                       "\nbetween its first and last writes the drive was idle for 2.5 s: the kernel held the data below its threshold for 2.0 s of that "
                       "and it had nothing to do for 0.5 s; left out of its seconds\n",
                       "\nits write requests: 1.0 MB (wareq-sz), 3.2 ms each (w_await), 28 in flight (aqu-sz), busy 100% of the "
                       "time (%util); after the fall 14 ms each (busy all the time",
                       "\nthe benchmark's figure is 11 times the drive's: the page cache took the writes faster than the drive"});
    figures.drive_began = 2.8;
    figures.backlog_when_began = 2'300'000'000;
    // The second value marks the threshold as approximate, hence "about". A backlog of 2.3 GB lies
    // above 2.1 GB, so the start is put down to the kernel.
    account.threshold = watch::WritebackThreshold{2'100'000'000, true};
    EXPECT_NE(joined(watch::summary(watch::report_from(account, figures)))
                  .find("\nthe kernel began writing back 2.8 s in, when the page cache held 2.3 GB (it begins at about 2.1 GB)\n"),
              std::string::npos);
    // Far below the threshold something else began the write-back: no claim of the kernel's.
    figures.backlog_when_began = 100'000'000;
    EXPECT_NE(joined(watch::summary(watch::report_from(account, figures))).find("\nthe drive began writing 2.8 s in, when the page cache held 100.0 MB\n"),
              std::string::npos);
    figures.backlog_when_began = 2'300'000'000;
    // A run that never reached the threshold began with the sync, after its last write.
    figures.drive_began = 52.1;
    EXPECT_NE(joined(watch::summary(watch::report_from(account, figures)))
                  .find("\nthe drive began writing 52.1 s in, with the benchmark's sync, when the page cache held 2.3 GB\n"),
              std::string::npos);
    account.context = watch::Context{};
    // The last value says that the sync was timed. The ratio of 11 would still come out of these
    // figures, but it is no longer told.
    account.context->build = watch::Build{10'000'000, 4000, 40'000'000'000, true};
    EXPECT_EQ(joined(watch::summary(watch::report_from(account, figures))).find("times the drive's"), std::string::npos)
        << "the timed sync's figure is the drive's own";
}

// Each fact once, in plain words and with its unit: a short time to the hundredth, never "0.0 s";
// a sync where no drive is seen said as the sync's, not as the drive's; the kernel's threshold and
// the backlog, where write-back began at it, not named three times.
TEST(Summary, EachFactOnceWithItsUnit) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; all they change comes in
        // through the two references.
        void (*change)(watch::Figures&, watch::Ending&);
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    };
    // The third case is the closest to rounding: data on the drive at 52.004 s is 0.004 s after
    // the last write, which has to read "0 s" and not "0.0 s", with the remaining 8.0 s given to
    // the sync.
    const std::vector<Case> cases{
        {"a sync inside one interval",
         [](watch::Figures& f, watch::Ending&) {
             f.sync_within = 0.034;
             // With the last write at the very end, the difference of the two times is zero. The
             // bound of 0.034 s is told instead, as "within 0.03 s".
             f.last_write = f.wall_seconds;
         },
         {"\nthe drive had it all within 0.03 s of the benchmark's last write (the sync, inside one interval between samples)\n"},
         {" 0.0 s"}},
        {"no drive: the sync is the sync's",
         [](watch::Figures& f, watch::Ending& e) {
             // Clears all that the shared run says of a drive, so that only the run's time, its
             // bytes and the sync are left to speak of.
             f = watch::Figures{};
             f.wall_seconds = 10;
             f.written = 40'000'000'000;
             f.last_write = 10;
             f.sync_within = 0.034;
             e.no_drive = "tmpfs has no drive";
         },
         {"\nthe sync ended within 0.03 s of the benchmark's last write (inside one interval between samples)\n"},
         {"the drive had", " 0.0 s"}},
        {"the drive had the data at once",
         [](watch::Figures& f, watch::Ending&) { f.data_on_drive = 52.004; },
         {"\nthe drive had the data 0 s after the benchmark's last write; the sync took 8.0 s more"},
         {" 0.0 s", "had it all"}},
        {"write-back began at the threshold",
         [](watch::Figures& f, watch::Ending& e) {
             f.drive_began = 7.1;
             f.backlog_when_began = 2'410'000'000;
             // The largest backlog is only 10 MB above the one at the start, and that is 10 MB
             // above the threshold. All three would read as 2.4 GB, so the number is given once
             // and the others refer to it.
             f.largest_backlog = 2'420'000'000;
             e.threshold = watch::WritebackThreshold{2'400'000'000, true};
         },
         {"\nthe kernel began writing back 7.1 s in, when the page cache reached its threshold (about 2.4 GB)\n",
          "\nthe backlog in the page cache grew no larger than when write-back began (the whole machine's"},
         {"held 2.4 GB", "largest backlog"}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that no change carries over into the next.
        watch::Figures figures = a_40_gb_run();
        watch::Ending ending = finished_40_gb("7.5");
        c.change(figures, ending);
        const std::string text = joined(watch::summary(watch::report_from(ending, figures)));
        for (const std::string& fact : c.said) {
            EXPECT_NE(text.find(fact), std::string::npos) << c.name << ": " << fact << " missing from\n" << text;
        }
        // These catch a fact told twice or in the wrong words, which the search for what must be
        // said would let pass.
        for (const std::string& fact : c.unsaid) {
            EXPECT_EQ(text.find(fact), std::string::npos) << c.name << ": " << fact << " said in\n" << text;
        }
    }
}

}  // namespace
