#include "status_line.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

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
        EXPECT_LE(line.size() + 3, std::max<std::size_t>(width, 3)) << "width " << width;
    }
}

TEST(StatusLine, KeepsTheMostImportantFields) {
    const std::string wide = watch::status_line(midway(), 200);
    EXPECT_EQ(wide, "[##############----------------]   47%   18.8 GB  drive   7.01 Gbit/s  left    0:26"
                    "  prog   7.90 Gbit/s  backlog   2.3 GB   0:23");
    EXPECT_EQ(watch::status_line(midway(), 40), "[########-----------]   47%   18.8 GB");
    // Just wide enough for all, with the least bar, and the last three columns free: all are kept.
    const std::string all = wide.substr(wide.find(']') + 1);
    EXPECT_EQ(watch::status_line(midway(), all.size() + 15), "[####------]" + all);
    // Given up in this order as the terminal narrows: the elapsed time, the backlog, the program's
    // rate, the time left, the drive's, the bytes; the bar shrinks to its least before each goes.
    // At 80 columns the time left is there.
    const std::vector<std::tuple<std::size_t, std::vector<const char*>, std::vector<const char*>>> widths = {
        {100, {"drive", "left", "prog"}, {"backlog", "0:23"}},
        {80, {"drive", "left"}, {"prog", "backlog"}},
        {60, {"drive"}, {"left", "prog"}}};
    for (const auto& [width, kept, given_up] : widths) {
        const std::string line = watch::status_line(midway(), width);
        for (const char* field : kept) {
            EXPECT_NE(line.find(field), std::string::npos) << field << " missing at " << width << ": " << line;
        }
        for (const char* field : given_up) {
            EXPECT_EQ(line.find(field), std::string::npos) << field << " kept at " << width << ": " << line;
        }
        EXPECT_GE(line.find(']') - 1, 10u) << line;
    }
}

// From the first sample to the end the line keeps its length and its bar: the fields of the
// writing phase and of the sync phase take the same room, and during the sync what the drive
// still has to take is kept, with no word said twice.
TEST(StatusLine, HoldsItsShapeAcrossThePhases) {
    for (const std::size_t width : {60, 80, 100, 140}) {
        watch::Status writing = midway();
        watch::Status waiting = midway();
        waiting.handed = 0;
        waiting.drive_waiting = true;
        watch::Status syncing = midway();
        syncing.handed = syncing.planned;
        syncing.left.reset();
        std::set<std::size_t> bars;
        std::set<std::size_t> lengths;
        for (const watch::Status& status : {waiting, writing, syncing}) {
            const std::string line = watch::status_line(status, width);
            bars.insert(line.find(']'));
            lengths.insert(line.size());
        }
        EXPECT_EQ(bars.size(), 1u) << "width " << width;
        EXPECT_EQ(lengths.size(), 1u) << "width " << width;
        const std::string sync_line = watch::status_line(syncing, width);
        if (width >= 80) {
            EXPECT_NE(sync_line.find("still to take   2.3 GB"), std::string::npos) << sync_line;
        }
        EXPECT_EQ(sync_line.find("drive", sync_line.find("drive") + 1), std::string::npos) << sync_line;
    }
}

// The line holds still: its fields keep their widths whatever their values, so the bar does too.
TEST(StatusLine, HoldsStill) {
    for (const std::size_t width : {60, 100, 140}) {
        std::set<std::size_t> bars;
        std::set<std::size_t> lengths;
        for (const double rate : {0.00147, 0.0801, 7.54, 17.9, 123.0}) {
            watch::Status status = midway();
            status.handed = static_cast<std::uint64_t>(rate * 1e8);
            status.program_rate = rate * 1.25e8;
            status.drive_rate = rate * 1.1e8;
            status.backlog = static_cast<std::uint64_t>(rate * 1e7);
            const std::string line = watch::status_line(status, width);
            bars.insert(line.find(']'));
            lengths.insert(line.size());
        }
        EXPECT_EQ(bars.size(), 1u) << "width " << width;
        EXPECT_EQ(lengths.size(), 1u) << "width " << width;
    }
}

TEST(StatusLine, OnceTheWritesAreDoneWhatTheDriveStillHasToTake) {
    watch::Status status = midway();
    status.handed = status.planned;
    const std::string line = watch::status_line(status, 120);
    EXPECT_NE(line.find("100%"), std::string::npos) << line;
    EXPECT_NE(line.find("still to take   2.3 GB"), std::string::npos) << line;
    EXPECT_EQ(line.find("prog"), std::string::npos) << line;
}

TEST(StatusLine, DriveWaitingWhileThePageCacheFills) {
    watch::Status status = midway();
    status.drive_waiting = true;
    const std::string line = watch::status_line(status, 200);
    EXPECT_NE(line.find("drive waiting"), std::string::npos) << line;
    EXPECT_EQ(line.find("drive 7.01"), std::string::npos) << line;
}

