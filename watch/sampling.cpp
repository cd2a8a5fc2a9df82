#include "sampling.hpp"

#include "files.hpp"
#include "status_line.hpp"
#include "text.hpp"
#include "timeline.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace watch {

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The drive's counts since the run's start. The millisecond fields wrap at 2^32, which a
// difference taken modulo 2^32 undoes (a run is far shorter than the 49 days they take to wrap);
// the others are the kernel's unsigned longs.
class DriveTally {
public:
    explicit DriveTally(const Drive& drive) : drive_(drive) {
        if (drive.stat_path) {
            start_ = read_drive_counts(*drive.stat_path);
            last_ = start_;
            inflight_ = Reread(inflight_path(*drive.stat_path));
        }
    }

    void count(Sample& sample) {
        if (!start_) {
            return;
        }
        if (const auto now = read_drive_counts(*drive_.stat_path)) {
            last_ = now;  // a failed read repeats the last counts
        }
        const auto since = [](std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; };
        const auto ticks_since = [](std::uint64_t now, std::uint64_t then) { return (now - then) & 0xffffffffU; };
        sample.drive = since(last_->written, start_->written);
        sample.requests = Requests{since(last_->writes, start_->writes), ticks_since(last_->write_ms, start_->write_ms),
                                   ticks_since(last_->busy_ms, start_->busy_ms), last_->in_flight};
        if (start_->flushes && last_->flushes && start_->flush_ms && last_->flush_ms) {
            sample.flushes = Flushes{since(*last_->flushes, *start_->flushes), ticks_since(*last_->flush_ms, *start_->flush_ms)};
        }
        OtherRequests& other = sample.other_requests.emplace();
        other.read_bytes = since(last_->read_bytes, start_->read_bytes);
        other.read_ms = ticks_since(last_->read_ms, start_->read_ms);
        if (start_->discarded && last_->discarded && start_->discard_ms && last_->discard_ms) {
            other.discard_bytes = since(*last_->discarded, *start_->discarded);
            other.discard_ms = ticks_since(*last_->discard_ms, *start_->discard_ms);
        }
        const auto text = inflight_.read();
        if (const auto in_flight = text ? parse_inflight(*text) : std::nullopt) {
            other.reads_in_flight = in_flight->reads;
            other.writes_in_flight = in_flight->writes;
        }
        if (drive_.bdi_stats) {
            if (const auto bdi = read_bdi_stats(*drive_.bdi_stats)) {
                sample.drive_backlog = DriveBacklog{bdi->dirty, bdi->writeback};
                if (bdi->written) {
                    bdi_written_at_start_ = bdi_written_at_start_.value_or(*bdi->written);
                    sample.bdi_written = *bdi->written - std::min(*bdi->written, *bdi_written_at_start_);
                }
            }
        }
    }

private:
    const Drive drive_;
    std::optional<DriveCounts> start_;
    std::optional<DriveCounts> last_;
    std::optional<std::uint64_t> bdi_written_at_start_;
    Reread inflight_;
};

// Where the benchmark's own time goes: its state sampled every state_interval, its counts of
// time on a CPU and waiting for one, and its cgroup's CPU-quota throttling, each since the run's
// start (the process's own counts begin with it).
class ProgramTally {
public:
    ProgramTally(pid_t pid, const std::optional<std::string>& quota_stat)
        : schedstat_(process_file(pid, "schedstat")), stat_(process_file(pid, "stat")), wchan_(process_file(pid, "wchan")) {
        time_.waits_known = wchan_.is_open();
        if (quota_stat) {
            quota_ = Reread(*quota_stat);
            const auto text = quota_.read();
            quota_at_start_ = text ? parse_throttled_ns(*text) : std::nullopt;
        }
    }

    // Where it is now: on a CPU or waiting for one (R), or blocked where its wchan says.
    void sample_state() {
        const auto text = stat_.read();
        const auto stat = text ? parse_process_stat(*text) : std::nullopt;
        if (!stat) {
            return;
        }
        read_counts(*stat);
        ++time_.samples;
        if (stat->state == 'R') {
            ++time_.running;
            return;
        }
        if (time_.waits_known) {
            const auto wchan = wchan_.read();
            const std::string_view place = wchan ? parse_wchan(*wchan) : std::string_view();
            count_wait(time_, place.empty() ? "?" : place);
        }
    }

    // Its counts for a timeline row, as of now; nothing where its stat was never read.
    std::optional<ProgramTime> at_row() {
        const auto text = stat_.read();
        if (const auto stat = text ? parse_process_stat(*text) : std::nullopt) {
            read_counts(*stat);
        }
        if (!seen_) {
            return std::nullopt;
        }
        if (quota_at_start_) {
            const auto quota = quota_.read();
            if (const auto ns = quota ? parse_throttled_ns(*quota) : std::nullopt) {
                time_.quota_ns = std::max(time_.quota_ns.value_or(0), *ns - std::min(*ns, *quota_at_start_));
            }
        }
        return time_;
    }

private:
    static Reread process_file(pid_t pid, const char* name) {
        return Reread("/proc/" + std::to_string(pid) + "/" + name);
    }

