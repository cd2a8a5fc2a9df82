#include "picture.hpp"

#include "child.hpp"
#include "files.hpp"
#include "program_time.hpp"
#include "summary.hpp"
#include "text.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <tuple>
#include <utility>

namespace watch {

std::string gnuplot_string(const std::string& text) {
    // A single quote doubled is one within a single-quoted string: "the kernel's" stays as it is.
    std::string result;
    for (const char c : terminal_safe(text, 100)) {
        result += c == '\'' ? std::string("''") : std::string(1, c);
    }
    // gnuplot's SVG escapes < and & but not >, and "]]>" may not stand in XML's text.
    for (std::size_t at = 0; (at = result.find("]]>", at)) != std::string::npos; at += 4) {
        result.insert(at + 2, " ");
    }
    return "'" + result + "'";
}

std::string picture_title(const std::string& what, const Report& report) {
    const Figures& figures = report.figures;
    const Ending& account = report.ending;
    std::string title = what + ": ";
    if (report.signal) {
        title += "interrupted by " + signal_name(*report.signal) + " after " + of_planned(report);
    } else if (report.failed) {
        title += "failed after " + of_planned(report);
    } else if (account.saved) {
        title += decimal_bytes(static_cast<double>(figures.written)) + " written" +
                 (account.printed ? "" : ", stopped before it finished");
    } else {
        title += (account.figure ? *account.figure + " Gbit/s, " : std::string()) +
                 decimal_bytes(static_cast<double>(account.planned));
    }
    if (report.others_wrote) {
        title += "; the drive wrote " + decimal_bytes(static_cast<double>(figures.drive_total)) + " in all";
    }
    // The verdict on lines of its own, each within what a gnuplot string holds.
    if (const std::string verdict = verdict_line(report); !verdict.empty()) {
        for (const std::string& line : wrapped(verdict, title_line_characters, title_line_characters)) {
            title += title_line_break + line;
        }
    }
    return title;
}

std::string picture_path(const std::string& timeline_path) {
    const std::string csv = ".csv";
    if (timeline_path.size() > csv.size() &&
        timeline_path.compare(timeline_path.size() - csv.size(), csv.size(), csv) == 0) {
        return timeline_path.substr(0, timeline_path.size() - csv.size()) + ".svg";
    }
    return timeline_path + ".svg";
}

std::vector<Slice> drawn_slices(const Timeline& samples, Count count, std::size_t from) {
    if (from + 1 >= samples.size()) {
        return {};
    }
    const Timeline counted(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end());
    const double total = static_cast<double>(count(counted.back()) - count(counted.front()));
    // The slices follow each other in time: a merged one runs from its first's start to its last's end.
    const auto seconds_of = [](const Slice& slice) { return slice.to_seconds - slice.from_seconds; };
    const auto extend = [](Slice& slice, const Slice& next) {
        slice.to_bytes = next.to_bytes;
        slice.to_seconds = next.to_seconds;
    };
    std::vector<Slice> merged;
    for (const Slice& slice : slices(counted, count, std::max(total / 100, 1.0))) {
        if (merged.empty() || seconds_of(merged.back()) >= 1) {
            merged.push_back(slice);
        } else {
            extend(merged.back(), slice);
        }
    }
    // A last piece shorter than a second joins the one before it.
    if (merged.size() > 1 && seconds_of(merged.back()) < 1) {
        const Slice last = merged.back();
        merged.pop_back();
        extend(merged.back(), last);
    }
    for (Slice& slice : merged) {
        slice.rate = (slice.to_bytes - slice.from_bytes) / std::max(seconds_of(slice), 1e-9);
    }
    return merged;
}

namespace {

// Where the panels stand on the page: the rate panels, then those of the program's time, the
// drive's requests and the temperature, each of the same height but a temperature that hardly
// moved, which is a strip; each legend below its panel, on the page. Between panels, room for the
// axis's name, two rows of the legend, two rows of marks' labels and the next panel's title, and
// for each further row a legend of many entries takes (legend_rows); below the last, room for one.
struct Layout {
    static constexpr int top_px = 150;  // the title, a line of what was measured, where and when
    static constexpr int title_line_px = 18;  // each line of the title beyond those
    static constexpr int panel_px = 220;
    static constexpr int strip_px = 90;
    static constexpr int gap_px = 220;
    static constexpr int legend_row_px = 21;  // gnuplot's rows of 1.5 em, and some to spare
    static constexpr int bottom_px = 95;  // below the last: its axis's name and a row of legend
    static constexpr int key_gap_px = 62;  // from a panel's bottom to its legend
    std::vector<int> heights;
    std::vector<int> gaps;  // below each panel
    int top;
    int page_height;

