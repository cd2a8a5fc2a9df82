// The picture of a run: the gnuplot script, built a panel at a time, the safe strings in it, and
// finding and running gnuplot.
#pragma once

#include "files.hpp"
#include "report.hpp"

#include <optional>
#include <string>
#include <vector>

namespace watch {

// The picture's file beside the timeline's: messages.timeline.csv gives messages.timeline.svg.
std::string picture_path(const std::string& timeline_path);

// The picture's title: `what` ran, and how it ended; then what limited the run, where it was
// judged, on lines of at most `title_line_characters`, each after a `title_line_break`: a NUL,
// which no path or name holds, so that a newline from outside stays within its line, as \012.
constexpr std::size_t title_line_characters = 100;
constexpr char title_line_break = '\0';
std::string picture_title(const std::string& what, const Report& report);

// Text from outside (a path, a device's model) as a gnuplot string that cannot run anything: in
// single quotes, in which gnuplot expands neither backquotes nor macros, with every control
// character and byte that is not UTF-8 escaped as the terminal shows it, cut to 100 characters,
// each single quote doubled (one, within the string), and "]]>" written "]] >" so that the SVG
// stays XML.
std::string gnuplot_string(const std::string& text);

// A gnuplot script that draws the picture as SVG on its standard output, its data inline.
// `title` is a line, or several, each after a title_line_break; `subtitle` says what was measured,
// where that is known: a line each.
// Each slice of the drive's rate is shaded by what set it (rate_set_by), a legend entry saying
// what the clear ones are; the kernel's `threshold`, where known, tells a program the drive kept
// up with from one the kernel held back to the drive's pace, and its background threshold,
// freerun point and dirty threshold stand as lines on the backlog's axis. The sync, from the last
// write to the end, is a band over time. Where the samples count the program's own time, a panel
// stacks its shares of each interval (program_bands); where the drive's stat file tells of its
// requests, a panel shows their time and the sampled count in flight. With the drive's
// temperature in the samples, the last panel shows it, with `warning` dashed: a strip where it
// moved under a degree.
// Of several drives under a stacked device (`drives`, named by `drive_names`), each drive's rate
// is a curve beside the stacked device's, and its temperature one of the last panel.
std::string gnuplot_script(const Timeline& samples, const Figures& figures, const std::string& title,
                           const std::vector<std::string>& subtitle = {},
                           const std::optional<double>& warning = std::nullopt,
                           const std::optional<WritebackThreshold>& threshold = std::nullopt,
                           const std::vector<std::string>& drive_names = {}, const std::vector<Timeline>& drives = {});

// The slices a picture draws of a count from sample `from` on (the last before the benchmark's
// first write): hundredths of the data, merged until each holds a second or more of the count's
// growth, so that a plateau is one flat step and not a square wave of samples.
std::vector<Slice> drawn_slices(const Timeline& samples, Count count, std::size_t from);

// A tick step of 1, 2 or 5 times a power of ten, no smaller than `span`.
double nice_step(double span);

// gnuplot on PATH's absolute entries (PATH's value is given), or nothing where there is none.
std::optional<std::string> find_gnuplot(const char* path_variable);

// Runs `gnuplot` on the script, read from its standard input, with the picture going to `svg_fd`,
// in an environment of its own, for at most `time_limit_seconds` and only until a signal asks the
// watcher to stop. Nothing where it drew a picture (an SVG); otherwise why not.
constexpr double gnuplot_time_limit = 60;
std::optional<std::string> draw(const std::string& gnuplot, const std::string& script, int svg_fd,
                                double time_limit_seconds);

// The script drawn into `svg`, replaced whole (through `reserved`, where given). Nothing where it
// was drawn; otherwise the line that says why not ("no picture: gnuplot is not installed; …" where
// gnuplot is missing, followed by `missing_hint`), and where a picture drawn could not be renamed
// over `svg`, the temporary that keeps it.
std::optional<std::string> draw_into(const std::string& svg, const std::string& script,
                                     const std::string& missing_hint = "",
                                     std::optional<Temporary> reserved = std::nullopt);

}  // namespace watch
