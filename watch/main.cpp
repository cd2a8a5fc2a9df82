// simple_ssd_write_fp_watch: runs the benchmark beside it, shows its progress while it runs, and
// afterwards says and draws what the drive did.

#include "account.hpp"
#include "analysis.hpp"
#include "child.hpp"
#include "compare.hpp"
#include "files.hpp"
#include "json.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "picture.hpp"
#include "prometheus.hpp"
#include "report.hpp"
#include "sampling.hpp"
#include "status_line.hpp"
#include "summary.hpp"
#include "system.hpp"
#include "target.hpp"
#include "text.hpp"
#include "timeline.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* program_name = "simple_ssd_write_fp_watch";
constexpr int internal_error_status = 70;  // EX_SOFTWARE
#ifndef SIMPLE_SSD_VERSION
#define SIMPLE_SSD_VERSION "unknown"
#endif

using watch::Options;
using watch::write_all;

// One line on standard error, in one write so that it is not torn.
// Every line the watcher says passes through terminal_safe, since most hold outside text.
void say(const std::string& message) {
    const std::string line = std::string(program_name) + ": " + watch::terminal_safe(message) + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
}

// Only the benchmark installed beside this program is run: never one found in the working
// directory or on PATH, which anyone may have put there.
std::optional<watch::StartFailure> find_benchmark(const std::string& name, std::string& benchmark) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof self) {
        const int error = n <= 0 ? errno : ENAMETOOLONG;
        return watch::StartFailure{127, std::string("cannot find the benchmark beside this program: "
                                                    "/proc/self/exe: ") + std::strerror(error)};
    }
    const std::string path(self, static_cast<std::size_t>(n));
    benchmark = path.substr(0, path.rfind('/') + 1) + name;
    if (access(benchmark.c_str(), F_OK) != 0) {
        return watch::StartFailure{127, "cannot run " + benchmark + ": " + std::strerror(errno)};
    }
    if (access(benchmark.c_str(), X_OK) != 0) {
        return watch::StartFailure{126, "cannot run " + benchmark + ": " + std::strerror(errno)};
    }
    return std::nullopt;
}

// The benchmark sees only this program's pipe, never a reader that has gone: the same refusal as
// its own, before 40 GB are written for a line nobody reads.
bool standard_output_has_no_reader() {
    struct stat result_file {};
    pollfd output{STDOUT_FILENO, 0, 0};
    return fstat(STDOUT_FILENO, &result_file) == 0 && S_ISFIFO(result_file.st_mode) &&
           poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}


// What is measured, read before the run: the drive, its file system, the machine, the build.
watch::Context context_of(const watch::Drive& drive, const watch::Build& build) {
    watch::Context context;
    if (drive.stat_path) {
        context.device = watch::describe_device("/sys", drive.major, drive.minor);
    }
    context.mount = drive.mount;
    context.machine = watch::describe_machine();
    context.build = build;
    if (drive.stat_path) {
        context.thermometer = watch::find_thermometer("/sys", drive.major, drive.minor);
        context.sata = watch::is_sata("/sys", drive.major, drive.minor);
        context.drivetemp_loaded = watch::module_loaded("/sys", "drivetemp");
        context.stack = watch::find_stack("/sys", drive.major, drive.minor);
        // A stack on one drive has that drive's temperature; of several, each drive gives its own.
        if (context.stack && context.stack->drives.size() == 1 && !context.thermometer) {
            context.thermometer = context.stack->drives.front().thermometer;
            context.sata = context.stack->drives.front().sata;
        }
    }
    if (drive.stat_path) {
        // A limit on the drive, its whole disk or any level of its stack; the benchmark inherits
        // this process's cgroup.
        std::vector<std::string> devices = watch::device_and_disk("/sys", drive.major, drive.minor);
        for (const std::string& device : watch::stack_devices("/sys", drive.major, drive.minor)) {
            devices.push_back(device);
        }
        context.throttle = watch::find_throttle(devices, getpid());
    }
    context.bdi_may_miss_the_run =
        drive.bdi_stats && watch::bdi_may_miss_this_cgroup(context.machine.kernel, watch::read_file("/proc/self/cgroup").value_or(""));
    return context;
}

