#include "analysis.hpp"

#include "program_time.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace watch {

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool thinned_to_fit(Timeline& samples, std::size_t most) {
    if (samples.size() < most || samples.size() < 3) {
        return false;
    }
    const Sample newest = samples.back();
    std::size_t kept = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        samples[kept++] = samples[i];
    }
    samples.resize(kept);
    samples.push_back(newest);
    return true;
}

std::uint64_t backlog_of(const Sample& sample) {
    if (sample.drive_backlog) {
        return saturating_sum(sample.drive_backlog->dirty, sample.drive_backlog->writeback);
    }
    return saturating_sum(sample.dirty, sample.writeback);
}

std::uint64_t drive_bytes(const Sample& sample) {
    return sample.drive.value_or(0);
}

std::uint64_t written_bytes(const Sample& sample) {
    return sample.handed - std::min(sample.stream, sample.handed);
}

double count_at(const Timeline& samples, Count count, double t) {
    if (t <= samples.front().seconds) {
        return static_cast<double>(count(samples.front()));
    }
    const auto after = std::lower_bound(samples.begin(), samples.end(), t,
                                        [](const Sample& s, double time) { return s.seconds < time; });
    if (after == samples.end()) {
        return static_cast<double>(count(samples.back()));
    }
    const Sample& before = *(after - 1);
    const double share = (t - before.seconds) / (after->seconds - before.seconds);
    return static_cast<double>(count(before)) +
           share * (static_cast<double>(count(*after)) - static_cast<double>(count(before)));
}

std::vector<Window> windows(const Timeline& samples, Count count, double from, double to,
                            double width) {
    std::vector<Window> result;
    if (samples.empty() || !(to > from) || !(width > 0)) {
        return result;
    }
    double start = from;
    double start_bytes = count_at(samples, count, start);
    while (to - start > width * 1e-6) {
        const double end = std::min(start + width, to);
        const double end_bytes = count_at(samples, count, end);
        result.push_back({start, end, end_bytes, (end_bytes - start_bytes) / (end - start)});
        start = end;
        start_bytes = end_bytes;
    }
    return result;
}

Point second_before(const Timeline& samples, Count count, std::size_t index, double since) {
    const double to = samples[index].seconds;
    const double from = std::max({samples.front().seconds, since, to - 1.0});
    Point point;
    point.seconds = to;
    point.bytes = static_cast<double>(count(samples[index]));
    point.full = to - 1.0 >= samples.front().seconds - 1e-9;
    if (to > from) {
        point.rate = (point.bytes - count_at(samples, count, from)) / (to - from);
    }
    return point;
}

std::vector<Point> sliding_seconds(const Timeline& samples, Count count, double since) {
    std::vector<Point> result;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        result.push_back(second_before(samples, count, i, since));
    }
    return result;
}

namespace {

// When the count first reached `bytes`, interpolated between the samples around it.
double time_at(const Timeline& samples, Count count, double bytes) {
    const auto after = std::find_if(samples.begin(), samples.end(),
                                    [&](const Sample& s) { return static_cast<double>(count(s)) >= bytes; });
    if (after == samples.begin()) {
        return after->seconds;
    }
    if (after == samples.end()) {
        return samples.back().seconds;
    }
    const Sample& before = *(after - 1);
    const double from = static_cast<double>(count(before));
    const double to = static_cast<double>(count(*after));
    return before.seconds + (after->seconds - before.seconds) * (bytes - from) / (to - from);
}

}  // namespace

std::vector<Slice> slices(const Timeline& samples, Count count, double slice_bytes) {
    std::vector<Slice> result;
    if (samples.size() < 2 || !(slice_bytes > 0)) {
        return result;
    }
    const double first = static_cast<double>(count(samples.front()));
    const double last = static_cast<double>(count(samples.back()));
    // However small the slice asked for, no more slices than there are samples, and no more than
    // some thousands: the grid is sized from the samples, not from what a file claims.
    const double least = (last - first) / static_cast<double>(std::min<std::size_t>(samples.size(), 10000));
    const double width = std::max(slice_bytes, least);
    // The first slice's clock starts when the count began to grow, not while it waited.
    double from_time = samples.front().seconds;
    for (const Sample& sample : samples) {
        if (static_cast<double>(count(sample)) > first) {
            break;
        }
        from_time = sample.seconds;
    }
    for (double from = first; last - from > width * 1e-6; from += width) {
        const double to = std::min(from + width, last);
        const double to_time = time_at(samples, count, to);
        if (to_time > from_time) {
            result.push_back({from - first, to - first, (to - from) / (to_time - from_time), from_time, to_time});
        }
        from_time = to_time;
    }
    return result;
}

std::optional<Span> growth(const Timeline& samples, Count count, std::size_t from) {
    if (from >= samples.size() || count(samples.back()) <= count(samples[from])) {
        return std::nullopt;
    }
    const std::uint64_t first = count(samples[from]);
    const double total = static_cast<double>(count(samples.back()) - first);
    const double edge = total * 0.005;
    const auto grown = [&](const Sample& s) { return static_cast<double>(count(s)) - static_cast<double>(first); };
    auto start = samples.begin() + static_cast<std::ptrdiff_t>(from);
    while (start + 1 != samples.end() && grown(*(start + 1)) <= edge) {
        ++start;
    }
    const auto end = std::find_if(start, samples.end(), [&](const Sample& s) { return grown(s) >= total - edge; });
    return Span{start->seconds, end->seconds, grown(*end) - grown(*start)};
}