    Layout(std::vector<int> panel_heights, int more_title_lines, const std::vector<int>& legends = {})
        : heights(std::move(panel_heights)), top(top_px + more_title_lines * title_line_px), page_height(top) {
        for (std::size_t i = 0; i < heights.size(); ++i) {
            const bool last = i + 1 == heights.size();
            const int more_rows = std::max(0, (i < legends.size() ? legends[i] : 0) - (last ? 1 : 2));
            gaps.push_back((last ? bottom_px : gap_px) + more_rows * legend_row_px);
            page_height += heights[i] + gaps.back();
        }
    }
    int rows() const { return static_cast<int>(heights.size()); }
    // Pixels from the page's top, as a fraction of the page from its bottom.
    double screen(int px_from_top) const { return 1 - static_cast<double>(px_from_top) / page_height; }
    int top_of(int row) const {
        int at = top;
        for (std::size_t i = 0; i < static_cast<std::size_t>(row); ++i) {
            at += heights[i] + gaps[i];
        }
        return at;
    }
    int bottom_of(int row) const { return top_of(row) + heights[static_cast<std::size_t>(row)]; }
    double key_under(int row) const { return screen(bottom_of(row) + key_gap_px); }
    // The next plot's place: panel `row`.
    void place(std::ostringstream& script, int row) const {
        script << "set tmargin at screen " << screen(top_of(row)) << "\nset bmargin at screen " << screen(bottom_of(row))
               << "\n";
    }
};

// A curve's rows: the time and a value for each of its lines.
template <std::size_t lines>
using Rows = std::vector<std::pair<double, std::array<double, lines>>>;

// No plot is wider than this many columns: a curve with more rows is thinned to two a column,
// each column's least and greatest values, so that every dip and peak still shows while gnuplot
// draws thousands of points, not millions.
constexpr std::size_t plot_columns = 1500;

template <std::size_t lines>
Rows<lines> thinned(const Rows<lines>& rows) {
    if (rows.size() <= 2 * plot_columns) {
        return rows;
    }
    const double start = rows.front().first;
    const double span = rows.back().first - start;
    Rows<lines> kept;
    for (std::size_t i = 0; i < rows.size();) {
        const auto column = [&](std::size_t at) {
            return span > 0 ? std::min(plot_columns - 1, static_cast<std::size_t>((rows[at].first - start) / span * plot_columns))
                            : at * plot_columns / rows.size();
        };
        const std::size_t this_column = column(i);
        auto least = rows[i];
        auto greatest = rows[i];
        std::size_t j = i + 1;
        for (; j < rows.size() && column(j) == this_column; ++j) {
            for (std::size_t line = 0; line < lines; ++line) {
                // fmin and fmax pass over a NaN: a line with no value there.
                least.second[line] = std::fmin(least.second[line], rows[j].second[line]);
                greatest.second[line] = std::fmax(greatest.second[line], rows[j].second[line]);
            }
        }
        greatest.first = rows[j - 1].first;
        kept.push_back(least);
        if (j - i > 1) {
            kept.push_back(greatest);
        }
        i = j;
    }
    return kept;
}

template <std::size_t lines>
void write_block(std::ostringstream& script, const char* name, const Rows<lines>& rows) {
    script << name << " << EOD\n";
    for (const auto& [seconds, values] : thinned(rows)) {
        script << seconds;
        for (const double value : values) {
            script << " ";
            if (std::isnan(value)) {
                script << "NaN";
            } else {
                script << value;
            }
        }
        script << "\n";
    }
    script << "EOD\n";
}

// The drive's requests over the second before each sample: their average time (ms), and how many
// were in flight, the samples' own counts (its inflight file's writes where it has one) averaged
// over that second: in a stall requests stay in flight while their milliseconds, which count as
// they complete, do not move. Nothing where its stat file did not tell, or it wrote nothing.
struct RequestRows {
    Rows<2> writes;
    Rows<1> reads_in_flight;  // where its inflight file tells
    bool split = false;       // the writes' count is its inflight file's, reads apart
};
RequestRows request_rows(const Timeline& samples) {
    RequestRows rows;
    const auto inflight_file = [](const Sample& sample) {
        return sample.other_requests && sample.other_requests->writes_in_flight && sample.other_requests->reads_in_flight;
    };
    rows.split = std::any_of(samples.begin(), samples.end(), inflight_file);
    std::size_t before = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        while (before + 1 < i && samples[before + 1].seconds <= samples[i].seconds - 1.0) {
            ++before;
        }
        const Sample& a = samples[before];
        const Sample& b = samples[i];
        if (!a.requests || !b.requests || b.seconds <= a.seconds) {
            continue;
        }
        const auto writes = static_cast<double>(b.requests->writes - a.requests->writes);
        const auto write_ms = static_cast<double>(b.requests->write_ms - a.requests->write_ms);
        double writing = 0;
        double reading = 0;
        int counted = 0;
        for (std::size_t j = before + 1; j <= i; ++j) {
            const Sample& sample = samples[j];
            if (rows.split && inflight_file(sample)) {
                writing += static_cast<double>(*sample.other_requests->writes_in_flight);
                reading += static_cast<double>(*sample.other_requests->reads_in_flight);
                ++counted;
            } else if (!rows.split && sample.requests) {
                writing += static_cast<double>(sample.requests->in_flight);
                ++counted;
            }
        }
        const double in_flight = counted > 0 ? writing / counted : std::nan("");
        // A handful of requests in a second (the file system's own, before write-back) says
        // nothing of their time, and one slow one would set the scale.
        rows.writes.push_back({b.seconds, {writes >= 10 ? write_ms / writes : std::nan(""), in_flight}});
        if (rows.split) {
            rows.reads_in_flight.push_back({b.seconds, {counted > 0 ? reading / counted : std::nan("")}});
        }
    }
    const bool any = std::any_of(rows.writes.begin(), rows.writes.end(), [](const auto& row) { return !std::isnan(row.second[0]); });
    return any ? rows : RequestRows();
}

// The sample at which a count reached its last value: its curve ends there, with no trailing
// second past its last growth.
std::size_t last_growth(const Timeline& samples, Count count) {
    const auto last = std::find_if(samples.begin(), samples.end(),
                                   [&](const Sample& s) { return count(s) == count(samples.back()); });
    return static_cast<std::size_t>(last - samples.begin());
}

// The middle panel's rows: the program's and the drive's rate over the second before each sample,
// each up to its count's last growth, and the backlog all along; where that is the drive's own,
// the machine's beside it, which the kernel's thresholds are of.
Rows<4> time_rows(const Timeline& samples, bool drive_seen) {
    const std::vector<Point> program = sliding_seconds(samples, written_bytes);
    const std::vector<Point> drive = drive_seen ? sliding_seconds(samples, drive_bytes) : std::vector<Point>();
    const std::size_t program_ends = last_growth(samples, written_bytes);
    const std::size_t drive_ends = drive_seen ? last_growth(samples, drive_bytes) : 0;
    Rows<4> time;
    time.reserve(program.size());
    for (std::size_t i = 0; i < program.size(); ++i) {
        const Sample& sample = samples[i];
        time.push_back({program[i].seconds,
                        {i <= program_ends ? program[i].rate / gigabit_bytes : std::nan(""),
                         drive_seen && i <= drive_ends ? drive[i].rate / gigabit_bytes : std::nan(""),
                         static_cast<double>(backlog_of(sample)) / 1e9,
                         sample.drive_backlog ? static_cast<double>(sample.dirty + sample.writeback) / 1e9 : std::nan("")}});
    }
    return time;
}

// The data, inline: the slices of the top panel, the seconds of the middle one, the temperatures.
void data_blocks(std::ostringstream& script, const Timeline& samples, const std::vector<Slice>& steps,
                 const Rows<4>& time, bool heat, const RequestRows& requests) {
    script << "$slices << EOD\n";
    for (const Slice& slice : steps) {
        script << slice.from_bytes / 1e9 << " " << slice.rate / gigabit_bytes << "\n";
    }
    if (!steps.empty()) {
        script << steps.back().to_bytes / 1e9 << " " << steps.back().rate / gigabit_bytes << "\n";
    }
    script << "EOD\n";
    write_block(script, "$time", time);
    if (!requests.writes.empty()) {
        write_block(script, "$requests", requests.writes);
    }
    if (!requests.reads_in_flight.empty()) {
        write_block(script, "$reads_in_flight", requests.reads_in_flight);
    }
    if (heat) {
        Rows<1> temperatures;
        for (const Sample& sample : samples) {
            if (sample.celsius) {
                temperatures.push_back({sample.seconds, {*sample.celsius}});
            }
        }
        write_block(script, "$heat", temperatures);
    }
}

// Where labels go on the page, which is 1000 px wide, its plots from 9% to 91% of it; a label's
// width estimated at 0.6 em a character of the 13 px font.
constexpr double page_width = 1000;
constexpr double plot_left = 90;
constexpr double plot_right = 910;
constexpr double character_width = 13 * 0.6;

// Where `at`, on an axis from `x_from` to `x_to`, stands across the page.
double page_x(double at, double x_from, double x_to) {
    return plot_left + (at - x_from) / std::max(x_to - x_from, 1e-12) * (plot_right - plot_left);
}

double label_width(const std::string& text) {
    return character_width * static_cast<double>(characters(terminal_safe(text, 100)));
}

// A vertical mark on a panel, at `at` on its x axis, its label above the plot area; without
// dashes, only the label, naming what lies below it (a curve cut off at the top).
struct Mark {
    double at;
    std::string name;
    const char* colour;
    const char* dashes = nullptr;
};

// Draws the marks, each label in the lowest row above the plot where it keeps clear of the others
// (by 8 px): centred on its mark, else ending at it, else starting at it, or, where the label before
// it in that row is centred, that one ending at its mark and this one starting at its own; within
// the plot's width in the lowest row, clear of the axes' tick labels, and on the page above it.
// The rows it took.
int draw_marks(std::ostringstream& script, std::vector<Mark> marks, double x_from, double x_to, int number) {
    std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    enum class Side { centre, ends_at_mark, starts_at_mark };
    struct Placed {
        double x;
        double width;
        Side side;
        int row;
        double left() const {
            return side == Side::centre ? x - width / 2 : side == Side::ends_at_mark ? x - width - 3 : x + 3;
        }
        double right() const { return left() + width; }
    };
    std::vector<Placed> placed;
    constexpr int most_rows = 4;
    const auto fits = [&](const Placed& label, std::size_t except) {
        const bool on_page = label.row == 0 ? label.left() >= plot_left && label.right() <= plot_right
                                            : label.left() >= 2 && label.right() <= page_width - 2;
        for (std::size_t i = 0; i < placed.size() && on_page; ++i) {
            const Placed& other = placed[i];
            if (i != except && other.row == label.row && label.left() < other.right() + 8 &&
                other.left() < label.right() + 8) {
                return false;
            }
        }
        return on_page;
    };
    for (const Mark& mark : marks) {
        const double x = page_x(mark.at, x_from, x_to);
        Placed label{x, label_width(mark.name), Side::centre, most_rows - 1};
        bool found = false;
        for (int row = 0; row < most_rows && !found; ++row) {
            for (const Side side : {Side::centre, Side::ends_at_mark, Side::starts_at_mark}) {
                const Placed candidate{x, label.width, side, row};
                if (fits(candidate, placed.size())) {
                    label = candidate;
                    found = true;
                    break;
                }
            }
            // Two close marks side by side: the one before ending at its mark, this one starting at its own.
            const auto before = std::find_if(placed.rbegin(), placed.rend(), [&](const Placed& p) { return p.row == row; });
            if (!found && before != placed.rend() && before->side == Side::centre) {
                const Placed moved{before->x, before->width, Side::ends_at_mark, row};
                const Placed candidate{x, label.width, Side::starts_at_mark, row};
                const auto at = static_cast<std::size_t>(placed.rend() - before - 1);
                const Placed kept = *before;
                placed[at] = moved;
                if (fits(moved, at) && fits(candidate, placed.size())) {
                    label = candidate;
                    found = true;
                } else {
                    placed[at] = kept;
                }
            }
        }
        placed.push_back(label);
    }
    int rows = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const Mark& mark = marks[i];
        const Placed& label = placed[i];
        rows = std::max(rows, label.row + 1);
        const char* anchor = label.side == Side::centre ? "center" : label.side == Side::ends_at_mark ? "right" : "left";
        const double nudge = label.side == Side::centre ? 0 : label.side == Side::ends_at_mark ? -0.4 : 0.4;
        if (mark.dashes) {
            script << "set arrow " << number << " from " << mark.at << ", graph 0 to " << mark.at << ", graph 1 nohead "
                   << mark.dashes << " linewidth 2 linecolor rgb '" << mark.colour << "'\n";
        }
        script << "set label " << number << " " << gnuplot_string(mark.name) << " at " << mark.at << ", graph 1 "
               << anchor << " offset " << nudge << "," << 0.7 + 1.3 * label.row << " textcolor rgb '" << mark.colour
               << "'\n";
        ++number;
    }
    return rows;
}