    // Cumulative counts never go back, whichever file a reading came from.
    void read_counts(const ProcessStat& stat) {
        seen_ = true;
        const auto text = schedstat_.read();
        if (const auto counts = text ? parse_schedstat(*text) : std::nullopt) {
            time_.on_cpu_ns = std::max(time_.on_cpu_ns, counts->on_cpu_ns);
            time_.waiting_ns = std::max(time_.waiting_ns.value_or(0), counts->waiting_ns);
        } else if (!time_.waiting_ns) {
            static const long ticks_per_second = sysconf(_SC_CLK_TCK);
            if (ticks_per_second > 0 && stat.cpu_ticks <= largest_count / 1'000'000'000) {
                time_.on_cpu_ns = std::max(time_.on_cpu_ns,
                                           stat.cpu_ticks * 1'000'000'000 / static_cast<std::uint64_t>(ticks_per_second));
            }
        }
    }

    Reread schedstat_;
    Reread stat_;
    Reread wchan_;
    Reread quota_;
    std::optional<std::uint64_t> quota_at_start_;
    ProgramTime time_;
    bool seen_ = false;
};

// What the system says at `t`, of the benchmark `pid` and the drive.
Sample sample_at(double t, pid_t pid, std::uint64_t& last_handed, DriveTally& drive) {
    Sample sample;
    sample.seconds = t;
    // A process that has ended keeps its counts until it is reaped.
    sample.handed = read_handed(pid).value_or(last_handed);
    last_handed = sample.handed;
    drive.count(sample);
    if (const auto backlog = read_backlog()) {
        sample.dirty = backlog->dirty;
        sample.writeback = backlog->writeback;
    }
    return sample;
}

// A drive under a stacked device: its own counts beside the stacked device's sample, and its
// temperature once a second.
class StackedTally {
public:
    explicit StackedTally(const StackedDrive& drive) : tally_(counted(drive)), thermometer_(drive.thermometer) {}

    Sample count(const Sample& stacked, const std::optional<Thermometer>& measured, std::size_t& impossible) {
        Sample sample;
        sample.seconds = stacked.seconds;
        sample.handed = stacked.handed;
        sample.stream = stacked.stream;
        sample.dirty = stacked.dirty;
        sample.writeback = stacked.writeback;
        sample.program = stacked.program;
        tally_.count(sample);
        if (thermometer_ && sample.seconds - temperature_read_at_ >= 1.0) {
            // The one drive's sensor is the stacked device's too: read once.
            const bool shared = measured && measured->sensors.front().input == thermometer_->sensors.front().input;
            sample.celsius = shared ? stacked.celsius : read_celsius(thermometer_->sensors.front().input);
            if (!shared && sample.celsius && !plausible_celsius(*sample.celsius)) {
                sample.celsius.reset();
                ++impossible;
            }
            temperature_read_at_ = sample.seconds;
        }
        return sample;
    }

private:
    static Drive counted(const StackedDrive& drive) {
        Drive counted;
        counted.stat_path = drive.stat_path;
        return counted;
    }
    DriveTally tally_;
    std::optional<Thermometer> thermometer_;
    double temperature_read_at_ = -1e300;
};

constexpr double fast_interval = 0.005;
constexpr double state_interval = 0.010;
constexpr int most_fast_samples = 400;  // 2 s of them: a program stalled short of its plan is not sampled on

// Whether the benchmark's writes are within two intervals of the plan, at its pace over the last
// two samples, and short of it.
bool near_the_end(const Timeline& samples, std::uint64_t planned, double interval) {
    if (samples.size() < 2) {
        return false;
    }
    const Sample& last = samples.back();
    const Sample& before = samples[samples.size() - 2];
    const std::uint64_t written = written_bytes(last);
    if (written >= planned || last.seconds <= before.seconds) {
        return false;
    }
    const double pace = static_cast<double>(written - std::min(written, written_bytes(before))) / (last.seconds - before.seconds);
    return static_cast<double>(planned - written) <= 2 * pace * interval;  // its pace varies: twice, to be sure
}

}  // namespace