// From the samples: the drive is waiting until it has written 0.5% of the run, and the time left
// is the elapsed time scaled by what is still to hand over.
TEST(StatusOf, WaitingAndTimeLeftFromTheSamples) {
    const std::uint64_t planned = 40'000'000'000;
    const auto status_after = [&](std::uint64_t handed, std::uint64_t drive) {
        const watch::Timeline samples{{0, 0, 0, 0, 0}, {10, handed, drive, 0, 0}};
        return watch::status_of(samples, planned);
    };
    EXPECT_TRUE(status_after(4'000'000'000, 0).drive_waiting);
    EXPECT_TRUE(status_after(4'000'000'000, 199'000'000).drive_waiting);
    EXPECT_FALSE(status_after(4'000'000'000, 200'000'000).drive_waiting);
    EXPECT_TRUE(status_after(0, 0).drive_waiting) << "a drive whose count does not grow waits, from the first sample";
    for (const std::uint64_t handed : {4'000'000'000ULL, 10'000'000'000ULL, 30'000'000'000ULL}) {
        const double p = 100.0 * static_cast<double>(handed) / static_cast<double>(planned);
        const watch::Status status = status_after(handed, handed / 2);
        ASSERT_TRUE(status.left) << handed;
        EXPECT_NEAR(*status.left, 10 * (100 - p) / p, 1e-9) << handed;
    }
    EXPECT_FALSE(status_after(planned, planned).left);
    // Hours ahead are said; a hundred or more, not.
    const auto left_after_an_hour = [](std::uint64_t of) {
        return watch::status_of({{0, 0, std::nullopt, 0, 0}, {3600, 1'000'000'000, std::nullopt, 0, 0}}, of).left;
    };
    ASSERT_TRUE(left_after_an_hour(21'000'000'000));
    EXPECT_NEAR(*left_after_an_hour(21'000'000'000), 20 * 3600, 1e-6);
    EXPECT_FALSE(left_after_an_hour(101'000'000'000));
    // What the drive still has to take is never more than was handed over less what it has
    // written since the first write, whatever the machine's backlog.
    watch::Timeline busy_machine{{0, 0, 5'000'000'000, 0, 0}, {10, 600'000'000, 5'400'000'000, 700'000'000, 26'000'000}};
    EXPECT_EQ(watch::status_of(busy_machine, planned).backlog, 726'000'000u);
    EXPECT_EQ(watch::status_of(busy_machine, planned, 5'000'000'000).backlog, 200'000'000u);
}

// A drive behind the program sets the time left: the plan less what it has written since the
// first write, at its last second's rate; in the sync, what it still has to take at that rate.
TEST(StatusOf, TimeLeftIsTheSlowerOfTheProgramAndTheDrive) {
    const std::uint64_t planned = 10'000'000'000;
    const auto status_after = [&](std::uint64_t handed, std::uint64_t drive) {
        const watch::Timeline samples{{0, 0, 0, 0, 0}, {7, handed - 1'000'000'000, drive - 500'000'000, 0, 0},
                                      {8, handed, drive, 3'000'000'000, 0}};
        return watch::status_of(samples, planned, 0);
    };
    const watch::Status writing = status_after(8'000'000'000, 4'000'000'000);
    ASSERT_TRUE(writing.left);
    EXPECT_NEAR(*writing.left, 6e9 / 5e8, 1e-9) << "the program alone would say 2 s";
    const watch::Status syncing = status_after(planned, 7'700'000'000);
    ASSERT_TRUE(syncing.left);
    EXPECT_NEAR(*syncing.left, 2.3e9 / 5e8, 1e-9);
    EXPECT_NE(watch::status_line(syncing, 120).find("still to take   2.3 GB  left    0:05"), std::string::npos)
        << watch::status_line(syncing, 120);
}

// A drive still waiting for the kernel, a few kilobytes of metadata written, has no pace to
// promise hours by: the program's alone gives the time left. An estimate past an hour, or none,
// keeps the line's shape.
TEST(StatusLine, TimeLeftWhileTheDriveWaits) {
    const watch::Timeline samples{{0, 0, 0, 0, 0}, {1, 1'000'000'000, 0, 1'000'000'000, 0},
                                  {2, 2'000'000'000, 4096, 2'000'000'000, 0}};
    const watch::Status waiting = watch::status_of(samples, 10'000'000'000, 0);
    EXPECT_TRUE(waiting.drive_waiting);
    ASSERT_TRUE(waiting.left);
    EXPECT_NEAR(*waiting.left, 8, 1e-9);
    watch::Status status = midway();
    const std::size_t width = watch::status_line(status, 100).size();
    for (const std::optional<double> left : {std::optional<double>(5000), std::optional<double>(), std::optional<double>(26)}) {
        status.left = left;
        EXPECT_EQ(watch::status_line(status, 100).size(), width) << watch::status_line(status, 100);
    }
}

// Narrowed from 60 columns to 35, the terminal has wrapped the old line onto two rows: the one
// above is cleared before the new line is drawn. Standard error is a terminal of the case's own.
TEST(StatusLine, ClearsTheRowsAWiderLineWrappedOnto) {
    ASSERT_GT(watch::status_line(midway(), 60).size(), 35u);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 60;
    ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(terminal, STDERR_FILENO);
    {
        watch::StatusLine line;
        line.draw(midway(), 1);
        size.ws_col = 35;
        ioctl(terminal, TIOCSWINSZ, &size);
        line.draw(midway(), 2);
        line.clear();
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(terminal);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    const std::size_t second = written.find('\r', 1);
    ASSERT_NE(second, std::string::npos) << written;
    EXPECT_EQ(written.compare(second, 8, "\r\x1b[1A\x1b[J"), 0) << written.substr(second);
}

}  // namespace