// The rate under which the slices that hold 99% of the data lie: the fastest slice once the
// fastest holding no more than a hundredth of the data are set aside.
double body_rate(const std::vector<Slice>& steps) {
    std::vector<Slice> by_rate = steps;
    std::sort(by_rate.begin(), by_rate.end(), [](const Slice& a, const Slice& b) { return a.rate > b.rate; });
    const double total = steps.empty() ? 0 : steps.back().to_bytes - steps.front().from_bytes;
    double set_aside = 0;
    for (const Slice& slice : by_rate) {
        set_aside += slice.to_bytes - slice.from_bytes;
        if (set_aside > total / 100) {
            return slice.rate;
        }
    }
    return by_rate.empty() ? 0 : by_rate.front().rate;
}

// The shades of the drive's stalls, its idle time with nothing to do, and its idle time with data
// waiting for the kernel's write-back.
constexpr const char* stall_colour = "#d62728";
constexpr const char* idle_colour = "#bbbbbb";
constexpr const char* waiting_colour = "#e377c2";
constexpr const char* sync_colour = "#9467bd";

// A level of the drive's, drawn as a segment over its extent and labelled with its rate just
// above it (below, near the top), kept within [`left_px`, `right_px`] of the page.
void level(std::ostringstream& script, int number, double from, double to, double rate, double top,
           double x_end, const std::string& words, double left_px, double right_px) {
    const double y = rate / gigabit_bytes;
    const double width = label_width(words);
    const double centre = std::clamp((page_x(from, 0, x_end) + page_x(to, 0, x_end)) / 2, left_px + width / 2, std::max(left_px + width / 2, right_px - width / 2));
    const double at = (centre - plot_left) / (plot_right - plot_left) * x_end;
    script << "set arrow " << number << " from " << from << "," << y << " to " << to << "," << y
           << " nohead linewidth 3 linecolor rgb '#d62728' front\n"
           << "set label " << number << " " << gnuplot_string(words) << " at " << at << "," << y << " center offset 0,"
           << (y > 0.85 * top ? -0.9 : 0.9) << " textcolor rgb '#d62728' front\n";
}

// What set the drive's rate over a slice, as its shade shows it, each title a gnuplot string.
struct SliceShade {
    Limit limit;
    const char* colour;
    const char* title;
};
constexpr SliceShade slice_shades[] = {
    {Limit::program, "#1f77b4", "'the program set the rate'"},
    {Limit::kernel, waiting_colour, "\"the kernel's write-back set it\""},
    {Limit::drive, "#8c564b", "'the drive set it'"},
    {Limit::throttle, "#17becf", "'a throttle set it'"},
    {Limit::others, "#bcbd22", "\"others' work on the drive set it\""},
    {Limit::processors, "#ff9896", "'the processors set it'"},
};

