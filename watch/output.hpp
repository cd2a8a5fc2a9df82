// What a person or a program is shown: the status line, the summary, the CSV and the picture.
#pragma once

#include "analysis.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

// All of it, however many writes that takes; false where one fails.
bool write_all(int fd, const char* data, std::size_t size);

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
    std::uint64_t backlog = 0;               // dirty and in write-back
    double elapsed = 0;
    std::optional<double> left;              // an estimate of the time the writes still take
};

// One line, never wider than `width` columns: the most important fields first, a bar in what
// room is left.
std::string status_line(const Status& status, std::size_t width);

// Lines a person reads, one fact each.
std::vector<std::string> summary(const Figures& figures, bool drive_seen,
                                 const std::optional<std::string>& benchmark_figure);

// seconds,bytes_handed,drive_bytes,dirty_bytes,writeback_bytes; the drive's column is empty
// where the drive cannot be seen.
std::string timeline_csv(const Timeline& samples);
std::optional<Timeline> parse_timeline_csv(std::string_view text);

// The picture's file beside the timeline's: messages.timeline.csv gives messages.timeline.svg.
std::string picture_path(const std::string& timeline_path);

// A gnuplot script that draws the picture into `svg_path`, its data inline.
std::string gnuplot_script(const Timeline& samples, const Figures& figures,
                           const std::string& title, const std::string& svg_path);

// Runs gnuplot on the script. Nothing where it drew the picture; otherwise why not, and whether
// it is because gnuplot is not installed.
struct DrawFailure {
    bool not_installed = false;
    std::string reason;
};
std::optional<DrawFailure> draw(const std::string& script);

}  // namespace watch