// How the run ended, for its report.
watch::Ending ending_of(const watch::Run& run, const std::string& benchmark_name, std::uint64_t planned,
                        const watch::Drive& drive, const watch::Context& context) {
    watch::Ending ending;
    ending.program = benchmark_name;
    ending.planned = planned;
    ending.exit_status = run.status;
    ending.context = context;
    ending.impossible_temperatures =
        run.impossible_readings > 0 || (context.thermometer && context.thermometer->impossible);
    if (!drive.stat_path) {
        ending.no_drive = drive.why_not;
    }
    if (run.status == 0 && !run.output.empty() && run.output.back() == '\n') {
        ending.figure = run.output.substr(0, run.output.size() - 1);
    }
    return ending;
}

// The status of a watcher that a signal asked to stop (outside the benchmark's run), or 0.
int stopped_status() {
    return watch::stop_requested() != 0 ? 128 + watch::stop_requested() : 0;
}

// The summary's line for what a signal kept from being written.
std::string not_written_line(const std::vector<std::string>& files) {
    std::string line = "stopped by " + watch::signal_name(watch::stop_requested()) + " before writing ";
    for (std::size_t i = 0; i < files.size(); ++i) {
        line += (i == 0 ? "" : i + 1 == files.size() ? " and " : ", ") + files[i];
    }
    return line;
}

// Where the picture could not be drawn, the line that says so; where gnuplot is missing, how to
// draw it later from `saved`, the timeline as it was saved, where it was.
std::optional<std::string> draw_picture(const watch::Report& report, const std::string& title,
                                        const std::vector<std::string>& subtitle, const std::string& timeline,
                                        const std::optional<std::string>& saved,
                                        std::optional<watch::Temporary> reserved = std::nullopt) {
    std::vector<std::string> drive_names;
    std::vector<watch::Timeline> drives;
    const auto& context = report.ending.context;
    for (std::size_t i = 0; i < report.drives.size(); ++i) {
        drives.push_back(report.drives[i].samples);
        if (context && context->stack && i < context->stack->drives.size()) {
            drive_names.push_back(watch::counted_name(context->stack->drives[i]));
        }
    }
    return watch::draw_into(watch::picture_path(timeline),
                            watch::gnuplot_script(report.samples, report.figures, title, subtitle, report.warning,
                                                  report.ending.threshold, drive_names, drives),
                            saved ? ", then draw it with: " + std::string(program_name) + " --from " + *saved : "",
                            std::move(reserved));
}