// The top panel: the sustained-write curve, the drive's rate over slices of the data as steps,
// each shaded by what set it (slice_shades), with its average, where the writes
// ended, the fall with the levels before and after it, and where it reached its warning
// temperature. The rate axis follows the body of the data; a slice above it is named above the plot.
void rate_panel(std::ostringstream& script, const Timeline& samples, const std::vector<Slice>& steps,
                const Figures& figures, const std::optional<WritebackThreshold>& threshold, bool drive_seen, bool heat,
                const Layout& layout) {
    const double x_end = steps.empty() ? 1 : steps.back().to_bytes / 1e9;
    double fastest = 0;
    for (const Slice& slice : steps) {
        fastest = std::max(fastest, slice.rate / gigabit_bytes);
    }
    const double body = body_rate(steps) / gigabit_bytes;
    const bool clipped = fastest > body * 1.15;
    // Room above the level before a fall for its label.
    const double level_room = drive_seen && figures.slowdown ? figures.slowdown->before / gigabit_bytes * 1.2 : 0;
    const double top = std::max({clipped ? body * 1.15 : fastest * 1.08, level_room, 1e-9});

    std::vector<Mark> marks;
    // What set the drive's rate, slice by slice, shaded in its own colour: a band the panel's
    // height each, so that a slice near nothing shows too. Clear where nothing is named.
    std::array<std::string, std::size(slice_shades)> shaded;
    bool any_clear = false;
    const std::size_t from = drive_seen ? first_write_index(samples) : 0;
    if (drive_seen && figures.last_write && !steps.empty()) {
        const double base = static_cast<double>(drive_bytes(samples[from]));
        const double ended = (count_at(samples, drive_bytes, *figures.last_write) - base) / 1e9;
        if (ended > 0 && ended < x_end * 0.999) {
            marks.push_back({ended, "writes end", "gray40", "dashtype 3"});
        }
        const KernelPoints kernel = kernel_points(threshold);
        for (const Slice& slice : steps) {
            const auto by = rate_set_by(samples, figures.stalls, kernel, *figures.last_write, slice.from_seconds, slice.to_seconds);
            const auto shade = std::find_if(std::begin(slice_shades), std::end(slice_shades),
                                            [&](const SliceShade& s) { return by == s.limit; });
            if (shade == std::end(slice_shades)) {
                any_clear = true;
                continue;
            }
            std::ostringstream row;
            row << (slice.from_bytes + slice.to_bytes) / 2e9 << " " << top << " " << (slice.to_bytes - slice.from_bytes) / 1e9
                << "\n";
            shaded[static_cast<std::size_t>(shade - std::begin(slice_shades))] += row.str();
        }
    }
    if (drive_seen && figures.slowdown) {
        const Slowdown& fall = *figures.slowdown;
        marks.push_back({fall.at_bytes / 1e9, "fell at " + decimal_bytes(fall.at_bytes), "#d62728", "dashtype 2"});
        const double at = page_x(fall.at_bytes / 1e9, 0, x_end);
        level(script, 20, 0, fall.at_bytes / 1e9, fall.before, top, x_end, gigabits(fall.before) + " Gbit/s before",
              plot_left + 4, at - 6);
        level(script, 21, fall.at_bytes / 1e9, std::max(fall.until_bytes, fall.at_bytes) / 1e9, fall.after, top, x_end,
              gigabits(fall.after) + " Gbit/s after", at + 6, plot_right - 4);
    }
    if (heat && figures.heat->warning_at_bytes) {
        marks.push_back({*figures.heat->warning_at_bytes / 1e9, "warning temperature", "#9467bd", "dashtype 3"});
    }
    // Each clipped stretch of slices, named above the plot with its fastest rate.
    if (clipped) {
        for (std::size_t i = 0; i < steps.size();) {
            if (steps[i].rate / gigabit_bytes <= top) {
                ++i;
                continue;
            }
            std::size_t j = i;
            double peak = 0;
            for (; j < steps.size() && steps[j].rate / gigabit_bytes > top; ++j) {
                peak = std::max(peak, steps[j].rate);
            }
            marks.push_back({(steps[i].from_bytes + steps[j - 1].to_bytes) / 2e9, "\u2191 " + gigabits(peak) + " Gbit/s", "#1f77b4"});
            i = j;
        }
    }
    const int rows = draw_marks(script, marks, 0, x_end, 10);
    script << "set grid\nset format x '%g'\nset key at screen 0.5, screen " << layout.key_under(0)
           << " center top horizontal samplen 2\n"
           << "set ylabel 'Gbit/s'\nset y2label 'MB/s'\nset yrange [0:" << top << "]\nset ytics nomirror\n"
           << "set link y2 via y * 125 inverse y / 125\n";
    script << (drive_seen ? "set title \"The drive's rate over slices of what it wrote, a second or more each\""
                          : "set title \"No drive can be seen here: the program's rate over slices of what it wrote\"")
           << " offset 0," << 1.3 * rows << "\n"
           << (drive_seen ? "set xlabel 'data written by the drive since the first write (GB)'\n"
                          : "set xlabel 'data written by the program (GB)'\n")
           << "set xrange [0:" << x_end << "]\n";
    std::string average;
    if (const auto rate_of_span = judged_average(figures)) {
        const double rate = *rate_of_span;
        average = ", " + gigabits(rate) + " title " + gnuplot_string("its average, " + gigabits(rate) + " Gbit/s") +
                  " with lines dashtype 2 linewidth 1.5 linecolor rgb 'gray30'";
    }
    // gnuplot 5.4 draws no ticks of its own on a linked axis: the step is chosen here.
    script << "set y2tics " << nice_step(top * 125 / 4) << "\n";
    if (steps.empty()) {
        // gnuplot refuses a plot with no points: an empty panel that says why.
        script << "set xrange [0:1]\nset yrange [0:1]\n"
               << "set label 3 " << gnuplot_string(drive_seen ? "the drive wrote nothing during the run" : "nothing was written")
               << " at graph 0.5, graph 0.5 center\nplot NaN notitle\nset yrange [0:*]\n";
    } else {
        for (std::size_t i = 0; i < std::size(slice_shades); ++i) {
            script << "$" << limit_name(slice_shades[i].limit) << "_set << EOD\n" << shaded[i] << "NaN NaN NaN\nEOD\n";
        }
        script << "plot ";
        for (std::size_t i = 0; i < std::size(slice_shades); ++i) {
            if (!shaded[i].empty()) {
                script << "$" << limit_name(slice_shades[i].limit)
                       << "_set using 1:2:3 with boxes fillstyle transparent solid 0.25 noborder linecolor rgb '"
                       << slice_shades[i].colour << "' title " << slice_shades[i].title << ", ";
            }
        }
        if (any_clear) {
            script << "NaN with boxes linecolor rgb 'gray50' fillstyle empty title 'clear: no limit named', ";
        }
        script << "$slices using 1:2 with steps linewidth 2 linecolor rgb '#1f77b4' title "
               << gnuplot_string(drive_seen ? "the drive" : "the program") << average << "\n";
    }
    script << "unset arrow\nunset label\nunset title\n";
}

// The kernel's background threshold, its freerun point and its dirty threshold, where known, as
// lines on the backlog's axis: each its height (GB), its style and its title, a gnuplot string.
struct KernelLine {
    double gigabytes;
    const char* style;
    std::string title;
};
std::vector<KernelLine> kernel_lines(const std::optional<WritebackThreshold>& threshold) {
    std::vector<KernelLine> lines;
    if (!threshold) {
        return lines;
    }
    const KernelPoints points = kernel_points(threshold);
    const std::string about = threshold->approximate ? "about " : "";
    const auto line = [&](double bytes, const char* style, const std::string& what) {
        lines.push_back({bytes / 1e9, style, gnuplot_string(what + ", " + about + decimal_bytes(bytes))});
    };
    if (points.background) {
        line(*points.background, "dashtype 2 linecolor rgb '#2ca02c'", "background threshold");
    }
    if (points.freerun) {
        line(*points.freerun, "dashtype 4 linecolor rgb '#d62728'", "freerun point");
    }
    if (threshold->dirty_bytes) {
        line(static_cast<double>(*threshold->dirty_bytes), "dashtype 1 linecolor rgb '#d62728'", "dirty threshold");
    }
    return lines;
}