std::optional<Slowdown> find_slowdown(const std::vector<Window>& rates, const std::function<bool(double, double)>& drives_own) {
    if (rates.size() < 2) {
        return std::nullopt;
    }
    // Times are the windows' own, summed: idle windows left out leave no time behind.
    const auto width = [](const Window& w) { return w.end - w.start; };
    double span = 0;
    for (const Window& w : rates) {
        span += width(w);
    }
    const double must_last = std::max(5.0, span / 10);
    double sum_before = 0;
    double time_before = 0;
    for (std::size_t at = 1; at < rates.size(); ++at) {
        sum_before += rates[at - 1].rate * width(rates[at - 1]);
        time_before += width(rates[at - 1]);
        const double before = sum_before / time_before;
        const double bound = before * 2 / 3;
        std::size_t stays = at;
        double lasted = 0;
        double bytes = 0;
        while (stays < rates.size() && rates[stays].rate < bound) {
            lasted += width(rates[stays]);
            bytes += rates[stays].rate * width(rates[stays]);
            ++stays;
        }
        if (lasted >= must_last - 1e-9 && (!drives_own || drives_own(rates[at].start, rates[stays - 1].end))) {
            return Slowdown{rates[at - 1].bytes, rates[stays - 1].bytes, rates[at].start, before, bytes / lasted};
        }
    }
    return std::nullopt;
}

DriveState drive_state(const Sample& before, const Sample& after, double median_rate, const KernelPoints& kernel,
                       bool syncing) {
    const double interval = after.seconds - before.seconds;
    if (before.requests && after.requests) {
        const auto busy_ms = static_cast<double>(after.requests->busy_ms - std::min(before.requests->busy_ms, after.requests->busy_ms));
        if (busy_ms >= 500 * interval || (before.requests->in_flight > 0 && after.requests->in_flight > 0)) {
            return DriveState::working;
        }
        const double held = std::max(1e6, interval * median_rate);
        const auto held_through = [&](std::uint64_t first, std::uint64_t last) {
            return last >= first && static_cast<double>(first) >= held;
        };
        if (before.drive_backlog && after.drive_backlog) {
            if (held_through(before.drive_backlog->writeback, after.drive_backlog->writeback)) {
                return DriveState::working;
            }
        } else if (static_cast<double>(std::min(before.writeback, after.writeback)) >= held) {
            // Another device's pages come and go among the machine's: shrinking tells nothing.
            return DriveState::unseen;
        }
    } else {
        const auto writeback = [](const Sample& s) { return s.drive_backlog ? s.drive_backlog->writeback : s.writeback; };
        if (writeback(before) > 0 && writeback(after) > 0) {
            return DriveState::working;
        }
    }
    // What the drive had before it: its own where the bdi shows it, else the machine's.
    const auto dirty = [](const Sample& s) { return s.drive_backlog ? s.drive_backlog->dirty : s.dirty; };
    const auto writeback = [](const Sample& s) { return s.drive_backlog ? s.drive_backlog->writeback : s.writeback; };
    constexpr std::uint64_t little = 1'000'000;
    if (std::max(saturating_sum(dirty(before), writeback(before)), saturating_sum(dirty(after), writeback(after))) < little) {
        return DriveState::nothing_to_do;
    }
    // Only dirty data below the threshold is held back by the kernel; under write-back or in the
    // sync it is on its way.
    const double machine_dirty = (static_cast<double>(before.dirty) + static_cast<double>(after.dirty)) / 2;
    if (kernel.background && !syncing && std::max(writeback(before), writeback(after)) < little &&
        machine_dirty < *kernel.background) {
        return DriveState::waiting_for_kernel;
    }
    return kernel.background || syncing ? DriveState::writeback_short : DriveState::nothing_to_do;
}

Stalls find_stalls(const Timeline& samples, const Span& span, double median_rate, const KernelPoints& kernel,
                   double sync_from) {
    Stalls stalls;
    const double threshold = median_rate / 100;
    // The intervals of one gap, from sample `first` to sample `last`.
    // Idle time is found at the sampling interval, whatever the gap's length (write-back comes in
    // bursts of 100 ms); a stall only in a gap of half a second.
    const auto judge_gap = [&](std::size_t first, std::size_t last) {
        const bool long_gap = samples[last].seconds - samples[first].seconds >= 0.5 - 1e-9;
        double working = 0;
        std::optional<std::size_t> began;
        for (std::size_t i = first + 1; i <= last; ++i) {
            const double interval = samples[i].seconds - samples[i - 1].seconds;
            const DriveState state =
                drive_state(samples[i - 1], samples[i], median_rate, kernel, samples[i - 1].seconds >= sync_from - 1e-9);
            switch (state) {
            case DriveState::working:
                working += interval;
                began = began.value_or(i - 1);
                continue;
            case DriveState::waiting_for_kernel:
                stalls.waiting_seconds += interval;
                break;
            case DriveState::writeback_short:
                stalls.short_seconds += interval;
                break;
            case DriveState::nothing_to_do:
                break;
            case DriveState::unseen:
                stalls.unseen_seconds += interval;
                continue;
            }
            stalls.idle_seconds += interval;
            const bool data_waiting = state == DriveState::waiting_for_kernel || state == DriveState::writeback_short;
            if (!stalls.idle.empty() && stalls.idle.back().to >= samples[i - 1].seconds - 1e-9 &&
                stalls.idle.back().data_waiting == data_waiting) {
                stalls.idle.back().to = samples[i].seconds;
            } else {
                stalls.idle.push_back({samples[i - 1].seconds, samples[i].seconds, data_waiting});
            }
        }
        if (long_gap && working >= 0.5 - 1e-9) {
            const double at_bytes = static_cast<double>(drive_bytes(samples[*began]));
            ++stalls.count;
            stalls.each.push_back({samples[*began].seconds, working, at_bytes});
            if (working > stalls.longest) {
                stalls.longest = working;
                stalls.longest_at_bytes = at_bytes;
            }
        }
    };
    std::optional<std::size_t> gap_from;
    std::size_t gap_to = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& before = samples[i - 1];
        const Sample& after = samples[i];
        if (before.seconds < span.start - 1e-9 || after.seconds > span.end + 1e-9) {
            continue;
        }
        const double grown = static_cast<double>(drive_bytes(after)) - static_cast<double>(drive_bytes(before));
        if (grown < threshold * (after.seconds - before.seconds)) {
            if (!gap_from || gap_to != i - 1) {
                if (gap_from) {
                    judge_gap(*gap_from, gap_to);
                }
                gap_from = i - 1;
            }
            gap_to = i;
        }
    }
    if (gap_from) {
        judge_gap(*gap_from, gap_to);
    }
    return stalls;
}

