#include "picture.hpp"

#include "child.hpp"
#include "files.hpp"
#include "summary.hpp"
#include "text.hpp"

#include <spawn.h>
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
#include <utility>

namespace watch {

std::string gnuplot_string(const std::string& text) {
    std::string result = terminal_safe(text, 100);
    std::replace(result.begin(), result.end(), '\'', '?');
    return "'" + result + "'";
}

std::string picture_title(const std::string& what, const Figures& figures, const Account& account) {
    std::string title = what + ": ";
    if (account.signal) {
        title += "interrupted by " + signal_name(*account.signal) + " after " + of_planned(figures, account);
    } else if (account.failed) {
        title += "failed after " + of_planned(figures, account);
    } else if (account.saved) {
        title += decimal_bytes(static_cast<double>(figures.written)) + " written" +
                 (account.printed ? "" : ", stopped before it finished");
    } else {
        title += (account.figure ? *account.figure + " Gbit/s, " : std::string()) +
                 decimal_bytes(static_cast<double>(account.planned));
    }
    if (drive_wrote_more(figures)) {
        title += "; the drive wrote " + decimal_bytes(static_cast<double>(figures.drive_total)) + " in all";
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
    std::vector<Slice> merged;
    double seconds = 0;
    for (const Slice& slice : slices(counted, count, std::max(total / 100, 1.0))) {
        const double taken = (slice.to_bytes - slice.from_bytes) / slice.rate;
        if (merged.empty() || seconds >= 1) {
            merged.push_back(slice);
            seconds = taken;
        } else {
            merged.back().to_bytes = slice.to_bytes;
            seconds += taken;
        }
        merged.back().rate = (merged.back().to_bytes - merged.back().from_bytes) / std::max(seconds, 1e-9);
    }
    // A last piece shorter than a second joins the one before it.
    if (merged.size() > 1 && seconds < 1) {
        const double last_seconds = seconds;
        const Slice last = merged.back();
        merged.pop_back();
        Slice& before = merged.back();
        const double before_seconds = (before.to_bytes - before.from_bytes) / before.rate;
        before.to_bytes = last.to_bytes;
        before.rate = (before.to_bytes - before.from_bytes) / (before_seconds + last_seconds);
    }
    return merged;
}

namespace {

// Where the panels stand on the page: two, a third with the drive's requests, another with the
// temperature; each legend below its panel, on the page.
struct Layout {
    int rows;
    double bottom;
    double top;
    double spacing;
    int page_height;

    explicit Layout(int panels)
        : rows(panels), bottom(panels == 2 ? 0.11 : panels == 3 ? 0.08 : 0.06),
          top(panels == 2 ? 0.83 : panels == 3 ? 0.87 : 0.9), spacing(panels == 2 ? 0.2 : panels == 3 ? 0.13 : 0.1),
          page_height(panels == 2 ? 860 : panels == 3 ? 1150 : 1440) {}
    double height() const { return (top - bottom - (rows - 1) * spacing) / rows; }
    double key_under(int row) const {
        return bottom + (rows - 1 - row) * (height() + spacing) - (rows == 2 ? 0.07 : rows == 3 ? 0.05 : 0.04);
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

// The drive's requests over the second before each sample: their average time (ms) and how many
// were in flight on average; nothing where its stat file did not tell, or it wrote nothing.
Rows<2> request_rows(const Timeline& samples) {
    Rows<2> rows;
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
        // A handful of requests in a second (the file system's own, before write-back) says
        // nothing of their time, and one slow one would set the scale.
        rows.push_back({b.seconds, {writes >= 10 ? write_ms / writes : std::nan(""), write_ms / 1000 / (b.seconds - a.seconds)}});
    }
    const bool any = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !std::isnan(row.second[0]); });
    return any ? rows : Rows<2>();
}

// The data, inline: the slices of the top panel, the seconds of the middle one, the temperatures.
void data_blocks(std::ostringstream& script, const Timeline& samples, const std::vector<Slice>& steps,
                 bool drive_seen, bool heat, const Rows<2>& requests) {
    script << "$slices << EOD\n";
    for (const Slice& slice : steps) {
        script << slice.from_bytes / 1e9 << " " << slice.rate / gigabit_bytes << "\n";
    }
    if (!steps.empty()) {
        script << steps.back().to_bytes / 1e9 << " " << steps.back().rate / gigabit_bytes << "\n";
    }
    script << "EOD\n";
    const std::vector<Point> program = sliding_seconds(samples, written_bytes);
    const std::vector<Point> drive = drive_seen ? sliding_seconds(samples, drive_bytes) : std::vector<Point>();
    Rows<3> time;
    time.reserve(program.size());
    for (std::size_t i = 0; i < program.size(); ++i) {
        time.push_back({program[i].seconds,
                        {program[i].rate / gigabit_bytes, drive_seen ? drive[i].rate / gigabit_bytes : std::nan(""),
                         static_cast<double>(backlog_of(samples[i])) / 1e9}});
    }
    write_block(script, "$time", time);
    if (!requests.empty()) {
        write_block(script, "$requests", requests);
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

// The top panel: the sustained-write curve, the rate over each hundredth of the data as steps,
// with its average, the fall and where the drive reached its warning temperature.
void rate_panel(std::ostringstream& script, const std::vector<Slice>& steps, const Figures& figures,
                bool drive_seen, bool heat, const Layout& layout) {
    script << "set grid\nset format x '%g'\nset key at screen 0.5, screen " << layout.key_under(0)
           << " center top horizontal\n"
           << "set ylabel 'Gbit/s'\nset y2label 'MB/s'\nset yrange [0:*]\nset ytics nomirror\n"
           << "set link y2 via y * 125 inverse y / 125\n";
    script << (drive_seen ? "set title \"The drive's rate over each hundredth of what it wrote\"\n"
                            "set xlabel 'data written by the drive (GB)'\n"
                          : "set title \"No drive can be seen here: the program's rate over each hundredth of what "
                            "it wrote\"\nset xlabel 'data written by the program (GB)'\n")
           << "set xrange [0:*]\nset autoscale xfixmax\n";
    std::string average;
    if (const auto rate_of_span = judged_average(figures)) {
        const double rate = *rate_of_span;
        average = ", " + gigabits(rate) + " title " + gnuplot_string("its average, " + gigabits(rate) + " Gbit/s") +
                  " with lines dashtype 2 linewidth 1.5 linecolor rgb 'gray30'";
    }
    if (drive_seen && figures.slowdown) {
        const double at = figures.slowdown->at_bytes / 1e9;
        script << "set arrow 1 from " << at << ", graph 0 to " << at
               << ", graph 1 nohead dashtype 2 linewidth 2 linecolor rgb '#d62728'\n"
               << "set label 1 " << gnuplot_string("fell at " + decimal_bytes(figures.slowdown->at_bytes) + ": " +
                                                   gigabits(figures.slowdown->before) + " \u2192 " +
                                                   gigabits(figures.slowdown->after) + " Gbit/s")
               << " at " << at << ", graph 0.5 left offset 0.5,0 textcolor rgb '#d62728' front boxed\n"
               << "set style textbox opaque noborder\n";
    }
    if (heat && figures.heat->warning_at_bytes) {
        const double at = *figures.heat->warning_at_bytes / 1e9;
        script << "set arrow 2 from " << at << ", graph 0 to " << at
               << ", graph 1 nohead dashtype 3 linewidth 2 linecolor rgb '#9467bd'\n"
               << "set label 2 'warning temperature' at " << at
               << ", graph 0.15 left offset 0.5,0 textcolor rgb '#9467bd' front boxed\n"
               << "set style textbox opaque noborder\n";
    }
    // gnuplot 5.4 draws no ticks of its own on a linked axis: the step is chosen here.
    double fastest = 0;
    for (const Slice& slice : steps) {
        fastest = std::max(fastest, slice.rate / gigabit_bytes);
    }
    script << "set y2tics " << nice_step(fastest * 125 / 4) << "\n";
    if (steps.empty()) {
        // gnuplot refuses a plot with no points: an empty panel that says why.
        script << "set xrange [0:1]\nset yrange [0:1]\n"
               << "set label 3 " << gnuplot_string(drive_seen ? "the drive wrote nothing during the run" : "nothing was written")
               << " at graph 0.5, graph 0.5 center\nplot NaN notitle\nset yrange [0:*]\n";
    } else {
        script << "plot $slices using 1:2 with steps linewidth 2 linecolor rgb '#1f77b4' title "
               << gnuplot_string(drive_seen ? "the drive" : "the program") << average << "\n";
    }
    script << "unset arrow\nunset label\n";
}

// The middle panel: the rates over time, each over the second before, and the backlog, with the
// moments where the drive began, the writes ended and the drive had it all.
void time_panel(std::ostringstream& script, const Timeline& samples, const Figures& figures, bool drive_seen,
                const Layout& layout) {
    const double end = samples.empty() ? 1 : std::max(samples.back().seconds, 1e-6);
    script << "set title 'Over time, each rate over the second before' offset 0,1\nset xlabel 'seconds since the start'\n"
           << "set key at screen 0.5, screen " << layout.key_under(1) << " center top horizontal\nset y2tics auto\n"
           << "set xrange [0:" << end << "]\nset y2label 'backlog (GB)'\nunset link y2\nset y2range [0:*]\n";
    // Marks, labelled above the plot area, out of the curves' way; close ones take turns in height.
    struct Mark {
        double at;
        std::string name;
    };
    std::vector<Mark> marks;
    if (figures.drive_began) {
        marks.push_back({*figures.drive_began, "the drive begins"});
    }
    if (figures.last_write) {
        marks.push_back({*figures.last_write, "writes end"});
    }
    if (figures.last_write && figures.wall_seconds > *figures.last_write) {
        marks.push_back({figures.wall_seconds, "on the drive"});
    }
    std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    const double span = samples.empty() ? 1 : std::max(samples.back().seconds, 1e-9);
    double last_at = -1e300;
    bool raised = false;
    int number = 10;
    for (const Mark& mark : marks) {
        raised = (mark.at - last_at) / span < 0.15 ? !raised : false;
        last_at = mark.at;
        const double share = mark.at / span;
        const char* side = share < 0.1 ? "left" : share > 0.9 ? "right" : "center";
        script << "set arrow " << number << " from " << mark.at << ", graph 0 to " << mark.at
               << ", graph 1 nohead dashtype 3 linewidth 2 linecolor rgb 'gray40'\n"
               << "set label " << number << " " << gnuplot_string(mark.name) << " at " << mark.at << ", graph "
               << (raised ? 1.1 : 1.03) << " " << side << " textcolor rgb 'gray30'\n";
        ++number;
    }
    script << "plot $time using 1:2 with lines linewidth 2 linecolor rgb '#ff7f0e' title 'the program'";
    if (drive_seen) {
        script << ", $time using 1:3 with lines linewidth 2 linecolor rgb '#1f77b4' title 'the drive'";
    }
    script << ", $time using 1:4 axes x1y2 with lines linewidth 1 linecolor rgb '#2ca02c' title "
              "'backlog (right axis)'\n";
}

// Where the drive's stat file tells: its requests' average time and how many were in flight, over
// the second before each sample.
void requests_panel(std::ostringstream& script, int row, const Layout& layout) {
    script << "unset arrow\nunset label\nset ytics nomirror\nset y2tics auto\n"
           << "set title \"The drive's write requests, over the second before\" offset 0,0\n"
           << "set ylabel 'ms a request'\nset yrange [0:*]\nset y2label 'in flight'\nset y2range [0:*]\n"
           << "set key at screen 0.5, screen " << layout.key_under(row) << " center top horizontal\n"
           << "plot $requests using 1:2 with lines linewidth 2 linecolor rgb '#8c564b' title 'time a request took',"
           << " $requests using 1:3 axes x1y2 with lines linewidth 1 linecolor rgb '#17becf' title 'in flight (right axis)'\n";
}

// The bottom panel, where the drive reports its temperature: it over time, with its warning.
void heat_panel(std::ostringstream& script, const std::optional<double>& warning, int row, const Layout& layout) {
    script << "unset arrow\nunset label\nunset y2tics\nunset y2label\nset ytics mirror\n"
           << "set title \"The drive's temperature\" offset 0,0\nset ylabel '\u00b0C'\nset yrange [*:*]\n"
           << "set key at screen 0.5, screen " << layout.key_under(row) << " center top horizontal\n"
           << "plot $heat using 1:2 with lines linewidth 2 linecolor rgb '#9467bd' title 'the drive'";
    if (warning) {
        script << ", " << *warning << " with lines dashtype 2 linewidth 1.5 linecolor rgb '#d62728' title "
               << gnuplot_string("its warning temperature, " + fixed(*warning, 0) + " \u00b0C");
    }
    script << "\n";
}

}  // namespace

std::string gnuplot_script(const Timeline& samples, const Figures& figures, const std::string& title,
                           const std::vector<std::string>& subtitle, const std::optional<double>& warning) {
    const bool drive_seen = !samples.empty() && samples.front().drive.has_value();
    const Count main_count = drive_seen ? drive_bytes : written_bytes;
    const bool heat = figures.heat.has_value();
    const Rows<2> request_curves = drive_seen ? request_rows(samples) : Rows<2>();
    const bool requests = !request_curves.empty();
    const Layout layout(2 + (requests ? 1 : 0) + (heat ? 1 : 0));
    std::ostringstream script;
    // No output is set: the picture goes to standard output, which is the file it becomes.
    script << "set encoding utf8\n"
           << "set terminal svg size 1000," << layout.page_height
           << " dynamic noenhanced font 'sans,13' background 'white'\n";
    const std::vector<Slice> steps = drawn_slices(samples, main_count, drive_seen ? first_write_index(samples) : 0);
    data_blocks(script, samples, steps, drive_seen, heat, request_curves);

    // The line break is the script's own, between two strings from outside.
    // Fixed margins, so that the panels share their width and each legend has its own place
    // below its panel, off the data.
    script << "set multiplot layout " << layout.rows << ",1 margins 0.09,0.91," << layout.bottom << ","
           << layout.top << " spacing 0," << layout.spacing << " title " << gnuplot_string(title);
    for (const std::string& line : subtitle) {
        script << " . \"\\n\" . " << gnuplot_string(line);
    }
    script << " font ',14'\n";
    rate_panel(script, steps, figures, drive_seen, heat, layout);
    time_panel(script, samples, figures, drive_seen, layout);
    if (requests) {
        requests_panel(script, 2, layout);
    }
    if (heat) {
        heat_panel(script, warning, requests ? 3 : 2, layout);
    }
    script << "unset multiplot\n";
    return script.str();
}

namespace {

// gnuplot's last complaint, as "; it said: ...", from the file its standard error went to.
std::string last_line_of(int fd) {
    char text[4096];
    const ssize_t n = pread(fd, text, sizeof text, std::max<off_t>(0, lseek(fd, 0, SEEK_END) - static_cast<off_t>(sizeof text)));
    if (n <= 0) {
        return "";
    }
    std::string said(text, static_cast<std::size_t>(n));
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
        said.pop_back();
    }
    said = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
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

// What gnuplot wrote is a picture only where it is an SVG document.
bool is_svg(int fd) {
    char start[512];
    const ssize_t n = pread(fd, start, sizeof start, 0);
    return n > 0 && std::string(start, static_cast<std::size_t>(n)).find("<svg") != std::string::npos;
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
        const pid_t done = waitpid(pid, &waited.status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return waited;
        }
        if (stop_requested() != 0) {
            waited.cut_short = "stopped by " + signal_name(stop_requested()) + " while gnuplot drew it";
        } else if (std::chrono::steady_clock::now() >= deadline) {
            waited.cut_short = "gnuplot took longer than " + fixed(time_limit_seconds, 0) + " s and was stopped";
        }
        if (waited.cut_short) {
            kill(pid, SIGKILL);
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
        std::string name = gnuplot;
        char* argv[] = {name.data(), nullptr};
        const int spawn_error = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environment);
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
        } else if (!is_svg(svg_fd)) {
            failure = "gnuplot wrote no picture" + last_line_of(messages);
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
                                     const std::string& missing_hint) {
    const std::optional<std::string> gnuplot = find_gnuplot(std::getenv("PATH"));
    if (!gnuplot) {
        return "no picture: gnuplot is not installed; install gnuplot-nox" + missing_hint;
    }
    if (const auto failure = replace_whole(svg, [&](int fd) { return draw(*gnuplot, script, fd, gnuplot_time_limit); })) {
        return "cannot draw the picture \"" + svg + "\": " + *failure;
    }
    return std::nullopt;
}

}  // namespace watch