// The middle panel: the rates over time, each over the second before, and the backlog with the
// kernel's thresholds, with the moments where the drive began, the writes ended and the drive had
// it all, and bands of its stalls, its idle time, with nothing to do or with data waiting, and the
// sync. The rate axis is the drive's: the program's start, at memory's speed, is cut off there and
// its peak named in the legend.
void time_panel(std::ostringstream& script, const Timeline& samples, const Rows<4>& time, const Figures& figures,
                const std::optional<WritebackThreshold>& threshold, bool drive_seen, const Layout& layout,
                const std::string& drive_curves = "") {
    const double end = samples.empty() ? 1 : std::max(samples.back().seconds, 1e-6);
    std::vector<Mark> marks;
    if (figures.drive_began) {
        marks.push_back({*figures.drive_began, "the drive begins", "gray40", "dashtype 3"});
    }
    if (figures.last_write) {
        marks.push_back({*figures.last_write, "writes end", "gray40", "dashtype 3"});
    }
    if (figures.last_write && figures.wall_seconds > *figures.last_write) {
        marks.push_back({figures.wall_seconds, "on the drive", "gray40", "dashtype 3"});
    }
    double drive_fastest = 0;
    double program_peak = 0;
    for (const auto& [seconds, values] : time) {
        program_peak = std::fmax(program_peak, values[0]);
        drive_fastest = std::fmax(drive_fastest, values[1]);
    }
    const bool cut = drive_seen && drive_fastest > 0 && program_peak > drive_fastest * 1.15;
    const int rows = draw_marks(script, marks, 0, end, 10);
    script << "set title 'Over time, each rate over the second before' offset 0," << 1.3 * rows << "\n"
           << "set xlabel 'seconds since the start'\n"
           << "set key at screen 0.5, screen " << layout.key_under(1) << " center top horizontal\nset y2tics auto\n"
           << "set xrange [0:" << end << "]\nset y2label 'backlog (GB)'\nunset link y2\nset y2range [0:*]\n";
    if (cut) {
        script << "set yrange [0:" << drive_fastest * 1.15 << "]\n";
    } else {
        script << "set yrange [0:*]\n";
    }
    // The stalls the summary counts, and the drive's idle time, as bands behind the curves.
    int object = 1;
    const auto band = [&](double from, double to, const char* colour) {
        script << "set object " << object++ << " rectangle from " << from << ", graph 0 to " << to
               << ", graph 1 behind fillcolor rgb '" << colour << "' fillstyle transparent solid 0.25 noborder\n";
    };
    for (const Stall& stall : figures.stalls.each) {
        band(stall.at_seconds, stall.at_seconds + stall.seconds, stall_colour);
    }
    bool idle = false;
    bool waiting = false;
    for (const Stalls::Stretch& stretch : figures.stalls.idle) {
        band(stretch.from, stretch.to, stretch.data_waiting ? waiting_colour : idle_colour);
        (stretch.data_waiting ? waiting : idle) = true;
    }
    const bool sync = figures.last_write && figures.wall_seconds > *figures.last_write;
    if (sync) {
        band(*figures.last_write, figures.wall_seconds, sync_colour);
    }
    script << "plot $time using 1:2 with lines linewidth 2 linecolor rgb '#ff7f0e' title "
           << gnuplot_string(cut ? "the program, up to " + gigabits(program_peak * gigabit_bytes) + " Gbit/s \u2191"
                                 : "the program");
    if (drive_seen) {
        script << ", $time using 1:3 with lines linewidth 2 linecolor rgb '#1f77b4' title 'the drive'" << drive_curves;
    }
    if (!figures.stalls.each.empty()) {
        script << ", NaN with boxes fillstyle transparent solid 0.25 noborder linecolor rgb '" << stall_colour
               << "' title 'stalls'";
    }
    if (idle) {
        script << ", NaN with boxes fillstyle transparent solid 0.25 noborder linecolor rgb '" << idle_colour
               << "' title 'the drive idle'";
    }
    if (waiting) {
        script << ", NaN with boxes fillstyle transparent solid 0.25 noborder linecolor rgb '" << waiting_colour
               << "' title 'the drive idle, data waiting'";
    }
    if (sync) {
        script << ", NaN with boxes fillstyle transparent solid 0.25 noborder linecolor rgb '" << sync_colour
               << "' title 'the sync'";
    }
    const bool drives_own = std::any_of(time.begin(), time.end(), [](const auto& row) { return !std::isnan(row.second[3]); });
    script << ", $time using 1:4 axes x1y2 with lines linewidth 1 linecolor rgb '#2ca02c' title "
           << (drives_own ? "\"the drive's backlog (right axis)\"" : "'backlog (right axis)'");
    // The kernel's thresholds are of the machine's dirty data: where the backlog drawn is the
    // drive's own, the machine's is drawn beside them.
    const std::vector<KernelLine> lines = kernel_lines(threshold);
    if (drives_own && !lines.empty()) {
        script << ", $time using 1:5 axes x1y2 with lines linewidth 1 dashtype 3 linecolor rgb '#98df8a' title "
                  "\"the machine's backlog\"";
    }
    for (const KernelLine& line : lines) {
        script << ", " << line.gigabytes << " axes x1y2 with lines linewidth 1 " << line.style << " title " << line.title;
    }
    script << "\n";
    script << "unset title\n";
}

// The program's time, interval by interval, as the states' bands, each stacked on the one before,
// up to 100%.
struct ProgramState {
    double ProgramBand::*share;
    const char* colour;
    const char* title;
};
constexpr ProgramState program_states[] = {
    {&ProgramBand::on_cpu, "#1f77b4", "'on a CPU'"},
    {&ProgramBand::waiting_for_cpu, "#ff7f0e", "'waiting for a CPU'"},
    {&ProgramBand::held_by_writeback, waiting_colour, "'held by write-back'"},
    {&ProgramBand::in_the_sync, sync_colour, "'in the sync'"},
    {&ProgramBand::other_waits, idle_colour, "'other waits'"},
};

// The intervals merged until no more than `columns` stand across the plot, each merged one the
// mean of its pieces over their time: its shares still add up to 1.
std::vector<ProgramBand> merged_bands(const std::vector<ProgramBand>& bands, std::size_t columns) {
    if (bands.size() <= columns) {
        return bands;
    }
    const double start = bands.front().from;
    const double span = std::max(bands.back().to - start, 1e-9);
    const auto column = [&](const ProgramBand& band) {
        return std::min(columns - 1, static_cast<std::size_t>((band.from - start) / span * static_cast<double>(columns)));
    };
    std::vector<ProgramBand> merged;
    double merged_seconds = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const ProgramBand& band = bands[i];
        const double seconds = band.to - band.from;
        if (i == 0 || column(band) != column(bands[i - 1])) {
            merged.push_back(band);
            merged_seconds = seconds;
            continue;
        }
        ProgramBand& into = merged.back();
        for (const ProgramState& state : program_states) {
            into.*state.share = (into.*state.share * merged_seconds + band.*state.share * seconds) / (merged_seconds + seconds);
        }
        merged_seconds += seconds;
        into.to = band.to;
    }
    return merged;
}