std::vector<Point> seconds_within(const Timeline& samples, Count count, const Span& span) {
    std::vector<Point> seconds;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].seconds - 1.0 >= span.start - 1e-9 && samples[i].seconds <= span.end + 1e-9) {
            seconds.push_back(second_before(samples, count, i));
        }
    }
    return seconds;
}

double average_rate(const Span& span) {
    return span.bytes / std::max(span.end - span.start - span.idle_seconds, 1e-9);
}

std::size_t first_write_index(const Timeline& samples) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (written_bytes(samples[i]) > written_bytes(samples.front())) {
            return i - 1;
        }
    }
    return 0;
}

std::optional<RequestFigures> requests_between(const Timeline& samples, double from_seconds, double to_seconds) {
    const auto at = [&](double seconds) {
        return std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.seconds >= seconds - 1e-9; });
    };
    const auto from = at(from_seconds);
    const auto to = at(to_seconds);
    if (from == samples.end() || to == samples.end() || !from->requests || !to->requests || !from->drive ||
        !to->drive || to->seconds <= from->seconds || to->requests->writes <= from->requests->writes) {
        return std::nullopt;
    }
    const double seconds = to->seconds - from->seconds;
    const auto writes = static_cast<double>(to->requests->writes - from->requests->writes);
    const auto write_ms = static_cast<double>(to->requests->write_ms - from->requests->write_ms);
    const auto busy_ms = static_cast<double>(to->requests->busy_ms - from->requests->busy_ms);
    RequestFigures figures;
    figures.per_second = writes / seconds;
    figures.average_bytes = static_cast<double>(*to->drive - *from->drive) / writes;
    figures.average_ms = write_ms / writes;
    figures.in_flight = write_ms / 1000 / seconds;
    figures.busy = std::min(1.0, busy_ms / 1000 / seconds);
    return figures;
}

std::optional<double> judged_average(const Figures& figures) {
    if (!figures.averaged || !figures.drive_span) {
        return std::nullopt;
    }
    return average_rate(*figures.drive_span);
}

namespace {

// Whether `bytes` are more than the file by more than the larger of 1% and 64 MB.
bool more_than_the_file(double bytes, std::uint64_t file) {
    const double written = static_cast<double>(file);
    return bytes > written + std::max(0.01 * written, 64e6);
}

}  // namespace

bool drive_wrote_more(const Figures& figures) {
    return more_than_the_file(static_cast<double>(figures.drive_total), figures.written);
}