// The benchmark's output streams are passed through this program, so that the status line is
// cleared before any of its lines, and its figure is known for the picture: standard output byte
// for byte, standard error a line at a time as a terminal is given outside text. Everything else
// is its own: the directory, the environment, standard input. The run's time is the benchmark's:
// the last sample is taken as it exits.
Run watch_benchmark(const std::string& benchmark, double interval, std::uint64_t planned, const Drive& drive,
                    const std::optional<Thermometer>& thermometer, const std::optional<Stack>& stack) {
    Run run;
    // Reading an NVMe sensor asks the drive for its log: once a second, after the counters.
    double temperature_read_at = -1e300;
    DriveTally drive_tally(drive);
    std::vector<StackedTally> stacked_tallies;
    if (stack) {
        for (const StackedDrive& stacked : stack->drives) {
            stacked_tallies.emplace_back(stacked);
        }
    }
    run.drives.resize(stacked_tallies.size());
    // The benchmark inherits this process's cgroup.
    const std::optional<std::string> quota_stat = cpu_quota_stat(getpid());
    Child child;
    const double start = now();
    if (auto failure = watch::start(benchmark, {}, child)) {
        run.start_failure = failure;
        return run;
    }
    ProgramTally program(child.pid, quota_stat);
    double next_state_sample = start + state_interval;

    StatusLine status_line;
    const auto clear_status_line = [&status_line] { status_line.clear(); };
    TerminalLines error_lines;
    const auto pass_on = [&](int from, int to) {
        const Relayed relayed = relay(from, to, clear_status_line, to == STDERR_FILENO ? &error_lines : nullptr);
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
    std::optional<std::uint64_t> drive_at_first_write;
    int fast_samples = 0;
    bool ending = false;  // once near the plan, until it is reached
    for (;;) {
        const double t = now();
        if (!exited_at && has_exited(child)) {
            exited_at = t;
        }
        // Its state on a schedule of its own, to its exit (the timed-sync build's sync is inside
        // it): a state sample missed is not made up.
        if (!exited_at && t >= next_state_sample) {
            program.sample_state();
            next_state_sample += state_interval;
            if (next_state_sample <= t) {
                next_state_sample = t + state_interval;
            }
        }
        if (t >= next_sample || (exited_at && !exit_sampled)) {
            Sample sample = sample_at(t - start, child.pid, last_handed, drive_tally);
            sample.program = program.at_row();
            sample.stream = run.stream_bytes;
            if (thermometer && sample.seconds - temperature_read_at >= 1.0) {
                sample.celsius = read_celsius(thermometer->sensors.front().input);
                if (sample.celsius && !plausible_celsius(*sample.celsius)) {
                    sample.celsius.reset();
                    ++run.impossible_readings;
                }
                temperature_read_at = sample.seconds;
            }
            if (run.samples.empty() || run.samples.back().seconds < sample.seconds) {
                run.samples.push_back(sample);
                for (std::size_t i = 0; i < stacked_tallies.size(); ++i) {
                    run.drives[i].push_back(stacked_tallies[i].count(sample, thermometer, run.impossible_readings));
                }
                if (thinned_to_fit(run.samples, largest_timeline_rows)) {
                    interval *= 2;
                    // The same samples go, so that the drives' stay beside the stacked device's.
                    for (Timeline& samples : run.drives) {
                        thinned_to_fit(samples, largest_timeline_rows);
                    }
                }
            }
            exit_sampled = exited_at.has_value();
            if (!drive_at_first_write && run.samples.size() > 1 && written_bytes(run.samples.back()) > 0) {
                drive_at_first_write = run.samples[run.samples.size() - 2].drive;
            }
            status_line.draw(status_of(run.samples, planned, drive_at_first_write), t);
            // Late (the watcher was stopped, or the machine busy): the samples missed are not
            // made up in a burst, and the next keeps at least half an interval's distance.
            next_sample += interval * std::max(1.0, std::ceil((t - next_sample) / interval + 1e-9));
            if (next_sample - t < interval / 2) {
                next_sample += interval;
            }
            // Near the plan at the program's pace, every 5 ms until it is reached:
            // the last write, and so the sync's start, known to that.
            ending = ending || near_the_end(run.samples, planned, interval);
            if (ending && written_bytes(run.samples.back()) < planned && fast_samples < most_fast_samples) {
                next_sample = std::min(next_sample, t + fast_interval);
                ++fast_samples;
            }
        }
        // A grandchild holding the streams open is not the benchmark's.
        if (exited_at && ((!out_open && !err_open) || t - *exited_at > 5)) {
            break;
        }
        pollfd watched[3] = {{out_open ? child.out : -1, POLLIN, 0},
                             {err_open ? child.err : -1, POLLIN, 0},
                             {exited_at ? -1 : child.exit_fd, POLLIN, 0}};
        const double deadline = std::min(next_sample, next_state_sample);
        const int wait_ms = exited_at ? 100 : std::max(0, static_cast<int>((deadline - now()) * 1000) + 1);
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
    // What a grandchild still holding standard error open left of a line is not lost.
    const std::string rest = error_lines.rest();
    write_all(STDERR_FILENO, rest.data(), rest.size());
    run.status = reap(child);
    return run;
}

void count_wait(ProgramTime& time, std::string_view place) {
    const auto at = [&time](std::string_view name) {
        return std::find_if(time.waits.begin(), time.waits.end(), [name](const auto& wait) { return wait.first == name; });
    };
    auto found = at(place);
    // Room is kept for "?" among the places.
    const bool unknown_listed = at("?") != time.waits.end();
    if (found == time.waits.end() && place != "?" && time.waits.size() + (unknown_listed ? 0 : 1) >= most_wait_places) {
        place = "?";
        found = at(place);
    }
    if (found == time.waits.end()) {
        time.waits.emplace_back(std::string(place), 0);
        found = std::prev(time.waits.end());
    }
    ++found->second;
}

bool refused(const Run& run) {
    return run.status == 1 && !run.samples.empty() && written_bytes(run.samples.back()) == 0;
}

}  // namespace watch