// The panel of the program's time: what share of each interval it spent on a CPU, waiting for one,
// held by write-back, in the sync and in other waits, stacked.
// Where its wchan could not be read, its waits are not told apart, and the rest is said to be that.
void program_panel(std::ostringstream& script, const std::vector<ProgramBand>& bands, bool waits_known, int row,
                   const Layout& layout) {
    Rows<std::size(program_states)> rows;
    std::array<bool, std::size(program_states)> shown{};
    for (const ProgramBand& band : merged_bands(bands, plot_columns / 2)) {
        std::array<double, std::size(program_states)> stacked{};
        double sum = 0;
        for (std::size_t k = 0; k < std::size(program_states); ++k) {
            const double share = band.*program_states[k].share;
            sum += share;
            stacked[k] = 100 * sum;
            shown[k] = shown[k] || share > 0;
        }
        // Steps: each interval's shares over all of it.
        rows.push_back({band.from, stacked});
        rows.push_back({band.to, stacked});
    }
    write_block(script, "$program", rows);
    script << "unset arrow\nunset label\nunset object\nunset y2tics\nunset y2label\nset ytics mirror\n"
           << "set title \"The program's time, a share of each interval between samples\" offset 0,0\n"
           << "set ylabel 'share of its time (%)'\nset yrange [0:100]\n"
           << "set key at screen 0.5, screen " << layout.key_under(row) << " center top horizontal\nplot ";
    const char* between = "";
    for (std::size_t k = 0; k < std::size(program_states); ++k) {
        if (!shown[k]) {
            continue;
        }
        const std::string lower = k == 0 ? "(0)" : std::to_string(k + 1);
        script << between << "$program using 1:" << lower << ":" << k + 2
               << " with filledcurves fillstyle solid 0.6 noborder linecolor rgb '" << program_states[k].colour
               << "' title "
               << (waits_known || program_states[k].share != &ProgramBand::other_waits ? program_states[k].title
                                                                                       : "'off a CPU, its waits not seen'");
        between = ", ";
    }
    script << "\nset yrange [*:*]\n";
}

// Where the drive's stat file tells: its requests' average time and how many were in flight, over
// the second before each sample; where its inflight file tells, the reads in flight apart.
void requests_panel(std::ostringstream& script, bool reads_apart, int row, const Layout& layout) {
    script << "unset arrow\nunset label\nunset object\nset ytics nomirror\nset y2tics auto\n"
           << "set title \"The drive's write requests, over the second before\" offset 0,0\n"
           << "set ylabel 'ms a request'\nset yrange [0:*]\nset y2label 'in flight'\nset y2range [0:*]\n"
           << "set key at screen 0.5, screen " << layout.key_under(row) << " center top horizontal\n"
           << "plot $requests using 1:2 with lines linewidth 2 linecolor rgb '#8c564b' title 'time a request took',"
           << " $requests using 1:3 axes x1y2 with lines linewidth 1 linecolor rgb '#17becf' title "
           << (reads_apart ? "'writes in flight (right axis)'" : "'in flight (right axis)'");
    if (reads_apart) {
        script << ", $reads_in_flight using 1:2 axes x1y2 with lines linewidth 1 dashtype 2 linecolor rgb '#bcbd22' title "
                  "'reads in flight (right axis)'";
    }
    script << "\n";
}

// The bottom panel, where the drive reports its temperature: it over time, with its warning.
// Of several drives under a stacked device, each drive's curve instead (`drive_curves`, each after
// ", "). A temperature that moved under a degree (from `lowest` to `highest`, where so) is a strip,
// its axis a degree either side: a flat line, not noise blown up to the panel's height.
void heat_panel(std::ostringstream& script, const std::optional<double>& warning, int row, const Layout& layout,
                const std::string& drive_curves = "", const std::optional<std::pair<double, double>>& steady = std::nullopt) {
    script << "unset arrow\nunset label\nunset object\nunset y2tics\nunset y2label\nset ytics mirror\n"
           << (drive_curves.empty() ? "set title \"The drive's temperature\"" : "set title \"The drives' temperatures\"")
           << " offset 0,0\nset ylabel '\u00b0C'\n";
    if (steady) {
        script << "set yrange [" << std::floor(steady->first) - 1 << ":" << std::ceil(steady->second) + 1 << "]\nset ytics 1\n";
    } else {
        script << "set yrange [*:*]\n";
    }
    script << "set key at screen 0.5, screen " << layout.key_under(row) << " center top horizontal\n"
           << "plot " << (drive_curves.empty() ? "$heat using 1:2 with lines linewidth 2 linecolor rgb '#9467bd' title 'the drive'"
                                               : drive_curves.substr(2));
    if (warning) {
        script << ", " << *warning << " with lines dashtype 2 linewidth 1.5 linecolor rgb '#d62728' title "
               << gnuplot_string("its warning temperature, " + fixed(*warning, 0) + " \u00b0C");
    }
    script << "\n";
}

}  // namespace

namespace {

// Of several drives under a stacked device, a curve each, its rate over the second before each
// sample up to its last growth, and its temperature: their data blocks, and their plots' clauses.
struct DriveCurves {
    std::string rates;
    std::string temperatures;
};
DriveCurves drive_curves(std::ostringstream& script, const std::vector<std::string>& names,
                         const std::vector<Timeline>& drives) {
    DriveCurves curves;
    if (drives.size() < 2) {
        return curves;
    }
    static const char* const colours[] = {"#e377c2", "#bcbd22", "#7f7f7f", "#9edae5", "#c49c94", "#f7b6d2"};
    for (std::size_t i = 0; i < drives.size() && i < names.size(); ++i) {
        const std::string colour = colours[i % std::size(colours)];
        // Dashed, each its own way: a RAID1's drives write alike, and their curves lie on each other.
        const std::string dashes = " dashtype " + std::to_string(2 + i % 4);
        const std::string name = "$drive" + std::to_string(i);
        Rows<1> rates;
        const std::vector<Point> seconds = sliding_seconds(drives[i], drive_bytes);
        const std::size_t ends = drives[i].empty() ? 0 : last_growth(drives[i], drive_bytes);
        for (std::size_t j = 0; j < seconds.size() && j <= ends; ++j) {
            rates.push_back({seconds[j].seconds, {seconds[j].rate / gigabit_bytes}});
        }
        write_block(script, name.c_str(), rates);
        curves.rates += ", " + name + " using 1:2 with lines linewidth 1.5" + dashes + " linecolor rgb '" + colour +
                        "' title " + gnuplot_string(names[i]);
        Rows<1> temperatures;
        for (const Sample& sample : drives[i]) {
            if (sample.celsius) {
                temperatures.push_back({sample.seconds, {*sample.celsius}});
            }
        }
        if (!temperatures.empty()) {
            write_block(script, (name + "_heat").c_str(), temperatures);
            curves.temperatures += ", " + name + "_heat using 1:2 with lines linewidth 2" + dashes + " linecolor rgb '" +
                                   colour + "' title " + gnuplot_string(names[i]);
        }
    }
    return curves;
}

}  // namespace