namespace {

// The value below which a share of the sorted values lies, by the nearest rank.
double share_point(const std::vector<double>& sorted, double share) {
    const auto at = static_cast<std::size_t>(std::lround(share * static_cast<double>(sorted.size() - 1)));
    return sorted[at];
}

double median_of(const std::vector<double>& sorted) {
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace

HeatVerdict heat_verdict(const Heat& heat, bool fell, std::optional<double> warning) {
    if (!fell) {
        return warning && heat.highest >= *warning ? HeatVerdict::warning_without_fall : HeatVerdict::none;
    }
    if (warning && heat.at_fall && *heat.at_fall >= *warning) {
        return HeatVerdict::throttling;
    }
    if ((!warning || heat.highest < *warning) && heat.at_fall && *heat.at_fall - heat.first >= 20) {
        return HeatVerdict::warmed;
    }
    if (heat.highest - heat.lowest <= 5) {
        return HeatVerdict::held;
    }
    return HeatVerdict::none;
}

namespace {

std::optional<Heat> heat_of(const Timeline& samples, const std::optional<Slowdown>& slowdown,
                            std::optional<double> warning) {
    std::optional<Heat> heat;
    for (const Sample& sample : samples) {
        if (!sample.celsius) {
            continue;
        }
        const double celsius = *sample.celsius;
        if (!heat) {
            heat = Heat{celsius, celsius, celsius, std::nullopt, std::nullopt, std::nullopt};
        }
        heat->lowest = std::min(heat->lowest, celsius);
        heat->highest = std::max(heat->highest, celsius);
        if (slowdown && std::abs(sample.seconds - slowdown->at_seconds) <= 5) {
            heat->at_fall = std::max(heat->at_fall.value_or(celsius), celsius);
        }
        if (warning && celsius >= *warning && !heat->warning_at_seconds) {
            heat->warning_at_seconds = sample.seconds;
            heat->warning_at_bytes = static_cast<double>(drive_bytes(sample));
        }
    }
    return heat;
}

}  // namespace

namespace {

// How much of the time from `from` to `to` the drive was idle (with data waiting, where asked).
double idle_within(const Stalls& stalls, double from, double to, bool only_data_waiting = false) {
    double idle = 0;
    for (const Stalls::Stretch& stretch : stalls.idle) {
        if (stretch.data_waiting || !only_data_waiting) {
            idle += std::max(0.0, std::min(to, stretch.to) - std::max(from, stretch.from));
        }
    }
    return idle;
}

// A place of the drive's, given by its count, counted like its tally from the benchmark's first
// write, where the count stood at `base`.
void from_first_write(double base, double& at_bytes) {
    at_bytes = std::max(0.0, at_bytes - base);
}

// The drive's figures of `figures`, where the drive can be seen and wrote long enough for each.
void add_drive_figures(const Timeline& samples, std::uint64_t planned, const KernelPoints& kernel, Figures& figures) {
    if (!samples.front().drive) {
        return;
    }
    // The drive's tally starts at the benchmark's first write: what it wrote before was another's.
    const std::size_t from = first_write_index(samples);
    figures.drive_before = drive_bytes(samples[from]) - drive_bytes(samples.front());
    figures.drive_total = drive_bytes(samples.back()) - drive_bytes(samples[from]);
    figures.drive_span = growth(samples, drive_bytes, from);
    if (!figures.drive_span) {
        return;
    }
    figures.requests = requests_between(samples, figures.drive_span->start, figures.drive_span->end);
    const Span& span = *figures.drive_span;
    // The journal's commit during the sync grows the count too: the data was there once it first
    // covered what the benchmark wrote. Where others wrote beside it, their bytes would cover it
    // early: then only the sync's end tells.
    const std::uint64_t at_first_write = drive_bytes(samples[from]);
    const auto covered = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                                      [&](const Sample& s) { return drive_bytes(s) - at_first_write >= std::min(figures.written, planned); });
    if (figures.last_write && covered != samples.end() && !drive_wrote_more(figures)) {
        figures.data_on_drive = covered->seconds;
    }
    if (figures.last_write) {
        auto last = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.seconds >= *figures.last_write; });
        // A sync inside one interval began somewhere in it: its flushes are that interval's.
        if (figures.sync_within && last != samples.begin()) {
            --last;
        }
        if (last != samples.end() && last->flushes && samples.back().flushes) {
            // Their milliseconds add up requests that overlap: never more than the sync took.
            const double sync_seconds = figures.sync_within.value_or(figures.wall_seconds - *figures.last_write);
            const auto sync_ms = static_cast<std::uint64_t>(std::llround(std::max(0.0, sync_seconds * 1000)));
            figures.sync_flushes = Flushes{samples.back().flushes->count - last->flushes->count,
                                           std::min(samples.back().flushes->ms - last->flushes->ms, sync_ms)};
        }
    }
    // The drive begins only once the page cache has filled to the kernel's threshold.
    if (span.start >= 0.5) {
        figures.drive_began = span.start;
        const auto began = std::find_if(samples.begin(), samples.end(),
                                        [&](const Sample& s) { return s.seconds >= span.start; });
        figures.backlog_when_began = backlog_of(*began);
    }
    figures.judged = span.end - span.start >= shortest_judged_seconds;
    const auto in_span = std::count_if(samples.begin(), samples.end(), [&](const Sample& s) {
        return s.seconds >= span.start - 1e-9 && s.seconds <= span.end + 1e-9;
    });
    figures.averaged = span.end - span.start >= 1 - 1e-9 && in_span >= 10;
    if (!figures.judged) {
        return;
    }
    const double sync_from = figures.last_write.value_or(1e300);
    const std::vector<Point> seconds = seconds_within(samples, drive_bytes, span);
    if (!seconds.empty()) {
        // The stall threshold and the seconds' figures come from the working seconds: first a
        // threshold from the seconds that wrote a hundredth of the fast ones, to find the idle
        // time; then the seconds less than half idle.
        std::vector<double> rates;
        for (const Point& second : seconds) {
            rates.push_back(second.rate);
        }
        std::sort(rates.begin(), rates.end());
        const double floor = share_point(rates, 0.95) / 100;
        std::vector<double> written;
        std::copy_if(rates.begin(), rates.end(), std::back_inserter(written), [&](double rate) { return rate >= floor; });
        const Stalls first = find_stalls(samples, span, median_of(written), kernel, sync_from);
        rates.clear();
        for (const Point& second : seconds) {
            if (idle_within(first, second.seconds - 1, second.seconds) < 0.5) {
                rates.push_back(second.rate);
            }
        }
        if (rates.empty()) {
            rates = written;
        }
        std::sort(rates.begin(), rates.end());
        figures.slowest_second = rates.front();
        figures.fastest_second = rates.back();
        figures.median_second = median_of(rates);
        figures.fifth_percentile = share_point(rates, 0.05);
        figures.ninety_fifth_percentile = share_point(rates, 0.95);
        figures.stalls = find_stalls(samples, span, *figures.median_second, kernel, sync_from);
        figures.drive_span->idle_seconds = figures.stalls.idle_seconds;
    }
    // A fall is the drive's while it works: its idle time is no fall.
    std::vector<Window> working_windows = windows(samples, drive_bytes, span.start, span.end, 1.0);
    working_windows.erase(std::remove_if(working_windows.begin(), working_windows.end(),
                                         [&](const Window& w) { return idle_within(figures.stalls, w.start, w.end) >= (w.end - w.start) / 2; }),
                          working_windows.end());
    // Nor is a fall to a pace the program or the kernel set, with the drive's time to spare.
    figures.slowdown = find_slowdown(working_windows, [&](double fell, double ended) {
        const auto by = rate_set_by(samples, figures.stalls, kernel, figures.last_write.value_or(1e300), fell, ended);
        return by != Limit::program && by != Limit::kernel;
    });
    if (figures.slowdown) {
        figures.requests_after_fall = requests_between(samples, figures.slowdown->at_seconds, span.end);
    }
    // What the page cache's write-back wrote, from the bdi: others' direct writes left out.
    const auto at_span = [&](double seconds) {
        return std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.seconds >= seconds - 1e-9; });
    };
    const auto span_from = at_span(span.start);
    const auto span_to = at_span(span.end);
    if (span_from != samples.end() && span_to != samples.end() && span_from->bdi_written && span_to->bdi_written &&
        span.bytes > 0) {
        const auto bytes = static_cast<double>(*span_to->bdi_written - std::min(*span_to->bdi_written, *span_from->bdi_written));
        figures.page_cache_share = bytes / span.bytes;
        figures.page_cache_rate = bytes * average_rate(span) / span.bytes;
    }
    const auto base = static_cast<double>(at_first_write);
    for (Stall& stall : figures.stalls.each) {
        from_first_write(base, stall.at_bytes);
    }
    from_first_write(base, figures.stalls.longest_at_bytes);
    if (figures.slowdown) {
        from_first_write(base, figures.slowdown->at_bytes);
        from_first_write(base, figures.slowdown->until_bytes);
    }
}

}  // namespace

