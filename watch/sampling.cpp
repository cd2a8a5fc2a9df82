#include "sampling.hpp"

#include "output.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace watch {

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The status line, where standard error is a terminal; cleared before anything else appears.
class StatusLine {
public:
    StatusLine() : shown_on_terminal_(isatty(STDERR_FILENO) == 1) {}

    void draw(const Status& status, double at) {
        if (!shown_on_terminal_ || at - drawn_at_ < 0.1) {
            return;
        }
        winsize size{};
        const std::size_t width =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // After the terminal narrows (SIGWINCH), the old line may have wrapped onto more rows:
        // those are cleared before the new line is drawn, so that no stale piece stays.
        std::string line = "\r";
        const std::size_t rows = visible_ ? (drawn_width_ + width - 1) / width : 1;
        if (rows > 1) {
            line += "\x1b[" + std::to_string(rows - 1) + "A\x1b[J";
        }
        const std::string text = status_line(status, width);
        line += text + "\x1b[K";
        write_all(STDERR_FILENO, line.data(), line.size());
        drawn_at_ = at;
        drawn_width_ = text.size();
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
    std::size_t drawn_width_ = 0;
};

// The second before the last sample, as the summary and the picture take their seconds.
Status status_of(const Timeline& samples, std::uint64_t planned) {
    Status status;
    const Sample& last = samples.back();
    const std::size_t at = samples.size() - 1;
    const std::uint64_t written = written_bytes(last);
    status.handed = written;
    status.planned = planned;
    status.program_rate = second_before(samples, written_bytes, at).rate;
    if (last.drive) {
        status.drive_rate = second_before(samples, drive_bytes, at).rate;
        // Until the page cache has filled to the kernel's threshold the drive has nothing to do.
        status.drive_waiting = written > 0 && static_cast<double>(*last.drive) < 0.005 * static_cast<double>(planned);
    }
    status.backlog = last.dirty + last.writeback;
    status.elapsed = last.seconds;
    if (written > 0 && written < planned) {
        status.left = last.seconds * static_cast<double>(planned - written) / static_cast<double>(written);
    }
    return status;
}


// What the system says at `t`, of the benchmark `pid` and the drive.
Sample sample_at(double t, pid_t pid, std::uint64_t& last_handed, const Drive& drive,
                        std::optional<std::uint64_t> drive_start) {
    Sample sample;
    sample.seconds = t;
    // A process that has ended keeps its counts until it is reaped.
    sample.handed = read_handed(pid).value_or(last_handed);
    last_handed = sample.handed;
    if (drive_start) {
        sample.drive = read_drive_written(*drive.stat_path).value_or(*drive_start) - *drive_start;
    }
    if (const auto backlog = read_backlog()) {
        sample.dirty = backlog->dirty;
        sample.writeback = backlog->writeback;
    }
    return sample;
}

}  // namespace

// The benchmark's output streams are passed through this program, so that the status line is
// cleared before any of its lines, and its figure is known for the picture; the bytes are the
// same. Everything else is its own: the directory, the environment, standard input. The run's
// time is the benchmark's: the last sample is taken as it exits.
Run watch_benchmark(const std::string& benchmark, double interval, std::uint64_t planned, const Drive& drive,
                    const std::optional<Thermometer>& thermometer) {
    Run run;
    // Reading an NVMe sensor asks the drive for its log: once a second, after the counters.
    double temperature_read_at = -1e300;
    const std::optional<std::uint64_t> drive_start =
        drive.stat_path ? read_drive_written(*drive.stat_path) : std::nullopt;
    Child child;
    const double start = now();
    if (auto failure = watch::start(benchmark, {}, child)) {
        run.start_failure = failure;
        return run;
    }

    StatusLine status_line;
    const auto clear_status_line = [&status_line] { status_line.clear(); };
    const auto pass_on = [&](int from, int to) {
        const Relayed relayed = relay(from, to, clear_status_line);
        run.stream_bytes += relayed.text.size();
        if (to == STDOUT_FILENO) {
            run.output += relayed.text;
            if (relayed.write_error && !run.output_error) {
                run.output_error = relayed.write_error;
            }
        }
        return !relayed.closed;
    };
    bool out_open = true;
    bool err_open = true;
    std::optional<double> exited_at;
    bool exit_sampled = false;
    double next_sample = start;
    std::uint64_t last_handed = 0;
    for (;;) {
        const double t = now();
        if (!exited_at && has_exited(child)) {
            exited_at = t;
        }
        if (t >= next_sample || (exited_at && !exit_sampled)) {
            Sample sample = sample_at(t - start, child.pid, last_handed, drive, drive_start);
            sample.stream = run.stream_bytes;
            if (thermometer && sample.seconds - temperature_read_at >= 1.0) {
                sample.celsius = read_celsius(thermometer->sensors.front().input);
                temperature_read_at = sample.seconds;
            }
            if (run.samples.empty() || run.samples.back().seconds < sample.seconds) {
                run.samples.push_back(sample);
            }
            exit_sampled = exited_at.has_value();
            status_line.draw(status_of(run.samples, planned), t);
            next_sample += interval * std::max(1.0, std::ceil((t - next_sample) / interval + 1e-9));
        }
        // A grandchild holding the streams open is not the benchmark's.
        if (exited_at && ((!out_open && !err_open) || t - *exited_at > 5)) {
            break;
        }
        pollfd watched[3] = {{out_open ? child.out : -1, POLLIN, 0},
                             {err_open ? child.err : -1, POLLIN, 0},
                             {exited_at ? -1 : child.exit_fd, POLLIN, 0}};
        const int wait_ms = exited_at ? 100 : std::max(0, static_cast<int>((next_sample - now()) * 1000) + 1);
        if (poll(watched, 3, wait_ms) > 0) {
            if (out_open && watched[0].revents != 0) {
                out_open = pass_on(child.out, STDOUT_FILENO);
            }
            if (err_open && watched[1].revents != 0) {
                err_open = pass_on(child.err, STDERR_FILENO);
            }
        }
    }
    status_line.clear();
    run.status = reap(child);
    return run;
}

bool refused(const Run& run) {
    return run.status == 1 && !run.samples.empty() && written_bytes(run.samples.back()) == 0;
}

}  // namespace watch