namespace {

// The rows gnuplot gives the legend of a panel's plot commands: as many entries to a row as their
// widest title fits across the plot (its characters, its sample and the space between, at an
// estimated 0.8 em a character, wider than gnuplot draws them, so as never to be short).
int legend_rows(const std::string& panel) {
    int entries = 0;
    std::size_t widest = 0;
    for (std::size_t at = 0; (at = panel.find(" title ", at)) != std::string::npos;) {
        const bool set_title = at >= 3 && panel.compare(at - 3, 3, "set") == 0;
        at += 7;
        if (set_title || at >= panel.size() || (panel[at] != '\'' && panel[at] != '"')) {
            continue;
        }
        // A single-quoted title holds a quote as two; a double-quoted one of the watcher's holds none.
        const char quote = panel[at];
        std::string text;
        std::size_t end = at + 1;
        for (; end < panel.size(); ++end) {
            if (panel[end] == quote && quote == '\'' && end + 1 < panel.size() && panel[end + 1] == quote) {
                text += quote;
                ++end;
            } else if (panel[end] == quote) {
                break;
            } else {
                text += panel[end];
            }
        }
        ++entries;
        widest = std::max(widest, characters(text));
        at = end;
    }
    constexpr double estimated_character = 13 * 0.8;
    constexpr double sample_and_space = 8;  // characters
    const auto per_row = std::max(1, static_cast<int>((plot_right - plot_left) /
                                                      ((static_cast<double>(widest) + sample_and_space) * estimated_character)));
    return (entries + per_row - 1) / per_row;
}

}  // namespace

std::string gnuplot_script(const Timeline& samples, const Figures& figures, const std::string& title,
                           const std::vector<std::string>& subtitle, const std::optional<double>& warning,
                           const std::optional<WritebackThreshold>& threshold, const std::vector<std::string>& drive_names,
                           const std::vector<Timeline>& drives) {
    const bool drive_seen = !samples.empty() && samples.front().drive.has_value();
    const Count main_count = drive_seen ? drive_bytes : written_bytes;
    const bool heat = figures.heat.has_value();
    const RequestRows request_curves = drive_seen ? request_rows(samples) : RequestRows();
    const bool requests = !request_curves.writes.empty();
    const std::vector<ProgramBand> bands = program_bands(samples, figures.last_write.value_or(1e300));
    const bool waits_known = std::all_of(samples.begin(), samples.end(),
                                         [](const Sample& sample) { return !sample.program || sample.program->waits_known; });
    std::ostringstream curves_data;
    const DriveCurves curves = drive_seen ? drive_curves(curves_data, drive_names, drives) : DriveCurves{};
    const bool heats = heat || !curves.temperatures.empty();
    // The temperatures drawn, the drive's or its drives', from their lowest to their highest.
    std::optional<std::pair<double, double>> temperatures;
    const auto widen = [&](const Timeline& timeline) {
        for (const Sample& sample : timeline) {
            if (sample.celsius) {
                temperatures = temperatures ? std::pair(std::min(temperatures->first, *sample.celsius),
                                                        std::max(temperatures->second, *sample.celsius))
                                            : std::pair(*sample.celsius, *sample.celsius);
            }
        }
    };
    if (curves.temperatures.empty()) {
        widen(samples);
    } else {
        std::for_each(drives.begin(), drives.end(), widen);
    }
    const bool steady = temperatures && temperatures->second - temperatures->first < 1;
    // The title's lines and the subtitle's: three have room above the panels.
    std::vector<std::string> title_lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = title.find(title_line_break, start);
        title_lines.push_back(title.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    title_lines.insert(title_lines.end(), subtitle.begin(), subtitle.end());
    std::vector<int> heights{Layout::panel_px, Layout::panel_px};
    if (!bands.empty()) {
        heights.push_back(Layout::panel_px);
    }
    if (requests) {
        heights.push_back(Layout::panel_px);
    }
    if (heats) {
        heights.push_back(steady ? Layout::strip_px : Layout::panel_px);
    }
    const int more_title_lines = std::max(0, static_cast<int>(title_lines.size()) - 3);
    const std::vector<Slice> steps = drawn_slices(samples, main_count, drive_seen ? first_write_index(samples) : 0);
    const Rows<4> time = time_rows(samples, drive_seen);
    // The panels, each in its place; the rows of each one's legend.
    const auto panels = [&](std::ostringstream& script, const Layout& layout) {
        std::vector<int> legends;
        const auto place = [&](int row) {
            layout.place(script, row);
            return script.str().size();
        };
        const auto count_legend_rows = [&](std::size_t from) {
            legends.push_back(legend_rows(script.str().substr(from)));
        };
        int row = 0;
        std::size_t from = place(row);
        rate_panel(script, samples, steps, figures, threshold, drive_seen, heat, layout);
        count_legend_rows(from);
        from = place(++row);
        time_panel(script, samples, time, figures, threshold, drive_seen, layout, curves.rates);
        count_legend_rows(from);
        if (!bands.empty()) {
            from = place(++row);
            program_panel(script, bands, waits_known, row, layout);
            count_legend_rows(from);
        }
        if (requests) {
            from = place(++row);
            requests_panel(script, !request_curves.reads_in_flight.empty(), row, layout);
            count_legend_rows(from);
        }
        if (heats) {
            from = place(++row);
            heat_panel(script, curves.temperatures.empty() ? warning : std::nullopt, row, layout, curves.temperatures,
                       steady ? temperatures : std::nullopt);
            count_legend_rows(from);
        }
        return legends;
    };
    // Drawn once to count each legend's rows, then where those leave room for them.
    std::ostringstream counting;
    const Layout layout(heights, more_title_lines, panels(counting, Layout(heights, more_title_lines)));
    std::ostringstream script;
    // No output is set: the picture goes to standard output, which is the file it becomes.
    script << "set encoding utf8\n"
           << "set terminal svg size 1000," << layout.page_height
           << " dynamic noenhanced font 'sans,13' background 'white'\n";
    data_blocks(script, samples, steps, time, heat, request_curves);
    script << curves_data.str();

    // The line breaks are the script's own, between strings from outside.
    // Fixed margins, so that the panels share their width and each legend has its own place
    // below its panel, off the data.
    script << "set multiplot title ";
    for (std::size_t i = 0; i < title_lines.size(); ++i) {
        script << (i == 0 ? "" : " . \"\\n\" . ") << gnuplot_string(title_lines[i]);
    }
    script << " font ',14'\nset lmargin at screen 0.09\nset rmargin at screen 0.91\n";
    panels(script, layout);
    script << "unset multiplot\n";
    return script.str();
}

namespace {

// gnuplot's last complaint, as "; it said: ...", from the file its standard error went to. Its
// warning that the C locale has no degree sign comes with every picture and is no reason.
std::string last_line_of(int fd) {
    char text[4096];
    const ssize_t n = pread(fd, text, sizeof text, std::max<off_t>(0, lseek(fd, 0, SEEK_END) - static_cast<off_t>(sizeof text)));
    if (n <= 0) {
        return "";
    }
    std::istringstream lines(std::string(text, static_cast<std::size_t>(n)));
    std::string said;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t end = line.find_last_not_of(" \r");
        if (start != std::string::npos && line.find("iconv failed to convert degree sign") == std::string::npos) {
            said = line.substr(start, end + 1 - start);
        }
    }
    return said.empty() ? "" : "; it said: " + said;
}

}  // namespace

