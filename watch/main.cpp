// simple_ssd_write_fp_watch: runs the benchmark beside it, shows its progress while it runs, and
// afterwards says and draws what the drive did.

#include "analysis.hpp"
#include "child.hpp"
#include "compare.hpp"
#include "files.hpp"
#include "json.hpp"
#include "output.hpp"
#include "sampling.hpp"
#include "system.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* program_name = "simple_ssd_write_fp_watch";
#ifndef SIMPLE_SSD_VERSION
#define SIMPLE_SSD_VERSION "unknown"
#endif

using watch::write_all;

// One line on standard error, in one write so that it is not torn.
void say(const std::string& message) {
    const std::string line = std::string(program_name) + ": " + message + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
}

struct Options {
    double interval = 0.1;
    bool timed_sync = false;
    std::optional<std::string> timeline;  // messages.timeline.csv where not given
    bool picture = true;
    bool json = true;
    std::optional<std::string> from;
    std::vector<std::string> compare;      // saved timelines to compare, two or more
    std::vector<std::string> labels;       // one a compared file, in order
    bool csv = false;                      // the comparison's table as CSV
    std::optional<std::string> picture_file;  // the comparison's picture
    int repeat = 0;                        // runs in a row; 0 for one run, named as ever
    bool help = false;
    bool version = false;
};

const char* const usage_line =
    "usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS] [--timeline FILE] "
    "[--no-picture] [--no-json] [--repeat N] | --from FILE.csv | --compare FILE.csv... [--label NAME]... "
    "[--csv] [--picture FILE] | --help | --version";

// Nothing where the command line is not one this program takes.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--timed-sync") {
            options.timed_sync = true;
        } else if (argument == "--no-picture") {
            options.picture = false;
        } else if (argument == "--no-json") {
            options.json = false;
        } else if (argument == "--interval" && has_value) {
            const std::string value = argv[++i];
            char* end = nullptr;
            options.interval = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.interval >= 0.01 && options.interval <= 10)) {
                return std::nullopt;
            }
        } else if (argument == "--timeline" && has_value && argv[i + 1][0] != '\0') {
            options.timeline = argv[++i];
        } else if (argument == "--from" && has_value && argv[i + 1][0] != '\0') {
            options.from = argv[++i];
        } else if (argument == "--compare") {
            while (i + 1 < argc && argv[i + 1][0] != '\0' && std::string(argv[i + 1]).rfind("--", 0) != 0) {
                options.compare.push_back(argv[++i]);
            }
        } else if (argument == "--label" && has_value) {
            options.labels.push_back(argv[++i]);
        } else if (argument == "--csv") {
            options.csv = true;
        } else if (argument == "--picture" && has_value && argv[i + 1][0] != '\0') {
            options.picture_file = argv[++i];
        } else if (argument == "--repeat" && has_value) {
            const std::string value = argv[++i];
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > 100) {
                return std::nullopt;
            }
            options.repeat = std::stoi(value);
        } else {
            return std::nullopt;
        }
    }
    const bool comparing = !options.compare.empty();
    // A saved timeline's picture is drawn beside it; another name for it would go unused. A
    // comparison runs nothing, and its options go with it alone.
    if ((options.from && (options.timeline || comparing)) || (options.repeat > 0 && (options.from || comparing)) ||
        (comparing && options.compare.size() < 2) ||
        (!options.labels.empty() && options.labels.size() != options.compare.size()) ||
        (!comparing && (options.csv || options.picture_file))) {
        return std::nullopt;
    }
    return options;
}