// A line that names a file or a mount point stays whole, so that the path can be copied.
bool holds_a_path(const std::string& line) {
    for (const char* start : {"measured: ", "the timeline: ", "the drives' timeline: ", "the picture: ", "the JSON: ", "the Prometheus file: "}) {
        if (line.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Each line within 100 columns, or a narrower terminal's (down to 60, below which the indented
// pieces would hold a word or two): a longer one goes on, further indented, on the next.
void print_summary(const std::vector<std::string>& lines) {
    const std::size_t width = watch::summary_width(watch::terminal_columns(STDERR_FILENO));
    const std::string continued = "    ";
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string lead = i == 0 ? std::string(program_name) + ": " : std::string("  ");
        const std::string line = watch::terminal_safe(lines[i]);
        const std::vector<std::string> pieces =
            holds_a_path(line) ? std::vector<std::string>{line} : watch::wrapped(line, width - lead.size(), width - continued.size());
        for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
            text += (piece == 0 ? lead : continued) + pieces[piece] + "\n";
        }
    }
    write_all(STDERR_FILENO, text.data(), text.size());
}

// The JSON beside a saved timeline, which keeps what the samples do not hold: nothing where there
// is none. One that is there but cannot be read (not a regular file, larger than any this program
// writes, not a JSON object) is said, and makes `status` 1; the timeline is still read without it.
constexpr std::size_t largest_json_bytes = std::size_t{1} << 20;
std::optional<std::string> json_beside(const std::string& timeline, int& status) {
    const std::string path = watch::json_path(timeline);
    watch::WholeFile json = watch::read_whole(path, largest_json_bytes);
    if (json.missing) {
        return std::nullopt;
    }
    if (!json.error && !watch::is_json_object(json.text)) {
        json.error = "not a JSON object";
    }
    if (json.error) {
        say("cannot read \"" + path + "\": " + *json.error + "; the run's facts are left out");
        status = 1;
        return std::nullopt;
    }
    return std::move(json.text);
}

// A saved run's report: its timeline, the JSON beside it (which keeps what the samples do not
// hold) and, of a stacked device, its drives' timeline, read as the live run's were, so that it
// gives the live run's figures. Where the drives' timeline cannot be read, the line said ends with
// `drives_left_out`, and `status` is 1.
watch::Report saved_report(const std::string& path, const watch::Saved& saved, const std::string& drives_left_out,
                           int& status) {
    const watch::Timeline& samples = saved.parsed.samples;
    watch::Ending ending;
    ending.saved = true;
    ending.planned = saved.planned;
    ending.plan_known = false;
    ending.printed = !saved.parsed.has_stream || samples.back().stream > 0;
    const std::optional<std::string> json = json_beside(path, status);
    if (json) {
        watch::read_saved_json(*json, ending);
    }
    if (!samples.front().drive) {
        ending.no_drive = "the timeline holds no drive's counts";
    }
    watch::SavedDrives drives = watch::read_saved_drives(watch::drives_path(path), samples);
    if (!drives.error.empty()) {
        say(drives.error + drives_left_out);
        status = 1;
    }
    if (!drives.drives.empty() && !ending.no_drive) {
        if (!ending.context) {
            ending.context = watch::Context{};
        }
        ending.context->stack = watch::saved_stack(drives.names, json);
    } else {
        drives.drives.clear();
    }
    return watch::report_of(std::move(ending), samples, drives.drives);
}

// A saved timeline's summary, and its picture where `picture`.
int draw_saved(const std::string& path, bool picture) {
    if (const auto failure = picture ? watch::why_not_writable({{"picture", watch::picture_path(path)}}) : std::nullopt) {
        say(*failure);
        return 1;
    }
    const watch::Saved saved = watch::read_saved(path);
    if (stopped_status() != 0) {
        return stopped_status();
    }
    if (!saved.error.empty()) {
        say(saved.error);
        return 1;
    }
    int status = 0;
    const watch::Report report = saved_report(path, saved, "; the drives' lines and curves are left out", status);
    const std::string title = watch::picture_title("the timeline " + path, report);
    std::vector<std::string> lines = watch::summary(report);
    const auto failure = picture ? draw_picture(report, title, {}, path, path) : std::nullopt;
    if (picture && !failure) {
        lines.push_back("the picture: " + watch::picture_path(path));
    }
    print_summary(lines);
    if (failure) {
        say(*failure);
        return stopped_status() != 0 ? stopped_status() : 1;
    }
    return status;
}

std::optional<std::string> draw_comparison(const std::vector<watch::SavedRun>& runs, const std::string& title,
                                           const std::string& svg,
                                           std::optional<watch::Temporary> reserved = std::nullopt) {
    return watch::draw_into(svg, watch::comparison_script(runs, title), "", std::move(reserved));
}

// Saved timelines, perhaps from other machines, side by side. A file that is not one is named and
// skipped, and makes the status 1; the others are still compared.
int compare_saved(const Options& options) {
    // The picture replaces what stands under its name: never one of the runs it compares.
    const std::string svg = options.picture_file.value_or("compare.svg");
    for (const std::string& file : options.compare) {
        for (const std::string& kept : {file, watch::json_path(file)}) {
            if (watch::same_file(svg, kept)) {
                say("the picture \"" + svg + "\" would replace \"" + kept + "\", of a compared run: refusing");
                return 2;
            }
        }
    }
    if (const auto failure = watch::why_not_writable({{"picture", svg}})) {
        say(*failure);
        return 1;
    }
    int status = 0;
    std::vector<watch::SavedRun> runs;
    std::vector<std::string> labels;
    // All the runs are held at once: together they hold no more samples than one may.
    std::size_t samples_left = watch::largest_timeline_rows;
    for (std::size_t i = 0; i < options.compare.size(); ++i) {
        const std::string& file = options.compare[i];
        const watch::Saved saved = watch::read_saved(file, samples_left);
        if (stopped_status() != 0) {
            return stopped_status();
        }
        if (saved.parsed.too_many && samples_left < watch::largest_timeline_rows) {
            say("the compared timelines hold more than " + std::to_string(watch::largest_timeline_rows) +
                " samples in all (\"" + file + "\" goes past it): compare fewer or shorter runs");
            return 1;
        }
        if (!saved.error.empty()) {
            say(saved.error + "; skipped");
            status = 1;
            continue;
        }
        watch::SavedRun run;
        run.file = file;
        samples_left -= saved.parsed.samples.size();
        run.report = saved_report(file, saved, "; its drives are left out of what limited it", status);
        // The drives' samples are judged and let go: the runs together hold no more than one may.
        for (watch::Report& drive : run.report.drives) {
            drive.samples.clear();
        }
        runs.push_back(std::move(run));
        if (!options.labels.empty()) {
            labels.push_back(options.labels[i]);
        }
    }
    if (runs.empty()) {
        return 1;
    }
    watch::label_runs(runs, labels);
    const std::string table = options.csv ? watch::comparison_csv(runs) : watch::comparison_table(runs);
    if (!write_all(STDOUT_FILENO, table.data(), table.size())) {
        say(std::string("cannot write the table to standard output: ") + std::strerror(errno));
        status = 1;
    }
    if (const auto failure = draw_comparison(runs, std::to_string(runs.size()) + " runs compared", svg)) {
        say(*failure);
        status = stopped_status() != 0 ? stopped_status() : 1;
    } else {
        say("the picture: " + svg);
    }
    return status;
}

// What one run left for a repetition: the watcher's status, the run's report and summary.
struct Outcome {
    int status = 0;
    watch::Report report;
    std::string timeline;
    std::vector<std::string> lines;  // its summary
    bool written = false;            // its timeline was written
};

// The figures for node_exporter, readable by its own user whatever the umask.
std::optional<std::string> write_prometheus(const std::string& path, const Outcome& outcome,
                                            watch::Reservations& reserved,
                                            const std::optional<watch::RepeatMedians>& repeat = std::nullopt) {
    if (const auto failure =
            watch::replace_with_text(path, watch::prometheus_text(outcome.report, repeat), 0644, reserved.take(path))) {
        return watch::cannot_write("Prometheus file", path, *failure);
    }
    return std::nullopt;
}

// One run of the benchmark, watched, and its account: the summary, the timeline, the picture and
// the JSON, each written through its temporary in `reserved`. With `brief`, the summary is left to
// the caller.
Outcome run_once(const Options& options, const std::string& benchmark_name, const std::string& benchmark,
                 const watch::Build& build, const std::string& timeline, bool brief, watch::Reservations& reserved) {
    Outcome outcome;
    const std::uint64_t planned = build.total;
    const watch::Drive drive = watch::find_drive(".");
    const watch::Context context = context_of(drive, build);
    const std::optional<std::uint64_t> old_size = watch::old_size_of("messages");
    const std::optional<watch::WritebackThreshold> threshold = watch::writeback_threshold(drive.bdi_stats);
    // Only a stacked device has its drives' timeline: its place is given up while it can be.
    if (!context.stack) {
        reserved.drop(watch::drives_path(timeline));
    }

    watch::Run run = watch::watch_benchmark(benchmark, options.interval, planned, drive, context.thermometer, context.stack);
    if (run.start_failure) {
        if (!run.start_failure->message.empty()) {
            say(run.start_failure->message);
        }
        outcome.status = run.start_failure->status;
        return outcome;
    }
    // A refusal after the old file was emptied has changed it: that run failed.
    const bool emptied = old_size && *old_size > watch::old_size_of("messages").value_or(0);
    if (watch::refused(run) && !emptied) {
        say("the benchmark did not start: its line above says why; nothing was written");
        outcome.status = run.status;
        return outcome;
    }
    int status = run.status;
    if (run.output_error) {
        say(std::string("cannot write the result to standard output: ") + std::strerror(*run.output_error));
        status = status == 0 ? 1 : status;
    }

    // Analysed as saved, so that --from of the timeline gives the same figures.
    watch::round_as_saved(run.samples);
    for (watch::Timeline& samples : run.drives) {
        watch::round_as_saved(samples);
    }
    watch::Ending ending = ending_of(run, benchmark_name, planned, drive, context);
    ending.threshold = threshold;
    if (emptied) {
        ending.emptied = old_size;
    }
    outcome.report = watch::report_of(std::move(ending), run.samples, run.drives);
    outcome.timeline = timeline;
    std::vector<std::string> lines = watch::summary(outcome.report);
    std::vector<std::string> failures;
    std::vector<std::string> not_written;
    // A signal after the run ends the watcher: what is written stays; the rest is named.
    const auto stopped = [&](const std::string& what) {
        if (watch::stop_requested() != 0) {
            not_written.push_back(what);
            return true;
        }
        return false;
    };
    // Each file is tried whatever became of those before it. `files` are where they are, for the
    // JSON; `saved` is where the timeline is, for a picture drawn later.
    std::vector<std::string> files;
    std::optional<std::string> saved;
    const auto account_for = [&](const std::string& what, const std::string& path,
                                 const std::optional<watch::NotReplaced>& failure) {
        if (!failure) {
            lines.push_back("the " + what + ": " + path);
            files.push_back(path);
            return true;
        }
        failures.push_back(watch::cannot_write(what, path, *failure));
        if (failure->kept) {
            files.push_back(*failure->kept);
        }
        return false;
    };
    if (!stopped("the timeline")) {
        const auto failure = watch::replace_with_text(timeline, watch::timeline_csv(run.samples), std::nullopt,
                                                      reserved.take(timeline));
        outcome.written = account_for("timeline", timeline, failure);
        saved = outcome.written ? std::optional(timeline) : failure->kept;
    }
    if (!run.drives.empty() && !stopped("the drives' timeline")) {
        const std::string drives = watch::drives_path(timeline);
        std::vector<std::string> names;
        for (const watch::StackedDrive& drive : context.stack->drives) {
            names.push_back("/dev/" + drive.counted);
        }
        account_for("drives' timeline", drives,
                    watch::replace_with_text(drives, watch::drives_csv(names, run.drives), std::nullopt, reserved.take(drives)));
    }
    if (options.picture && !stopped("the picture")) {
        const std::string svg = watch::picture_path(timeline);
        const std::string title = watch::picture_title(benchmark_name, outcome.report);
        const std::vector<std::string> subtitle{watch::measured(context), watch::where_and_when(context)};
        if (auto failure = draw_picture(outcome.report, title, subtitle, timeline, saved, reserved.take(svg))) {
            if (!stopped("the picture")) {
                failures.push_back(*failure);
            }
        } else {
            lines.push_back("the picture: " + svg);
            files.push_back(svg);
        }
    }
    if (options.json && !stopped("the JSON")) {
        const std::string json = watch::json_path(timeline);
        std::vector<std::string> listed = files;
        listed.push_back(json);
        account_for("JSON", json,
                    watch::replace_with_text(json, watch::account_json(outcome.report, listed), std::nullopt,
                                             reserved.take(json)));
    }
    // Of a repetition, the last run's goes with the medians, written once all have run.
    if (options.prometheus && !brief && !stopped("the Prometheus file")) {
        if (const auto failure = write_prometheus(*options.prometheus, outcome, reserved)) {
            failures.push_back(*failure);
        } else {
            lines.push_back("the Prometheus file: " + *options.prometheus);
        }
    }
    if (!not_written.empty()) {
        lines.push_back(not_written_line(not_written));
    }
    outcome.lines = lines;
    if (!brief) {
        print_summary(lines);
    }
    for (const std::string& failure : failures) {
        say(failure);
    }
    // A missing gnuplot is no failure of the run: the picture can be drawn later.
    const bool failed = std::any_of(failures.begin(), failures.end(),
                                    [](const std::string& failure) { return failure.rfind("no picture:", 0) != 0; });
    if (failed && status == 0) {
        status = 1;
    }
    outcome.status = stopped_status() != 0 ? stopped_status() : status;
    return outcome;
}

// One line of a repeated run's summary: how it ended, and the drive's average.
std::string brief_line(const Outcome& outcome, int number, int count) {
    std::string line = "run " + std::to_string(number) + " of " + std::to_string(count) + ": " + outcome.lines.front();
    if (const auto average = outcome.report.drive_rate) {
        line += "; the drive " + watch::gigabits(*average) + " Gbit/s";
    }
    if (outcome.report.others_wrote) {
        line += "; the drive wrote " + watch::fixed(outcome.report.drive_times_file, 2) +
                " times the file (other writers)";
    }
    return line;
}

// The benchmark run `count` times in a row, each run's timeline numbered; then the median of the
// figures and of the drive's averages, and one picture of them all. A signal or a failing run
// stops the repetition, with the finished runs summarised.
int repeat_runs(const Options& options, const std::string& benchmark_name, const std::string& benchmark,
                const watch::Build& build, watch::Reservations& reserved) {
    const std::string timeline = options.timeline.value_or("messages.timeline.csv");
    std::vector<Outcome> finished;
    std::optional<Outcome> last;  // the last run made, finished or not, without its samples
    int status = 0;
    for (int number = 1; number <= options.repeat; ++number) {
        if (watch::signal_received() != 0) {
            status = 128 + watch::signal_received();
            break;
        }
        Outcome outcome =
            run_once(options, benchmark_name, benchmark, build, watch::numbered(timeline, number), true, reserved);
        if (!outcome.lines.empty()) {
            say(brief_line(outcome, number, options.repeat));
            last = Outcome{outcome.status, outcome.report, outcome.timeline, {}, outcome.written};
            last->report.samples.clear();
            last->report.drives.clear();
        }
        if (outcome.status != 0) {
            status = outcome.status;
            break;
        }
        finished.push_back(std::move(outcome));
    }
    std::vector<double> figures;
    std::vector<double> averages;
    std::vector<watch::SavedRun> runs;
    for (const Outcome& outcome : finished) {
        if (const auto rate = outcome.report.figure_rate) {
            figures.push_back(*rate);
        }
        if (const auto average = outcome.report.drive_rate) {
            averages.push_back(*average);
        }
        if (outcome.written) {
            watch::SavedRun run;
            run.file = outcome.timeline;
            run.report = outcome.report;
            run.label = "run " + std::to_string(runs.size() + 1);
            runs.push_back(std::move(run));
        }
    }
    std::vector<std::string> lines;
    if (const auto spread = watch::spread_of(figures)) {
        lines.push_back(watch::median_line("the benchmark's figure", *spread, figures.size()));
    }
    if (const auto spread = watch::spread_of(averages)) {
        std::string line = watch::median_line("the drive's average", *spread, averages.size());
        const auto shared = std::count_if(finished.begin(), finished.end(),
                                          [](const Outcome& outcome) { return outcome.report.others_wrote; });
        if (shared > 0) {
            line += "; " + std::to_string(shared) + " of " + std::to_string(finished.size()) +
                    " runs had other writers on the drive";
        }
        lines.push_back(line);
    }
    if (!lines.empty()) {
        print_summary(lines);
    }
    if (options.prometheus && last && stopped_status() == 0) {
        watch::RepeatMedians medians;
        medians.runs = finished.size();
        if (const auto spread = watch::spread_of(figures)) {
            medians.figure_bytes_per_second = spread->median;
        }
        if (const auto spread = watch::spread_of(averages)) {
            medians.drive_bytes_per_second = spread->median;
        }
        if (const auto failure = write_prometheus(*options.prometheus, *last, reserved, medians)) {
            say(*failure);
            status = status == 0 ? 1 : status;
        } else {
            say("the Prometheus file: " + *options.prometheus);
        }
    }
    if (options.picture && runs.size() > 1 && stopped_status() == 0) {
        const std::string svg = watch::comparison_path(timeline);
        if (const auto failure = draw_comparison(runs, benchmark_name + ": " + std::to_string(runs.size()) + " runs", svg,
                                                 reserved.take(svg))) {
            say(*failure);
            status = status == 0 && failure->rfind("no picture:", 0) != 0 ? 1 : status;
        } else {
            say("the comparison: " + svg);
        }
    }
    return status;
}

// A standard stream that was closed is held on /dev/null, so that no file this program opens
// takes its number and gets what is meant for it (a child's dup2, a line said).
void hold_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd) {
            std::_Exit(internal_error_status);
        }
    }
}