double nice_step(double span) {
    if (!(span > 0)) {
        return 1;
    }
    const double magnitude = std::pow(10.0, std::floor(std::log10(span)));
    for (const double step : {1.0, 2.0, 5.0}) {
        if (step * magnitude >= span) {
            return step * magnitude;
        }
    }
    return 10 * magnitude;
}

std::optional<std::string> find_gnuplot(const char* path_variable) {
    const std::string path = path_variable != nullptr ? path_variable : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string directory = path.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry names the working directory, where anyone may have put one.
        if (directory.empty() || directory.front() != '/') {
            continue;
        }
        const std::string candidate = directory + "/gnuplot";
        struct stat file {};
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

// A file in `home` that is gone from the directory at once: the descriptor, or -1.
int anonymous_file(const std::string& home, const char* name) {
    const std::string path = home + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    unlink(path.c_str());
    return fd;
}

// What gnuplot wrote is a picture only where it is a whole SVG document: a gnuplot whose writes
// failed (a full disk, the file-size limit) may still exit 0, its document cut short.
enum class Svg { whole, none, cut_short };
Svg svg_drawn(int fd) {
    char start[512];
    const ssize_t n = pread(fd, start, sizeof start, 0);
    if (n <= 0 || std::string(start, static_cast<std::size_t>(n)).find("<svg") == std::string::npos) {
        return Svg::none;
    }
    struct stat file {};
    char end[64];
    if (fstat(fd, &file) != 0) {
        return Svg::cut_short;
    }
    const off_t length = std::min<off_t>(file.st_size, static_cast<off_t>(sizeof end));
    const ssize_t tail = pread(fd, end, static_cast<std::size_t>(length), file.st_size - length);
    if (tail <= 0) {
        return Svg::cut_short;
    }
    std::string last(end, static_cast<std::size_t>(tail));
    last.erase(last.find_last_not_of(" \t\r\n") + 1);
    const std::string closing = "</svg>";
    return last.size() >= closing.size() && last.compare(last.size() - closing.size(), closing.size(), closing) == 0
               ? Svg::whole
               : Svg::cut_short;
}

// Why a picture was cut short: the file-size limit, where it reached it.
std::string why_cut_short(int fd) {
    struct stat file {};
    rlimit limit {};
    if (fstat(fd, &file) == 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(file.st_size) >= limit.rlim_cur) {
        return "gnuplot's picture was cut short at the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes";
    }
    return "gnuplot's picture was cut short (it does not end in </svg>)";
}

// gnuplot's status once it exits; or, where the time limit passes or a signal asks the watcher to
// stop first, gnuplot ended and why the wait was cut short.
struct Waited {
    int status = 0;
    std::optional<std::string> cut_short;
};
Waited wait_for_gnuplot(pid_t pid, double time_limit_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit_seconds);
    Waited waited;
    for (;;) {
        // Seen exited but not yet reaped, it keeps its process group's number from being reused.
        siginfo_t info{};
        const int seen = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (seen != 0 && errno != EINTR) {
            return waited;
        }
        const bool exited = seen == 0 && info.si_pid == pid;
        if (!exited && stop_requested() != 0) {
            waited.cut_short = "stopped by " + signal_name(stop_requested()) + " while gnuplot drew it";
        } else if (!exited && std::chrono::steady_clock::now() >= deadline) {
            waited.cut_short = "gnuplot took longer than " + fixed(time_limit_seconds, 0) + " s and was stopped";
        }
        if (exited || waited.cut_short) {
            // The whole group: what gnuplot started would otherwise run on, and could still write
            // into the picture.
            kill(-pid, SIGKILL);
            while (waitpid(pid, &waited.status, 0) < 0 && errno == EINTR) {
            }
            return waited;
        }
        usleep(20000);
    }
}

}  // namespace

std::optional<std::string> draw(const std::string& gnuplot, const std::string& script, int svg_fd,
                                double time_limit_seconds) {
    // A home of its own, empty, so that no ~/.gnuplot of the user's runs; no variable of the
    // user's (GNUPLOT_LIB, GNUPLOT_DRIVER_DIR) reaches it either.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string home_pattern = std::string(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp") +
                               "/simple_ssd_write_fp_watch.XXXXXX";
    std::vector<char> home(home_pattern.begin(), home_pattern.end());
    home.push_back('\0');
    if (mkdtemp(home.data()) == nullptr) {
        return std::string("cannot make gnuplot's empty home: ") + std::strerror(errno);
    }
    const std::string gnuplot_directory = gnuplot.substr(0, gnuplot.rfind('/'));
    std::string path_setting = "PATH=" + gnuplot_directory + ":/usr/bin:/bin";
    std::string home_setting = std::string("HOME=") + home.data();
    char* environment[] = {path_setting.data(), home_setting.data(), nullptr};

    // The script from a file and its warnings into one, not pipes: a gnuplot that stops reading or
    // writes much can then never block the watcher, which waits only as long as the time limit.
    const int messages = anonymous_file(home.data(), "messages");
    const int script_file = anonymous_file(home.data(), "script");
    rmdir(home.data());
    std::optional<std::string> failure;
    if (messages < 0 || script_file < 0) {
        failure = std::string("cannot start gnuplot: ") + std::strerror(errno);
    } else if (!write_all(script_file, script.data(), script.size()) || lseek(script_file, 0, SEEK_SET) != 0) {
        failure = std::string("cannot hand gnuplot its script: ") + std::strerror(errno);
    }
    pid_t pid = 0;
    if (!failure) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, script_file, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, svg_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, messages, STDERR_FILENO);
        // A process group of its own, which is ended with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string name = gnuplot;
        char* argv[] = {name.data(), nullptr};
        const int spawn_error = posix_spawn(&pid, gnuplot.c_str(), &actions, &attributes, argv, environment);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawn_error != 0) {
            failure = std::string("cannot start gnuplot: ") + std::strerror(spawn_error);
        }
    }
    if (!failure) {
        const Waited waited = wait_for_gnuplot(pid, time_limit_seconds);
        if (waited.cut_short) {
            failure = waited.cut_short;
        } else if (!WIFEXITED(waited.status) || WEXITSTATUS(waited.status) != 0) {
            failure = "gnuplot could not draw the picture" + last_line_of(messages);
        } else if (const Svg svg = svg_drawn(svg_fd); svg == Svg::none) {
            failure = "gnuplot wrote no picture" + last_line_of(messages);
        } else if (svg == Svg::cut_short) {
            failure = why_cut_short(svg_fd) + last_line_of(messages);
        }
    }
    for (const int fd : {messages, script_file}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return failure;
}

std::optional<std::string> draw_into(const std::string& svg, const std::string& script,
                                     const std::string& missing_hint, std::optional<Temporary> reserved) {
    const std::optional<std::string> gnuplot = find_gnuplot(std::getenv("PATH"));
    if (!gnuplot) {
        return "no picture: gnuplot is not installed; install gnuplot-nox" + missing_hint;
    }
    if (const auto failure = replace_whole(
            svg, [&](int fd) { return draw(*gnuplot, script, fd, gnuplot_time_limit); }, std::nullopt, std::move(reserved))) {
        return failure->kept ? cannot_write("picture", svg, *failure) : "cannot draw the picture \"" + svg + "\": " + failure->reason;
    }
    return std::nullopt;
}

}  // namespace watch