std::string help_text() {
    return "Usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS]\n"
           "                                 [--timeline FILE] [--no-picture] [--no-json]\n"
           "                                 [--repeat N]\n"
           "       simple_ssd_write_fp_watch --from FILE.csv\n"
           "       simple_ssd_write_fp_watch --compare FILE.csv... [--label NAME]...\n"
           "                                 [--csv] [--picture FILE]\n\n"
           "Runs simple_ssd_write_fp, the binary beside this one, in the current directory,\n"
           "unchanged: its one line still reaches standard output, and its status is this\n"
           "program's. Meanwhile it samples what the benchmark has handed over, what the\n"
           "drive has written and the page cache's backlog, shows them on a status line\n"
           "where standard error is a terminal, and afterwards says what the drive did and\n"
           "writes a timeline, its picture and a JSON of its figures.\n\n"
           "  --timed-sync        run simple_ssd_write_fp_timed_sync instead, whose clock\n"
           "                      stops once the file is on the drive: the drive's figure\n"
           "  --interval SECONDS  sample every SECONDS, 0.01 to 10 (default 0.1)\n"
           "  --timeline FILE     the timeline's CSV (default messages.timeline.csv); the\n"
           "                      picture is drawn beside it, with .svg for .csv\n"
           "  --no-picture        draw no picture\n"
           "  --no-json           write no JSON (beside the timeline, with .json)\n"
           "  --repeat N          run it N times, 1 to 100, each timeline numbered\n"
           "                      (messages.timeline.1.csv...), and give the median\n"
           "  --from FILE.csv     draw the picture of a saved timeline beside it; run\n"
           "                      nothing (not with --timeline)\n"
           "  --compare FILE...   compare saved timelines: a table on standard output\n"
           "                      and one picture (--picture, default compare.svg)\n"
           "  --label NAME        a compared run's label, once for each file, in order\n"
           "  --csv               the comparison's table as CSV\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n\n"
           "The picture needs gnuplot (package gnuplot-nox).\n"
           "More in: man simple_ssd_write_fp_watch\n";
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
    }
    return context;
}

// How the run ended, for its summary and picture.
watch::Account account_of(const watch::Run& run, std::uint64_t planned, const watch::Drive& drive,
                          const watch::Context& context) {
    watch::Account account;
    account.planned = planned;
    account.context = context;
    if (!drive.stat_path) {
        account.no_drive = drive.why_not;
    }
    if (run.status > 128) {
        account.signal = run.status - 128;
    } else if (run.status != 0) {
        account.failed = true;
    } else if (!run.output.empty() && run.output.back() == '\n') {
        account.figure = run.output.substr(0, run.output.size() - 1);
    }
    return account;
}

// Where the picture could not be drawn, the line that says so.
std::optional<std::string> draw_picture(const watch::Timeline& samples, const watch::Figures& figures,
                                        const std::string& title, const std::vector<std::string>& subtitle,
                                        const std::string& timeline, std::optional<double> warning = std::nullopt) {
    const std::string svg = watch::picture_path(timeline);
    const std::optional<std::string> gnuplot = watch::find_gnuplot(std::getenv("PATH"));
    if (!gnuplot) {
        return "no picture: gnuplot is not installed; install gnuplot-nox, then draw it with: " +
               std::string(program_name) + " --from " + timeline;
    }
    const std::string script = watch::gnuplot_script(samples, figures, title, subtitle, warning);
    const auto failure =
        watch::replace_whole(svg, [&](int fd) { return watch::draw(*gnuplot, script, fd); });
    if (!failure) {
        return std::nullopt;
    }
    return "cannot draw the picture \"" + svg + "\": " + *failure;
}

void print_summary(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? std::string(program_name) + ": " : std::string("  ")) + lines[i] + "\n";
    }
    write_all(STDERR_FILENO, text.data(), text.size());
}

// A saved timeline, read and checked: its samples, and how many bytes its run planned, taken from
// its own counts (a timeline does not hold the plan).
struct Saved {
    watch::Parsed parsed;
    std::uint64_t planned = 0;
    std::string error;  // why it is not a timeline, naming the file
};