const char* limit_name(Limit limit) {
    switch (limit) {
    case Limit::drive:
        return "drive";
    case Limit::program:
        return "program";
    case Limit::kernel:
        return "kernel";
    case Limit::others:
        return "others";
    case Limit::throttle:
        return "throttle";
    case Limit::processors:
        return "processors";
    }
    return "";
}

namespace {

// The verdict's figures from the drive's counters, and its rules of them where the program's
// waits were not sampled.
Verdict drive_verdict(const Timeline& samples, const KernelPoints& kernel, const Figures& figures,
                      const std::vector<Figures>& drives) {
    const Span& span = *figures.drive_span;
    const double span_seconds = span.end - span.start;
    const double working_seconds = std::max(span_seconds - span.idle_seconds, 1e-9);
    const std::size_t first = first_write_index(samples);
    const double writes_end = figures.last_write.value_or(samples.back().seconds);
    Verdict verdict;
    verdict.writes_seconds = writes_end - samples[first].seconds;
    if (figures.last_write) {
        // Inside one interval between samples, its length: a bound, never 0.
        verdict.sync_seconds = figures.sync_within.value_or(figures.wall_seconds - *figures.last_write);
    }
    if (figures.requests) {
        verdict.busy = std::min(1.0, figures.requests->busy * span_seconds / working_seconds);
    }
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const auto& drive = drives[i].verdict;
        if (drive && drive->busy && (!verdict.busiest_drive || *drive->busy > *verdict.busy)) {
            verdict.busy = drive->busy;
            verdict.busiest_drive = i;
        }
    }
    if (kernel.freerun && verdict.writes_seconds > 0) {
        double held = 0;
        for (std::size_t i = first + 1; i < samples.size() && samples[i - 1].seconds < writes_end; ++i) {
            // As the kernel reckons it to hold writers back: dirty and under write-back.
            if (static_cast<double>(saturating_sum(samples[i].dirty, samples[i].writeback)) >= *kernel.freerun) {
                held += std::min(samples[i].seconds, writes_end) - samples[i - 1].seconds;
            }
        }
        verdict.at_freerun = held / verdict.writes_seconds;
    }
    verdict.program_rate = static_cast<double>(figures.written) / std::max(verdict.writes_seconds, 1e-9);
    verdict.drive_rate = average_rate(span);
    verdict.waited = figures.largest_backlog;
    verdict.drive_times_file = static_cast<double>(figures.drive_total) / static_cast<double>(std::max<std::uint64_t>(figures.written, 1));
    // Each limit that applies, with how far past its bound it is. Idle time with data waiting costs
    // the run time only where the program was held back or the sync was long: then it is the
    // kernel's, and that evidence no longer speaks for the drive.
    const double writes = std::max(verdict.writes_seconds, 1e-9);
    const double held = verdict.at_freerun.value_or(0) / 0.25;
    const double sync = verdict.sync_seconds.value_or(0) / writes;
    const double busy = verdict.busy.value_or(0) / 0.8;
    verdict.waiting = (figures.stalls.waiting_seconds + figures.stalls.short_seconds) / std::max(span_seconds, 1e-9);
    const bool kernel_held = verdict.waiting >= 0.25 && std::max(held, sync) >= 1;
    std::vector<std::pair<double, Limit>> weighed;
    if (kernel_held) {
        weighed.emplace_back(std::max(held, sync) * verdict.waiting / 0.25, Limit::kernel);
    }
    const double drive = kernel_held ? busy : std::max({busy, held, sync});
    if (drive >= 1) {
        weighed.emplace_back(drive, Limit::drive);
    } else if (verdict.busy && !kernel_held) {
        // Busy between half and 80% of the time, neither is clearly the limit: both are said.
        weighed.emplace_back(0.5 / std::max(*verdict.busy, 1e-3), Limit::program);
        if (*verdict.busy >= 0.5) {
            weighed.emplace_back(busy, Limit::drive);
        }
    }
    std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [weight, limit] : weighed) {
        verdict.by.push_back(limit);
    }
    if (!verdict.by.empty() && drive_wrote_more(figures)) {
        verdict.by.push_back(Limit::others);
    }
    return verdict;
}

std::uint64_t grown_by(std::uint64_t before, std::uint64_t after) {
    return after - std::min(before, after);
}

// Of one interval, the share of the program's sampled states it spent in waits of the kind asked
// (write-back's, or any), from the tallies at its two ends.
double waited_share(const ProgramTime& before, const ProgramTime& after, bool any_wait) {
    const std::uint64_t states = grown_by(before.samples, after.samples);
    if (states == 0) {
        return 0;
    }
    std::uint64_t waited = 0;
    for (const auto& [place, count] : after.waits) {
        if (!any_wait && wait_kind(place) != WaitKind::writeback) {
            continue;
        }
        std::uint64_t earlier = 0;
        for (const auto& [known, n] : before.waits) {
            if (known == place) {
                earlier = n;
            }
        }
        waited = saturating_sum(waited, grown_by(earlier, count));
    }
    return std::min(1.0, static_cast<double>(waited) / static_cast<double>(states));
}

