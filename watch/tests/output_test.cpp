#include "output.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Formats, SizesRatesAndTimes) {
    EXPECT_EQ(watch::decimal_bytes(0), "0 B");
    EXPECT_EQ(watch::decimal_bytes(999), "999 B");
    EXPECT_EQ(watch::decimal_bytes(1000), "1.0 kB");
    EXPECT_EQ(watch::decimal_bytes(24'100'000), "24.1 MB");
    EXPECT_EQ(watch::decimal_bytes(999'960'000), "1.0 GB");
    EXPECT_EQ(watch::decimal_bytes(40e9), "40.0 GB");
    EXPECT_EQ(watch::gigabits(942.5e6), "7.54");
    EXPECT_EQ(watch::gigabits(1e7), "0.08");
    EXPECT_EQ(watch::clock_time(7.4), "0:07");
    EXPECT_EQ(watch::clock_time(754), "12:34");
    EXPECT_EQ(watch::clock_time(3723), "1:02:03");
}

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
        EXPECT_LT(line.size(), std::max<std::size_t>(width, 1)) << "width " << width;
    }
}

TEST(StatusLine, KeepsTheMostImportantFields) {
    const std::string wide = watch::status_line(midway(), 200);
    for (const char* field : {"47%", "18.8 GB", "prog 7.9 Gbit/s", "drive 7.01 Gbit/s", "backlog 2.3 GB",
                              "0:23", "left 0:26"}) {
        EXPECT_NE(wide.find(field), std::string::npos) << field << " missing from " << wide;
    }
    const std::string narrow = watch::status_line(midway(), 40);
    EXPECT_NE(narrow.find("47%"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.find("left"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.front(), '[');
}

TEST(StatusLine, OnceTheWritesAreDoneWhatTheDriveStillHasToTake) {
    watch::Status status = midway();
    status.handed = status.planned;
    const std::string line = watch::status_line(status, 120);
    EXPECT_NE(line.find("100%"), std::string::npos) << line;
    EXPECT_NE(line.find("drive still to take 2.3 GB"), std::string::npos) << line;
    EXPECT_EQ(line.find("prog"), std::string::npos) << line;
}

TEST(Summary, SaysWhereTheDriveFell) {
    watch::Figures figures;
    figures.wall_seconds = 60;
    figures.handed = 40'000'000'008;
    figures.last_write = 52;
    figures.drive_span = watch::Span{2, 59, 40'100'000'000};
    figures.drive_total = 40'100'000'000;
    figures.slowest_second = 3e8;
    figures.fastest_second = 1e9;
    figures.largest_backlog = 4'700'000'000;
    figures.slowdown = watch::Slowdown{12.1e9, 14, 987'654'321, 387'500'000};
    const auto lines = watch::summary(figures, true, std::string("7.54009"));
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    for (const char* fact : {"wrote 40.0 GB in 60.0 s; the benchmark's figure: 7.54009 Gbit/s",
                             "the drive had it all 8.0 s after the benchmark's last write",
                             "the drive: 5.63 Gbit/s (704 MB/s) from its first to its last write",
                             "its slowest second 2.4 Gbit/s, its fastest 8 Gbit/s",
                             "after 12.1 GB the drive fell from 7.9 to 3.1 Gbit/s",
                             "the largest backlog in the page cache: 4.7 GB"}) {
        EXPECT_NE(text.find(fact), std::string::npos) << fact << " missing from\n" << text;
    }
    figures.slowdown.reset();
    EXPECT_EQ(watch::summary(figures, true, std::nullopt)[4], "the drive held steady: no slowdown that lasted");
    const auto unseen = watch::summary(figures, false, std::nullopt);
    EXPECT_NE(unseen[2].find("the drive's rate cannot be shown"), std::string::npos);
}

TEST(Timeline, CsvRoundTrip) {
    watch::Timeline samples(3);
    samples[0] = {0, 0, 0, 4096, 0};
    samples[1] = {0.1, 123456789, 4096, 8192, 512};
    samples[2] = {0.25, 40000000008, 40001234944, 0, 0};
    const std::string csv = watch::timeline_csv(samples);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes");
    EXPECT_NE(csv.find("\n0.100,123456789,4096,8192,512\n"), std::string::npos);
    const auto back = watch::parse_timeline_csv(csv);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[2].handed, 40000000008u);
    EXPECT_EQ((*back)[2].drive, 40001234944u);

    for (watch::Sample& sample : samples) {
        sample.drive.reset();
    }
    const std::string no_drive = watch::timeline_csv(samples);
    EXPECT_NE(no_drive.find("\n0.100,123456789,,8192,512\n"), std::string::npos);
    const auto back_without = watch::parse_timeline_csv(no_drive);
    ASSERT_TRUE(back_without);
    EXPECT_FALSE((*back_without)[1].drive);
}

TEST(Timeline, RejectsWhatItDidNotWrite) {
    const std::string header = "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes\n";
    for (const std::string& text :
         {std::string(""), std::string("a,b,c\n1,2,3\n"), header + "0.1,1,2,3\n", header + "0.1,1,2,3,4,5\n",
          header + "0.1,x,2,3,4\n", header + "0.1,-1,2,3,4\n", header + "0.2,1,2,3,4\n0.1,1,2,3,4\n",
          header + "0.1,1,2,3,4\n0.2,1,,3,4\n"}) {
        EXPECT_FALSE(watch::parse_timeline_csv(text)) << text;
    }
    EXPECT_TRUE(watch::parse_timeline_csv(header));
}

TEST(Picture, BesideTheTimeline) {
    EXPECT_EQ(watch::picture_path("messages.timeline.csv"), "messages.timeline.svg");
    EXPECT_EQ(watch::picture_path("/tmp/run"), "/tmp/run.svg");
    EXPECT_EQ(watch::picture_path(".csv"), ".csv.svg");
}

TEST(Picture, ScriptQuotesWhatItIsGiven) {
    watch::Timeline samples(2);
    samples[1] = {1, 100, 100, 0, 0};
    const std::string script = watch::gnuplot_script(samples, watch::figures_of(samples, 100),
                                                     "it's a title", "/tmp/o'clock.svg");
    EXPECT_NE(script.find("set output '/tmp/o''clock.svg'"), std::string::npos) << script;
    EXPECT_NE(script.find("'it''s a title'"), std::string::npos) << script;
}

}  // namespace