Saved read_saved(const std::string& path) {
    Saved saved;
    const watch::Read read = watch::read_saved_timeline(path);
    if (!read.text) {
        saved.error = "cannot read \"" + path + "\": " + read.error;
        return saved;
    }
    saved.parsed = watch::parse_timeline_csv(*read.text);
    if (!saved.parsed.error.empty() || saved.parsed.samples.empty()) {
        saved.error = "\"" + path + "\" " + (saved.parsed.error.empty() ? "holds no samples" : saved.parsed.error);
        return saved;
    }
    // Without the count of its own lines, the writes ended where the count came within a line of
    // its end, since the count goes on with the benchmark's result or error line.
    const std::uint64_t last = watch::written_bytes(saved.parsed.samples.back());
    saved.planned = saved.parsed.has_stream || last <= 4096 ? last : last - 4096;
    return saved;
}

int draw_saved(const std::string& path) {
    const Saved saved = read_saved(path);
    if (!saved.error.empty()) {
        say(saved.error);
        return 1;
    }
    const watch::Timeline& samples = saved.parsed.samples;
    const watch::Figures figures = watch::figures_of(samples, saved.planned);
    watch::Account account;
    account.planned = saved.planned;
    account.saved = true;
    account.printed = !saved.parsed.has_stream || samples.back().stream > 0;
    if (!samples.front().drive) {
        account.no_drive = "the timeline holds no drive's counts";
    }
    const std::string title = watch::picture_title("the timeline " + path, figures, account);
    std::vector<std::string> lines = watch::summary(figures, account);
    const auto failure = draw_picture(samples, figures, title, {}, path);
    if (!failure) {
        lines.push_back("the picture: " + watch::picture_path(path));
    }
    print_summary(lines);
    if (failure) {
        say(*failure);
        return 1;
    }
    return 0;
}

// A small file beside a saved timeline, such as its JSON: nothing where it is missing or larger
// than any this program writes.
std::optional<std::string> read_small(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_size > (1 << 20)) {
        return std::nullopt;
    }
    return watch::read_file(path);
}

std::optional<std::string> draw_comparison(const std::vector<watch::SavedRun>& runs, const std::string& title,
                                           const std::string& svg) {
    const std::optional<std::string> gnuplot = watch::find_gnuplot(std::getenv("PATH"));
    if (!gnuplot) {
        return "no picture: gnuplot is not installed; install gnuplot-nox";
    }
    const std::string script = watch::comparison_script(runs, title);
    if (const auto failure = watch::replace_whole(svg, [&](int fd) { return watch::draw(*gnuplot, script, fd); })) {
        return "cannot draw the picture \"" + svg + "\": " + *failure;
    }
    return std::nullopt;
}