// What held write-back while the program waited on it from `from` to `to` seconds (in the sync:
// any wait), and so what the verdict names of it.
HeldStretch held_stretch(const Timeline& samples, double from, double to, bool any_wait, double share,
                         std::optional<double> throttle) {
    HeldStretch held;
    held.share = share;
    double busy_seconds = 0;
    double busy_known = 0;
    double reads = 0;
    double discards = 0;
    double wrote = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        if (a.seconds < from - 1e-9 || b.seconds > to + 1e-9 || !a.program || !b.program || !(b.seconds > a.seconds)) {
            continue;
        }
        const double seconds = (b.seconds - a.seconds) * waited_share(*a.program, *b.program, any_wait);
        if (!(seconds > 0)) {
            continue;
        }
        held.seconds += seconds;
        wrote += seconds * (static_cast<double>(drive_bytes(b)) - static_cast<double>(drive_bytes(a))) / (b.seconds - a.seconds);
        // Of this interval alone: the two samples, so that a long timeline is not searched again.
        if (const auto with = busy_with(Timeline{a, b}, a.seconds, b.seconds)) {
            busy_known += seconds;
            busy_seconds += seconds * with->busy;
            reads += seconds * with->busy * with->reads;
            discards += seconds * with->busy * with->discards;
        } else if (a.requests && b.requests) {
            busy_known += seconds;
            busy_seconds += seconds * std::min(1.0, static_cast<double>(grown_by(a.requests->busy_ms, b.requests->busy_ms)) /
                                                        1000 / (b.seconds - a.seconds));
        }
    }
    if (held.seconds > 0) {
        held.drive_rate = wrote / held.seconds;
    }
    if (busy_known > 0) {
        held.busy = busy_seconds / busy_known;
    }
    if (busy_seconds > 0) {
        held.reads = reads / busy_seconds;
        held.discards = discards / busy_seconds;
    }
    if (throttle && *throttle > 0 && std::abs(held.drive_rate - *throttle) <= throttle_tolerance * *throttle) {
        held.by = {Limit::throttle};
        return held;
    }
    // Without the drive's busy time nothing shows it idle: the drive, as before it was known.
    const bool drive = !held.busy || *held.busy >= drive_busy_bound;
    const bool others = held.reads + held.discards >= others_bound;
    if (drive) {
        held.by.push_back(Limit::drive);
    }
    if (others) {
        held.by.push_back(Limit::others);
    }
    if (held.by.empty()) {
        held.by.push_back(Limit::kernel);
    }
    return held;
}

std::optional<Verdict> verdict_of(const Timeline& samples, const KernelPoints& kernel, const Figures& figures,
                                  const std::vector<Figures>& drives, std::optional<double> throttle) {
    if (!figures.judged || !figures.drive_span) {
        return std::nullopt;
    }
    Verdict verdict = drive_verdict(samples, kernel, figures, drives);
    verdict.throttle = throttle;
    // The program's time over the figure's interval, as the figures measured it.
    const double from = figures.figure_from;
    const double to = figures.figure_to;
    const double sync_from = figures.last_write.value_or(1e300);
    const std::optional<ProgramShares>& shares = figures.program_time;
    // Not sampled, its waits not known, or too few samples of its state to judge any share of it
    // (a figure taken in a tenth of a second): the drive's counters alone; a throttle its rate
    // matched is named first, as below.
    if (!shares || !shares->waits_known || !shares->judged) {
        const bool throttled = throttle && *throttle > 0 &&
                               std::abs(verdict.drive_rate - *throttle) <= throttle_tolerance * *throttle;
        if (throttled) {
            verdict.by.erase(std::remove(verdict.by.begin(), verdict.by.end(), Limit::drive), verdict.by.end());
            verdict.by.insert(verdict.by.begin(), Limit::throttle);
        }
        return verdict;
    }
    verdict.from_program_time = true;
    verdict.on_cpu = shares->on_cpu;
    verdict.waiting_for_cpu = shares->waiting_for_cpu;
    verdict.cpu_quota = shares->cpu_quota;
    // Each limit that applies, with the share of the program's time it explains.
    std::vector<std::pair<double, Limit>> weighed;
    const auto weigh = [&](Limit limit, double share) {
        for (auto& [weight, known] : weighed) {
            if (known == limit) {
                weight += share;
                return;
            }
        }
        weighed.emplace_back(share, limit);
    };
    if (shares->held_by_writeback >= limiting_share) {
        verdict.held = held_stretch(samples, from, std::min(to, sync_from), false, shares->held_by_writeback, throttle);
        for (const Limit limit : verdict.held->by) {
            weigh(limit, shares->held_by_writeback);
        }
    }
    if (shares->waiting_for_cpu && *shares->waiting_for_cpu >= limiting_share) {
        weigh(Limit::processors, *shares->waiting_for_cpu);
    }
    if (shares->in_the_sync >= limiting_share) {
        verdict.in_sync = held_stretch(samples, sync_from, to, true, shares->in_the_sync, throttle);
        for (const Limit limit : verdict.in_sync->by) {
            weigh(limit, shares->in_the_sync);
        }
    }
    if (weighed.empty()) {
        weigh(Limit::program, shares->on_cpu);
    }
    std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    verdict.by.clear();
    for (const auto& [weight, limit] : weighed) {
        verdict.by.push_back(limit);
    }
    if (drive_wrote_more(figures) && std::find(verdict.by.begin(), verdict.by.end(), Limit::others) == verdict.by.end()) {
        verdict.by.push_back(Limit::others);
    }
    return verdict;
}

}  // namespace

