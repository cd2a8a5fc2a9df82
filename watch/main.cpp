// simple_ssd_write_fp_watch: runs the benchmark beside it, shows its progress while it runs, and
// afterwards says and draws what the drive did.

#include "analysis.hpp"
#include "output.hpp"
#include "system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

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
    std::string timeline = "messages.timeline.csv";
    bool picture = true;
    std::optional<std::string> from;
    bool help = false;
    bool version = false;
};

const char* const usage_line =
    "usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS] [--timeline FILE] "
    "[--no-picture] | --from FILE.csv | --help | --version";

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
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string help_text() {
    return "Usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS]\n"
           "                                 [--timeline FILE] [--no-picture]\n"
           "       simple_ssd_write_fp_watch --from FILE.csv\n\n"
           "Runs simple_ssd_write_fp, the binary beside this one, in the current directory,\n"
           "unchanged: its one line still reaches standard output, and its status is this\n"
           "program's. Meanwhile it samples what the benchmark has handed over, what the\n"
           "drive has written and the page cache's backlog, shows them on a status line\n"
           "where standard error is a terminal, and afterwards says what the drive did and\n"
           "writes a timeline and its picture.\n\n"
           "  --timed-sync        run simple_ssd_write_fp_timed_sync instead, whose clock\n"
           "                      stops once the file is on the drive: the drive's figure\n"
           "  --interval SECONDS  sample every SECONDS, 0.01 to 10 (default 0.1)\n"
           "  --timeline FILE     the timeline's CSV (default messages.timeline.csv); the\n"
           "                      picture is drawn beside it, with .svg for .csv\n"
           "  --no-picture        draw no picture\n"
           "  --from FILE.csv     draw the picture of a saved timeline; run nothing\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n\n"
           "The picture needs gnuplot (package gnuplot-nox).\n"
           "More in: man simple_ssd_write_fp_watch\n";
}

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string directory_of_this_program() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return ".";
    }
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The benchmark says what it plans in its --version: "total: N bytes".
std::optional<std::uint64_t> planned_total(const std::string& benchmark) {
    int from_child[2];
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string name = benchmark;
    char version_option[] = "--version";
    char* argv[] = {name.data(), version_option, nullptr};
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, benchmark.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(from_child[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawn_error == 0 && (n = read(from_child[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(from_child[0]);
    int status = 0;
    while (spawn_error == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (spawn_error != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    const std::string key = "\ntotal: ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long total = std::strtoull(text.c_str() + at + key.size(), &end, 10);
    if (std::string(end).rfind(" bytes\n", 0) != 0) {
        return std::nullopt;
    }
    return total;
}

volatile sig_atomic_t benchmark_pid = 0;

// Ctrl-C reaches both processes from the terminal; a signal sent to this one alone is passed on.
// Either way this one stays, to write the timeline of what ran.
void pass_on(int signal_number) {
    if (benchmark_pid > 0) {
        kill(static_cast<pid_t>(benchmark_pid), signal_number);
    }
}

void pass_signals_on() {
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal_number, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

// The status line, where standard error is a terminal; cleared before anything else appears.
class StatusLine {
public:
    StatusLine() : shown_on_terminal_(isatty(STDERR_FILENO) == 1) {}

    void draw(const watch::Status& status, double at) {
        if (!shown_on_terminal_ || at - drawn_at_ < 0.1) {
            return;
        }
        winsize size{};
        const std::size_t width =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        const std::string line = "\r" + watch::status_line(status, width) + "\x1b[K";
        write_all(STDERR_FILENO, line.data(), line.size());
        drawn_at_ = at;
        visible_ = true;
    }

    void clear() {
        if (visible_) {
            write_all(STDERR_FILENO, "\r\x1b[K", 4);
            visible_ = false;
            drawn_at_ = 0;
        }
    }

private:
    bool shown_on_terminal_;
    bool visible_ = false;
    double drawn_at_ = 0;
};

// The rate of a count over the last second of samples, as the analysis takes windows.
std::optional<double> last_second_rate(const watch::Timeline& samples, watch::Count count) {
    const double to = samples.back().seconds;
    const double from = std::max(samples.front().seconds, to - 1.0);
    const std::vector<watch::Window> last_second = watch::windows(samples, count, from, to, to - from);
    if (last_second.empty()) {
        return std::nullopt;
    }
    return last_second.back().rate;
}

watch::Status status_of(const watch::Timeline& samples, std::uint64_t planned) {
    watch::Status status;
    const watch::Sample& last = samples.back();
    status.handed = last.handed;
    status.planned = planned;
    status.program_rate = last_second_rate(samples, watch::handed_bytes).value_or(0);
    if (last.drive) {
        status.drive_rate = last_second_rate(samples, watch::drive_bytes);
    }
    status.backlog = last.dirty + last.writeback;
    status.elapsed = last.seconds;
    if (last.handed > 0 && last.handed < planned) {
        status.left = last.seconds * static_cast<double>(planned - last.handed) / static_cast<double>(last.handed);
    }
    return status;
}

struct Run {
    watch::Timeline samples;
    int status = 0;         // the benchmark's, or 128 + the signal that ended it
    std::string output;     // what it wrote on standard output
    std::optional<int> output_error;  // where passing that on failed
};

// Passes on what the benchmark wrote to one of its streams; false once it has closed it.
bool pass_on_output(int from, int to, StatusLine& status_line, Run& run) {
    char buffer[4096];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    if (n == 0) {
        return false;
    }
    status_line.clear();
    if (to == STDOUT_FILENO) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    if (!write_all(to, buffer, static_cast<std::size_t>(n)) && to == STDOUT_FILENO && !run.output_error) {
        run.output_error = errno;
    }
    return true;
}

// The benchmark's output streams are passed through this program, so that the status line is
// cleared before any of its lines, and its figure is known for the picture; the bytes are the
// same. Everything else is its own: the directory, the environment, standard input.
Run watch_benchmark(const std::string& benchmark, const Options& options, std::uint64_t planned,
                    const std::optional<std::string>& drive_stat) {
    Run run;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        say(std::string("cannot run the benchmark: ") + std::strerror(errno));
        run.status = 1;
        return run;
    }
    const std::optional<std::uint64_t> first_drive_reading =
        drive_stat ? watch::read_drive_written(*drive_stat) : std::nullopt;
    const bool drive_seen = first_drive_reading.has_value();
    const std::uint64_t drive_start = first_drive_reading.value_or(0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // The signals this program handles or ignores are the benchmark's to meet as it would alone.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string name = benchmark;
    char* argv[] = {name.data(), nullptr};
    const double start = now();
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, benchmark.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawn_error != 0) {
        say("cannot run " + benchmark + ": " + std::strerror(spawn_error));
        run.status = spawn_error == ENOENT ? 127 : 126;
        return run;
    }
    benchmark_pid = pid;

    StatusLine status_line;
    bool out_open = true;
    bool err_open = true;
    bool exited = false;
    double next_sample = start;
    std::uint64_t last_handed = 0;
    while (!exited || out_open || err_open) {
        const double t = now();
        if (t >= next_sample || exited) {
            siginfo_t info{};
            exited = exited || (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                info.si_pid == pid);
            watch::Sample sample;
            sample.seconds = t - start;
            // A process that has ended keeps its counts until it is reaped.
            sample.handed = watch::read_handed(pid).value_or(last_handed);
            last_handed = sample.handed;
            if (drive_seen) {
                sample.drive = watch::read_drive_written(*drive_stat).value_or(drive_start) - drive_start;
            }
            if (const auto backlog = watch::read_backlog()) {
                sample.dirty = backlog->dirty;
                sample.writeback = backlog->writeback;
            }
            if (!exited || run.samples.empty() || run.samples.back().seconds < sample.seconds) {
                run.samples.push_back(sample);
            }
            status_line.draw(status_of(run.samples, planned), t);
            next_sample += options.interval * std::max(1.0, std::ceil((t - next_sample) / options.interval + 1e-9));
            if (exited && !out_open && !err_open) {
                break;
            }
        }
        pollfd streams[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        const int wait_ms = exited ? 100 : std::max(0, static_cast<int>((next_sample - now()) * 1000) + 1);
        if (poll(streams, 2, wait_ms) > 0) {
            if (out_open && streams[0].revents != 0) {
                out_open = pass_on_output(out_pipe[0], STDOUT_FILENO, status_line, run);
            }
            if (err_open && streams[1].revents != 0) {
                err_open = pass_on_output(err_pipe[0], STDERR_FILENO, status_line, run);
            }
        }
        if (exited && (out_open || err_open) && now() - start > run.samples.back().seconds + 5) {
            break;  // a grandchild holding the streams open is not the benchmark's
        }
    }
    status_line.clear();
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    benchmark_pid = 0;
    run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return run;
}

bool write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Where the picture could not be drawn, the line that says so.
std::optional<std::string> draw_picture(const watch::Timeline& samples, const watch::Figures& figures,
                                        const std::string& title, const std::string& timeline) {
    const std::string svg = watch::picture_path(timeline);
    const auto failure = watch::draw(watch::gnuplot_script(samples, figures, title, svg));
    if (!failure) {
        return std::nullopt;
    }
    if (failure->not_installed) {
        return "no picture: gnuplot is not installed; install gnuplot-nox, then draw it with: " +
               std::string(program_name) + " --from " + timeline;
    }
    return "cannot draw the picture \"" + svg + "\": " + failure->reason;
}

void print_summary(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? std::string(program_name) + ": " : std::string("  ")) + lines[i] + "\n";
    }
    write_all(STDERR_FILENO, text.data(), text.size());
}

// The drawing of a saved timeline: the writes ended where the count came within a line of its
// end, since the count goes on with the benchmark's result or error line.
int draw_saved(const std::string& path) {
    const auto text = watch::read_file(path);
    if (!text) {
        say("cannot read \"" + path + "\": " + std::strerror(errno));
        return 1;
    }
    const auto samples = watch::parse_timeline_csv(*text);
    if (!samples || samples->empty()) {
        say("\"" + path + "\" is not a timeline written by " + std::string(program_name));
        return 1;
    }
    const std::uint64_t last = samples->back().handed;
    const watch::Figures figures = watch::figures_of(*samples, last > 4096 ? last - 4096 : last);
    const std::string title = "the timeline " + path + ": " +
                              watch::decimal_bytes(static_cast<double>(last)) + " handed over";
    std::vector<std::string> lines = watch::summary(figures, samples->front().drive.has_value(), std::nullopt);
    const auto failure = draw_picture(*samples, figures, title, path);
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
    pass_signals_on();
    if (options->from) {
        return draw_saved(*options->from);
    }

    const std::string benchmark_name =
        options->timed_sync ? "simple_ssd_write_fp_timed_sync" : "simple_ssd_write_fp";
    const std::string benchmark = directory_of_this_program() + "/" + benchmark_name;
    if (access(benchmark.c_str(), F_OK) != 0) {
        say("cannot run " + benchmark + ": " + std::strerror(errno));
        return 127;
    }
    if (access(benchmark.c_str(), X_OK) != 0) {
        say("cannot run " + benchmark + ": " + std::strerror(errno));
        return 126;
    }
    const std::optional<std::uint64_t> planned = planned_total(benchmark);
    if (!planned) {
        say("cannot learn the run's size from " + benchmark + " --version");
        return 1;
    }
    const std::optional<std::string> drive = watch::drive_stat_path(".");

    Run run = watch_benchmark(benchmark, *options, *planned, drive);
    if (run.samples.empty()) {
        return run.status;
    }
    int status = run.status;
    if (run.output_error) {
        say(std::string("cannot write the result to standard output: ") + std::strerror(*run.output_error));
        status = status == 0 ? 1 : status;
    }

    const watch::Figures figures = watch::figures_of(run.samples, *planned);
    std::optional<std::string> figure;
    if (run.status == 0 && !run.output.empty() && run.output.back() == '\n') {
        figure = run.output.substr(0, run.output.size() - 1);
    }
    std::vector<std::string> lines = watch::summary(figures, drive.has_value(), figure);
    std::vector<std::string> failures;
    if (!write_text_file(options->timeline, watch::timeline_csv(run.samples))) {
        failures.push_back("cannot write the timeline \"" + options->timeline + "\": " + std::strerror(errno));
    } else {
        lines.push_back("the timeline: " + options->timeline);
        if (options->picture) {
            const std::string title = benchmark_name + ": " + (figure ? *figure + " Gbit/s, " : std::string()) +
                                      watch::decimal_bytes(static_cast<double>(*planned));
            if (auto failure = draw_picture(run.samples, figures, title, options->timeline)) {
                failures.push_back(*failure);
            } else {
                lines.push_back("the picture: " + watch::picture_path(options->timeline));
            }
        }
    }
    print_summary(lines);
    for (const std::string& failure : failures) {
        say(failure);
    }
    const bool gnuplot_missing = !failures.empty() && failures.back().rfind("no picture:", 0) == 0;
    if (!failures.empty() && !(gnuplot_missing && failures.size() == 1) && status == 0) {
        status = 1;
    }
    return status;
}