// Saved timelines, perhaps from other machines, side by side. A file that is not one is named and
// skipped, and makes the status 1; the others are still compared.
int compare_saved(const Options& options) {
    int status = 0;
    std::vector<watch::SavedRun> runs;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < options.compare.size(); ++i) {
        const std::string& file = options.compare[i];
        const Saved saved = read_saved(file);
        if (!saved.error.empty()) {
            say(saved.error + "; skipped");
            status = 1;
            continue;
        }
        watch::SavedRun run;
        run.file = file;
        run.samples = saved.parsed.samples;
        run.figures = watch::figures_of(run.samples, saved.planned);
        if (const auto json = read_small(watch::json_path(file))) {
            watch::read_facts(*json, run);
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
    const std::string svg = options.picture_file.value_or("compare.svg");
    if (const auto failure = draw_comparison(runs, std::to_string(runs.size()) + " runs compared", svg)) {
        say(*failure);
        status = 1;
    } else {
        say("the picture: " + svg);
    }
    return status;
}

// The name of run `number` of a repetition: messages.timeline.csv gives messages.timeline.2.csv.
std::string numbered(const std::string& timeline, int number) {
    const std::string csv = ".csv";
    const bool ends_in_csv = timeline.size() > csv.size() && timeline.compare(timeline.size() - csv.size(), csv.size(), csv) == 0;
    const std::string stem = ends_in_csv ? timeline.substr(0, timeline.size() - csv.size()) : timeline;
    return stem + "." + std::to_string(number) + csv;
}

// The repetition's picture: messages.timeline.csv gives messages.compare.svg, x.csv x.compare.svg.
std::string comparison_path(const std::string& timeline) {
    for (const std::string ending : {".timeline.csv", ".csv"}) {
        if (timeline.size() > ending.size() &&
            timeline.compare(timeline.size() - ending.size(), ending.size(), ending) == 0) {
            return timeline.substr(0, timeline.size() - ending.size()) + ".compare.svg";
        }
    }
    return timeline + ".compare.svg";
}

// What one run left for a repetition's account.
struct Outcome {
    int status = 0;
    watch::Timeline samples;
    watch::Figures figures;
    watch::Account account;
    std::string timeline;
    std::vector<std::string> lines;  // its summary
    bool written = false;            // its timeline was written
};

// One run of the benchmark, watched, and its account: the summary, the timeline, the picture and
// the JSON. With `brief`, the summary is left to the caller.
Outcome run_once(const Options& options, const std::string& benchmark_name, const std::string& benchmark,
                 const watch::Build& build, const std::string& timeline, bool brief) {
    Outcome outcome;
    const std::uint64_t planned = build.total;
    const watch::Drive drive = watch::find_drive(".");
    const watch::Context context = context_of(drive, build);

    watch::Run run = watch::watch_benchmark(benchmark, options.interval, planned, drive, context.thermometer);
    if (run.start_failure) {
        say(run.start_failure->message);
        outcome.status = run.start_failure->status;
        return outcome;
    }
    if (watch::refused(run)) {
        say("the benchmark did not start: its line above says why; nothing was written");
        outcome.status = run.status;
        return outcome;
    }
    int status = run.status;
    if (run.output_error) {
        say(std::string("cannot write the result to standard output: ") + std::strerror(*run.output_error));
        status = status == 0 ? 1 : status;
    }

    outcome.samples = run.samples;
    outcome.figures = watch::figures_of(run.samples, planned,
                                        context.thermometer ? context.thermometer->warning : std::nullopt);
    outcome.account = account_of(run, planned, drive, context);
    outcome.timeline = timeline;
    std::vector<std::string> lines = watch::summary(outcome.figures, outcome.account);
    std::vector<std::string> failures;
    if (const auto failure = watch::replace_with_text(timeline, watch::timeline_csv(run.samples))) {
        failures.push_back("cannot write the timeline \"" + timeline + "\": " + *failure);
    } else {
        outcome.written = true;
        lines.push_back("the timeline: " + timeline);
        std::vector<std::string> files{timeline};
        if (options.picture) {
            const std::string title = watch::picture_title(benchmark_name, outcome.figures, outcome.account);
            const std::vector<std::string> subtitle{watch::measured(context), watch::where_and_when(context)};
            const auto warning = context.thermometer ? context.thermometer->warning : std::nullopt;
            if (auto failure = draw_picture(run.samples, outcome.figures, title, subtitle, timeline, warning)) {
                failures.push_back(*failure);
            } else {
                lines.push_back("the picture: " + watch::picture_path(timeline));
                files.push_back(watch::picture_path(timeline));
            }
        }
        if (options.json) {
            const std::string json = watch::json_path(timeline);
            files.push_back(json);
            if (const auto failure = watch::replace_with_text(
                    json, watch::account_json(benchmark_name, outcome.figures, outcome.account, run.status, files))) {
                failures.push_back("cannot write the JSON \"" + json + "\": " + *failure);
            } else {
                lines.push_back("the JSON: " + json);
            }
        }
    }
    outcome.lines = lines;
    if (!brief) {
        print_summary(lines);
    }
    for (const std::string& failure : failures) {
        say(failure);
    }
    const bool gnuplot_missing = !failures.empty() && failures.back().rfind("no picture:", 0) == 0;
    if (!failures.empty() && !(gnuplot_missing && failures.size() == 1) && status == 0) {
        status = 1;
    }
    outcome.status = status;
    return outcome;
}

// One line of a repeated run's summary: how it ended, and the drive's average.
std::string brief_line(const Outcome& outcome, int number, int count) {
    std::string line = "run " + std::to_string(number) + " of " + std::to_string(count) + ": " + outcome.lines.front();
    if (const auto average = watch::judged_average(outcome.figures)) {
        line += "; the drive " + watch::gigabits(*average) + " Gbit/s";
    }
    return line;
}

// The benchmark run `count` times in a row, each run's timeline numbered; then the median of the
// figures and of the drive's averages, and one picture of them all. A signal or a failing run
// stops the repetition, with the finished runs summarised.
int repeat_runs(const Options& options, const std::string& benchmark_name, const std::string& benchmark,
                const watch::Build& build) {
    const std::string timeline = options.timeline.value_or("messages.timeline.csv");
    std::vector<Outcome> finished;
    int status = 0;
    for (int number = 1; number <= options.repeat; ++number) {
        if (watch::signal_received() != 0) {
            status = 128 + watch::signal_received();
            break;
        }
        Outcome outcome = run_once(options, benchmark_name, benchmark, build, numbered(timeline, number), true);
        if (!outcome.lines.empty()) {
            say(brief_line(outcome, number, options.repeat));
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
        if (outcome.account.figure) {
            figures.push_back(std::strtod(outcome.account.figure->c_str(), nullptr) * watch::gigabit_bytes);
        }
        if (const auto average = watch::judged_average(outcome.figures)) {
            averages.push_back(*average);
        }
        if (outcome.written) {
            watch::SavedRun run;
            run.file = outcome.timeline;
            run.samples = outcome.samples;
            run.figures = outcome.figures;
            run.label = "run " + std::to_string(runs.size() + 1);
            runs.push_back(std::move(run));
        }
    }
    std::vector<std::string> lines;
    if (const auto spread = watch::spread_of(figures)) {
        lines.push_back(watch::median_line("the benchmark's figure", *spread, figures.size()));
    }
    if (const auto spread = watch::spread_of(averages)) {
        lines.push_back(watch::median_line("the drive's average", *spread, averages.size()));
    }
    if (!lines.empty()) {
        print_summary(lines);
    }
    if (options.picture && runs.size() > 1) {
        const std::string svg = comparison_path(timeline);
        if (const auto failure = draw_comparison(runs, benchmark_name + ": " + std::to_string(runs.size()) + " runs", svg)) {
            say(*failure);
            status = status == 0 && failure->rfind("no picture:", 0) != 0 ? 1 : status;
        } else {
            say("the comparison: " + svg);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        say(usage_line);
        return 2;
    }
    if (options->help || options->version) {
        std::cout << (options->help ? help_text()
                                    : std::string(program_name) + " " + SIMPLE_SSD_VERSION + "\n");
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    watch::pass_signals_on();
    if (options->from) {
        return draw_saved(*options->from);
    }
    if (!options->compare.empty()) {
        return compare_saved(*options);
    }

    if (standard_output_has_no_reader()) {
        say("standard output is a pipe with no reader; the result would be lost");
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
    if (version.failure) {
        say(version.failure->message);
        return version.failure->status;
    }
    const std::optional<watch::Build> build =
        version.finished->status == 0 ? watch::parse_build(version.finished->output) : std::nullopt;
    if (!build) {
        say("cannot learn the run's size from " + benchmark + " --version");
        return 1;
    }
    if (options->repeat > 0) {
        return repeat_runs(*options, benchmark_name, benchmark, *build);
    }
    const std::string timeline = options->timeline.value_or("messages.timeline.csv");
    return run_once(*options, benchmark_name, benchmark, *build, timeline, false).status;
}