std::optional<Limit> rate_set_by(const Timeline& samples, const Stalls& stalls, const KernelPoints& kernel,
                                 double writes_end, double from, double to) {
    const double seconds = to - from;
    if (!(seconds > 0)) {
        return std::nullopt;
    }
    // Idle with data waiting while the program wrote may be the program's pace: the kernel writes
    // back what passes its threshold, as fast as it comes. Only after the writes is it the kernel's.
    const bool after_writes = from >= writes_end - 1e-9;
    if (after_writes && idle_within(stalls, from, to, true) >= seconds / 4) {
        return Limit::kernel;
    }
    const auto requests = requests_between(samples, from, to);
    if (!requests) {
        return std::nullopt;
    }
    // Over the whole slice: idle time in it is capacity the drive had to spare.
    const double busy = requests->busy;
    double held = 0;
    // From the first interval that ends past `from`: a picture asks this of every slice.
    auto after = std::upper_bound(samples.begin() + 1, samples.end(), from,
                                  [](double t, const Sample& s) { return t < s.seconds; });
    for (; after != samples.end() && (after - 1)->seconds < to && kernel.freerun; ++after) {
        if (static_cast<double>(saturating_sum(after->dirty, after->writeback)) >= *kernel.freerun) {
            held += std::min(after->seconds, to) - std::max((after - 1)->seconds, from);
        }
    }
    if (busy >= 0.8 || held >= seconds / 4 || after_writes) {
        return Limit::drive;
    }
    if (busy >= 0.5 || to > writes_end + 1e-9) {
        return std::nullopt;
    }
    // Not kept busy: where the drive fell well behind the program, the kernel held the data back;
    // where it kept pace, the program's. Write-back comes in bursts of what passes the kernel's
    // threshold: what a slice drained of the backlog, up to half the program's bytes, is such a
    // burst's, not more than the program gave. Beyond (a backlog drained, other writers'), neither.
    const auto grown = [&](Count count) { return count_at(samples, count, to) - count_at(samples, count, from); };
    const double program = grown(written_bytes);
    const double drive = grown(drive_bytes);
    if (drive < 0.75 * program) {
        return Limit::kernel;
    }
    const double drained = std::clamp(-grown([](const Sample& sample) { return backlog_of(sample); }), 0.0, program / 2);
    if (drive - drained <= 1.25 * program) {
        return Limit::program;
    }
    return std::nullopt;
}

namespace {

// The first sample at or after `seconds`, or the last.
const Sample& sample_at(const Timeline& samples, double seconds) {
    const auto at = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.seconds >= seconds - 1e-9; });
    return at == samples.end() ? samples.back() : *at;
}

// The share of the time from `from` to `to` the drive was busy, from its busy milliseconds at the
// samples that bound it, where its stat file tells.
std::optional<double> busy_between(const Timeline& samples, double from, double to) {
    auto start = std::find_if(samples.rbegin(), samples.rend(), [&](const Sample& s) { return s.seconds <= from + 1e-9; });
    const Sample& first = start == samples.rend() ? samples.front() : *start;
    const Sample& last = sample_at(samples, to);
    const double seconds = last.seconds - first.seconds;
    if (!first.requests || !last.requests || !(seconds > 0)) {
        return std::nullopt;
    }
    const auto busy_ms = static_cast<double>(last.requests->busy_ms - std::min(first.requests->busy_ms, last.requests->busy_ms));
    return std::min(1.0, busy_ms / 1000 / seconds);
}

// The stretches from sample `from` on where the drive was busy at least saturated_busy of each
// interval, for at least shortest_saturated_seconds.
std::vector<Saturated> saturated_stretches(const Timeline& samples, std::size_t from) {
    std::vector<Saturated> stretches;
    std::optional<Saturated> open;
    double busy_seconds = 0;
    const auto close = [&] {
        if (open && open->to - open->from >= shortest_saturated_seconds - 1e-9) {
            open->busy = busy_seconds / (open->to - open->from);
            stretches.push_back(*open);
        }
        open.reset();
        busy_seconds = 0;
    };
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        const Sample& before = samples[i - 1];
        const Sample& after = samples[i];
        const double interval = after.seconds - before.seconds;
        if (!before.requests || !after.requests || !(interval > 0)) {
            close();
            continue;
        }
        const double busy = std::min(
            1.0, static_cast<double>(after.requests->busy_ms - std::min(before.requests->busy_ms, after.requests->busy_ms)) /
                     1000 / interval);
        if (busy < saturated_busy - 1e-9) {
            close();
            continue;
        }
        if (!open) {
            open = Saturated{before.seconds, after.seconds, 0};
        }
        open->to = after.seconds;
        busy_seconds += busy * interval;
    }
    close();
    return stretches;
}

