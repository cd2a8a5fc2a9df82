// What a person or a program is shown: the status line, the summary, the CSV and the picture.
#pragma once

#include "analysis.hpp"
#include "system.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

// All of it, however many writes that takes; false where one fails.
bool write_all(int fd, const char* data, std::size_t size);

// The bytes a second in a Gbit/s.
constexpr double gigabit_bytes = 1e9 / 8;

// SIGINT, SIGTERM: a signal by its name.
std::string signal_name(int signal_number);

// 40.0 GB, 24.1 MB, 512 B: decimal units, as drives are sold.
std::string decimal_bytes(double bytes);
// A rate in Gbit/s, three significant digits: 7.54, 0.0801.
std::string gigabits(double bytes_per_second);
// Minutes and seconds: 0:07, 12:34; hours where there are any: 1:02:03.
std::string clock_time(double seconds);

struct Status {
    std::uint64_t handed = 0;
    std::uint64_t planned = 0;
    double program_rate = 0;                 // bytes per second over the last second
    std::optional<double> drive_rate;        // the same, where the drive can be seen
    bool drive_waiting = false;              // the drive has not begun: the page cache fills
    std::uint64_t backlog = 0;               // dirty and in write-back
    double elapsed = 0;
    std::optional<double> left;              // an estimate of the time the writes still take
};

// One line, never wider than `width` columns: the most important fields first, a bar in what
// room is left.
std::string status_line(const Status& status, std::size_t width);

// The build, as the benchmark's --version gives it.
struct Build {
    std::uint64_t payload = 0;
    std::uint64_t writes = 0;
    std::uint64_t total = 0;
    bool timed_sync = false;
};
std::optional<Build> parse_build(std::string_view version_text);

// What was measured: the drive, its file system, the machine, the build. Every text in it comes
// from outside the watcher; each field is given only where it is known.
struct Context {
    std::optional<Device> device;
    std::optional<Mount> mount;
    Machine machine;
    std::optional<Build> build;
    std::optional<Thermometer> thermometer;  // the drive's, where it reports its temperature
    bool sata = false;                       // a SATA disk, which drivetemp gives one
};
// "/dev/nvme0n1, Samsung SSD 980, firmware 1B4QFXO7, 1.0 TB; ext4 on /mnt/data"
std::string measured(const Context& context);
// "host, Linux 6.1.0, 2026-12-22T10:55:00+01:00; 4000 × 10000000 bytes, sync not timed"
std::string where_and_when(const Context& context);

// What the summary says of a run beside its samples: how it ended.
struct Account {
    std::uint64_t planned = 0;
    std::optional<std::string> no_drive;  // why the drive cannot be seen, where it cannot
    std::optional<std::string> figure;    // the benchmark's, as it printed it
    std::optional<int> signal;            // that ended the benchmark
    bool failed = false;                  // it failed after it started writing
    bool saved = false;                   // the account of a saved timeline
    bool printed = true;                  // the benchmark printed its line (a saved timeline may say not)
    std::optional<Context> context;       // what was measured, where it is known (not of a saved timeline)
};

// Lines a person reads, one fact each, each true of the run as it went.
std::vector<std::string> summary(const Figures& figures, const Account& account);

// The picture's title: `what` ran, and how it ended.
std::string picture_title(const std::string& what, const Figures& figures, const Account& account);

// seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes; the drive's column is empty
// where the drive cannot be seen.
constexpr const char* timeline_header =
    "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes,drive_celsius";
constexpr const char* first_timeline_header = "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes";
constexpr const char* stream_timeline_header =
    "seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes,stream_bytes";
std::string timeline_csv(const Timeline& samples);

// What a saved timeline, perhaps another machine's, may hold before it is refused: it is read
// before any memory is sized from it. A day of samples at the shortest interval; times of up to
// some eleven days; the first sample no later than the longest interval.
constexpr std::size_t largest_timeline_bytes = std::size_t{1} << 30;
constexpr std::size_t largest_timeline_rows = 10'000'000;
constexpr double longest_timeline_seconds = 1e6;
constexpr double latest_first_sample = 10;

// The samples, or, where the text is not a timeline, why not: "line 3: the time goes backwards".
struct Parsed {
    Timeline samples;
    std::string error;
    bool has_stream = false;  // the column of the benchmark's own lines
};
Parsed parse_timeline_csv(std::string_view text);

// The picture's file beside the timeline's: messages.timeline.csv gives messages.timeline.svg.
std::string picture_path(const std::string& timeline_path);

// Text from outside (a path, a device's model) as a gnuplot string that cannot run anything: in
// single quotes, in which gnuplot expands neither backquotes nor macros, with every control
// character, single quote and byte that is not UTF-8 made "?", cut to 100 characters.
std::string gnuplot_string(const std::string& text);

// A gnuplot script that draws the picture as SVG on its standard output, its data inline.
// `subtitle` says what was measured, where that is known: a line each.
// With the drive's temperature in the samples, a third panel shows it, with `warning` dashed.
std::string gnuplot_script(const Timeline& samples, const Figures& figures, const std::string& title,
                           const std::vector<std::string>& subtitle = {},
                           const std::optional<double>& warning = std::nullopt);

// A tick step of 1, 2 or 5 times a power of ten, no smaller than `span`.
double nice_step(double span);

// gnuplot on PATH's absolute entries (PATH's value is given), or nothing where there is none.
std::optional<std::string> find_gnuplot(const char* path_variable);

// Runs `gnuplot` on the script, read from its standard input, with the picture going to `svg_fd`,
// in an environment of its own. Nothing where it drew the picture; otherwise why not.
std::optional<std::string> draw(const std::string& gnuplot, const std::string& script, int svg_fd);

}  // namespace watch