int watch_main(int argc, char** argv) {
    // A file-size limit makes a write fail with EFBIG, said as any failed write, not a death
    // that leaves a temporary behind. gnuplot inherits this, so a picture is checked whole.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool output_closed = fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
    hold_standard_streams();
    const watch::CommandLine parsed = watch::parse_options(argc, argv);
    if (!parsed.options) {
        say(parsed.why);
        const std::string try_help = std::string(watch::try_help_line) + "\n";
        write_all(STDERR_FILENO, try_help.data(), try_help.size());
        return 2;
    }
    const std::optional<Options>& options = parsed.options;
    // Every mode but --from gives its result on standard output: held on /dev/null, it would be
    // lost with status 0.
    if (output_closed && !options->from) {
        say("standard output is closed: the result would be lost");
        return 1;
    }
    if (options->help || options->version) {
        std::cout << (options->help ? watch::help_text()
                                    : std::string(program_name) + " " + SIMPLE_SSD_VERSION + "\n");
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    watch::pass_signals_on();
    if (options->from) {
        return draw_saved(*options->from, options->picture);
    }
    if (!options->compare.empty()) {
        return compare_saved(*options);
    }

    if (standard_output_has_no_reader()) {
        say("standard output is a pipe with no reader; the result would be lost");
        return 1;
    }
    if (const auto refusal = watch::why_own_streams_land_in("messages")) {
        if (!refusal->silent) {
            say(refusal->message);
        }
        return 1;
    }
    // Every file the run writes is known writable, and none another, before 40 GB are spent.
    const std::vector<watch::Output> outputs = watch::run_outputs(*options);
    if (const auto clash = watch::why_outputs_clash(outputs, "messages")) {
        say(*clash);
        return 2;
    }
    if (const auto failure = watch::why_not_writable(outputs)) {
        say(*failure + "; nothing was run");
        return 1;
    }
    // Their places are held from now on: nothing the run writes is lost to a name planted, or a
    // directory closed, while it runs.
    watch::Reservations reserved;
    if (const auto failure = watch::reserve(outputs, reserved)) {
        say(*failure + "; nothing was run");
        return 1;
    }
    const std::string benchmark_name =
        options->timed_sync ? "simple_ssd_write_fp_timed_sync" : "simple_ssd_write_fp";
    std::string benchmark;
    if (const auto failure = find_benchmark(benchmark_name, benchmark)) {
        say(failure->message);
        return failure->status;
    }
    const watch::Ran version = watch::run_to_end(benchmark, {"--version"});
    if (stopped_status() != 0) {
        return stopped_status();
    }
    if (version.failure) {
        say(version.failure->message);
        return version.failure->status;
    }
    const std::optional<watch::Build> build =
        version.finished->status == 0 ? watch::parse_build(version.finished->output) : std::nullopt;
    if (!build) {
        const int status = version.finished->status;
        say("cannot learn the run's size from " + benchmark + " --version" +
            (status > 128 ? ": it was ended by " + watch::signal_name(status - 128) : std::string()));
        return 1;
    }
    if (options->repeat > 0) {
        return repeat_runs(*options, benchmark_name, benchmark, *build, reserved);
    }
    const std::string timeline = options->timeline.value_or("messages.timeline.csv");
    return run_once(*options, benchmark_name, benchmark, *build, timeline, false, reserved).status;
}

}  // namespace

// A fault of the watcher's own is one line and EX_SOFTWARE, never an abort that loses the run's
// account silently.
int main(int argc, char** argv) {
    try {
        return watch_main(argc, argv);
    } catch (const std::exception& error) {
        say(std::string("internal error: ") + error.what());
    } catch (...) {
        say("internal error of an unknown kind");
    }
    return internal_error_status;
}