// Where the program's time went and what the drive did, over the figure's interval.
void add_time_and_use(const Timeline& samples, const KernelPoints& kernel, bool timed_sync, Figures& figures) {
    const std::size_t first = first_write_index(samples);
    const Sample& at_first_write = samples[first];
    const Sample& last = samples.back();
    figures.figure_from = at_first_write.seconds;
    figures.figure_to = timed_sync || !figures.last_write ? figures.wall_seconds : *figures.last_write;
    const double sync_from = figures.last_write.value_or(1e300);
    figures.program_time = program_shares(samples, figures.figure_from, figures.figure_to, sync_from);
    figures.drive_idle_seen = samples.front().drive_backlog.has_value() || samples.front().requests.has_value();
    if (at_first_write.other_requests && last.other_requests) {
        const auto grown = [](std::uint64_t before, std::uint64_t after) { return after - std::min(before, after); };
        figures.drive_read_bytes = grown(at_first_write.other_requests->read_bytes, last.other_requests->read_bytes);
        if (at_first_write.other_requests->discard_bytes && last.other_requests->discard_bytes) {
            figures.drive_discard_bytes =
                grown(*at_first_write.other_requests->discard_bytes, *last.other_requests->discard_bytes);
        }
    }
    figures.saturated = saturated_stretches(samples, first);
    if (figures.last_write) {
        const double sync_start = figures.sync_within ? figures.wall_seconds - *figures.sync_within : *figures.last_write;
        figures.sync_busy_with = busy_with(samples, sync_start, figures.wall_seconds);
        const auto sync_busy = busy_between(samples, sync_start, figures.wall_seconds);
        figures.sync_saturated = sync_busy && *sync_busy >= saturated_busy - 1e-9;
    }
    // What the drive had written of the file when the figure's clock stopped.
    if (figures.written > 0 && last.drive) {
        const Sample& stopped = sample_at(samples, figures.figure_to);
        const auto file = static_cast<double>(figures.written);
        const auto share = [&](std::uint64_t before, std::uint64_t after) {
            return std::min(1.0, static_cast<double>(after - std::min(before, after)) / file);
        };
        const bool bdi_own = at_first_write.bdi_written && stopped.bdi_written && last.bdi_written &&
                             !more_than_the_file(static_cast<double>(*last.bdi_written - std::min(*at_first_write.bdi_written, *last.bdi_written)),
                                                 figures.written);
        if (!drive_wrote_more(figures)) {
            figures.figure_drive_share = share(drive_bytes(at_first_write), drive_bytes(stopped));
        } else if (bdi_own) {
            figures.figure_drive_share = share(*at_first_write.bdi_written, *stopped.bdi_written);
        } else {
            figures.figure_drive_share = share(drive_bytes(at_first_write), drive_bytes(stopped));
            figures.figure_drive_share_at_most = true;
        }
    }
    if (!figures.drive_span || !last.drive) {
        figures.waiting_for_kernel = figures.stalls.waiting_seconds;
        return;
    }
    const Span& span = *figures.drive_span;
    const double span_seconds = span.end - span.start;
    figures.busy_with = busy_with(samples, span.start, span.end);
    if (span_seconds > 0) {
        figures.drive_span_rate = span.bytes / span_seconds;
        // Without the reads' and discards' milliseconds, all its busy time is the writes'.
        const auto busy = figures.busy_with ? std::optional(figures.busy_with->busy * figures.busy_with->writes)
                                            : busy_between(samples, span.start, span.end);
        if (busy && *busy > 0) {
            figures.busy_writing_rate = span.bytes / (*busy * span_seconds);
        }
    }
    // Before the drive's first write, the data the program had written waited for the kernel.
    constexpr std::uint64_t little = 1'000'000;
    const double median = figures.median_second.value_or(0);
    for (std::size_t i = first + 1; i < samples.size() && samples[i].seconds <= span.start + 1e-9; ++i) {
        const Sample& before = samples[i - 1];
        const Sample& after = samples[i];
        const DriveState state = drive_state(before, after, median, kernel, before.seconds >= sync_from - 1e-9);
        if (state != DriveState::working && state != DriveState::unseen &&
            std::max(backlog_of(before), backlog_of(after)) >= little) {
            figures.held_before_first_write += after.seconds - before.seconds;
        }
    }
    figures.waiting_for_kernel = figures.stalls.waiting_seconds + figures.held_before_first_write;
}

}  // namespace

Figures figures_of(const Timeline& samples, std::uint64_t planned, std::optional<double> warning,
                   const KernelPoints& kernel, const std::vector<Figures>& drives, bool timed_sync,
                   std::optional<double> throttle) {
    Figures figures;
    if (samples.empty()) {
        return figures;
    }
    figures.wall_seconds = samples.back().seconds;
    figures.written = written_bytes(samples.back());
    const auto written_all = std::find_if(samples.begin(), samples.end(),
                                          [&](const Sample& s) { return written_bytes(s) >= planned; });
    if (written_all != samples.end()) {
        figures.last_write = written_all->seconds;
        // Where no sample came after the last write's, the sync fell within the interval before:
        // its length is the bound, never 0.
        if (figures.wall_seconds - written_all->seconds <= 1e-9) {
            const auto before = std::find_if(std::make_reverse_iterator(written_all), samples.rend(),
                                             [&](const Sample& s) { return s.seconds < figures.wall_seconds - 1e-9; });
            if (before != samples.rend()) {
                figures.sync_within = figures.wall_seconds - before->seconds;
            }
        }
    }
    for (const Sample& sample : samples) {
        figures.largest_backlog = std::max(figures.largest_backlog, backlog_of(sample));
    }
    figures.drives_own_backlog = samples.front().drive_backlog.has_value();
    add_drive_figures(samples, planned, kernel, figures);
    // A stacked device counts what it hands its drives as it hands it over: its data is on the
    // drives once the last of them has written its part.
    for (const Figures& drive : drives) {
        if (figures.data_on_drive && drive.drive_span) {
            figures.data_on_drive = std::max(*figures.data_on_drive, drive.drive_span->end);
        }
    }
    add_time_and_use(samples, kernel, timed_sync, figures);
    // A stacked device is busy while any of its drives is: what the busiest was busy with.
    for (const Figures& drive : drives) {
        if (drive.busy_with && (!figures.busy_with || drive.busy_with->busy > figures.busy_with->busy)) {
            figures.busy_with = drive.busy_with;
        }
        if (drive.sync_busy_with && (!figures.sync_busy_with || drive.sync_busy_with->busy > figures.sync_busy_with->busy)) {
            figures.sync_busy_with = drive.sync_busy_with;
        }
        const auto saturated_seconds = [](const std::vector<Saturated>& stretches) {
            double seconds = 0;
            for (const Saturated& s : stretches) {
                seconds += s.to - s.from;
            }
            return seconds;
        };
        if (saturated_seconds(drive.saturated) > saturated_seconds(figures.saturated)) {
            figures.saturated = drive.saturated;
        }
        figures.sync_saturated = figures.sync_saturated || drive.sync_saturated;
    }
    figures.verdict = verdict_of(samples, kernel, figures, drives, throttle);
    figures.heat = heat_of(samples, figures.slowdown, warning);
    if (figures.heat && figures.heat->warning_at_bytes) {
        from_first_write(static_cast<double>(drive_bytes(samples.front()) + figures.drive_before), *figures.heat->warning_at_bytes);
    }
    return figures;
}

}  // namespace watch
