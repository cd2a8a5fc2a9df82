#include "analysis.hpp"

#include <algorithm>
#include <cmath>

namespace watch {

std::uint64_t handed_bytes(const Sample& sample) {
    return sample.handed;
}

std::uint64_t drive_bytes(const Sample& sample) {
    return sample.drive.value_or(0);
}

namespace {

// The count at time `t`, interpolated between the samples around it.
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

}  // namespace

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

std::vector<Point> smoothed(const Timeline& samples, Count count, double width) {
    std::vector<Point> result;
    if (samples.size() < 2) {
        return result;
    }
    const double first = samples.front().seconds;
    const double last = samples.back().seconds;
    for (const Sample& sample : samples) {
        const double from = std::max(first, sample.seconds - width / 2);
        const double to = std::min(last, sample.seconds + width / 2);
        const double rate = (count_at(samples, count, to) - count_at(samples, count, from)) / (to - from);
        result.push_back({sample.seconds, static_cast<double>(count(sample)), rate});
    }
    return result;
}

std::optional<Span> growth(const Timeline& samples, Count count) {
    if (samples.empty() || count(samples.back()) <= count(samples.front())) {
        return std::nullopt;
    }
    const std::uint64_t first = count(samples.front());
    const double total = static_cast<double>(count(samples.back()) - first);
    const double edge = total * 0.005;
    const auto grown = [&](const Sample& s) { return static_cast<double>(count(s) - first); };
    auto start = samples.begin();
    while (start + 1 != samples.end() && grown(*(start + 1)) <= edge) {
        ++start;
    }
    const auto end = std::find_if(start, samples.end(), [&](const Sample& s) { return grown(s) >= total - edge; });
    return Span{start->seconds, end->seconds, grown(*end) - grown(*start)};
}

std::optional<Slowdown> find_slowdown(const std::vector<Window>& rates) {
    if (rates.size() < 2) {
        return std::nullopt;
    }
    const double span = rates.back().end - rates.front().start;
    const double must_last = std::max(5.0, span / 10);
    double sum_before = 0;
    for (std::size_t at = 1; at < rates.size(); ++at) {
        sum_before += rates[at - 1].rate * (rates[at - 1].end - rates[at - 1].start);
        const double before = sum_before / (rates[at].start - rates.front().start);
        const double bound = before * 2 / 3;
        std::size_t stays = at;
        while (stays < rates.size() && rates[stays].rate < bound) {
            ++stays;
        }
        const double lasted = stays > at ? rates[stays - 1].end - rates[at].start : 0;
        if (lasted >= must_last - 1e-9) {
            const double from_bytes = rates[at - 1].bytes;
            const double after = (rates[stays - 1].bytes - from_bytes) / lasted;
            return Slowdown{from_bytes, rates[at].start, before, after};
        }
    }
    return std::nullopt;
}

Figures figures_of(const Timeline& samples, std::uint64_t planned) {
    Figures figures;
    if (samples.empty()) {
        return figures;
    }
    figures.wall_seconds = samples.back().seconds;
    figures.handed = samples.back().handed;
    const auto handed_all = std::find_if(samples.begin(), samples.end(),
                                         [&](const Sample& s) { return s.handed >= planned; });
    if (handed_all != samples.end()) {
        figures.last_write = handed_all->seconds;
    }
    for (const Sample& sample : samples) {
        figures.largest_backlog = std::max(figures.largest_backlog, sample.dirty + sample.writeback);
    }
    if (!samples.front().drive) {
        return figures;
    }
    figures.drive_total = drive_bytes(samples.back()) - drive_bytes(samples.front());
    figures.drive_span = growth(samples, drive_bytes);
    if (!figures.drive_span) {
        return figures;
    }
    const std::vector<Window> seconds =
        windows(samples, drive_bytes, figures.drive_span->start, figures.drive_span->end, 1.0);
    // A last window much shorter than a second says little about a second's rate.
    for (const Window& second : seconds) {
        if (second.end - second.start < 0.5 && seconds.size() > 1) {
            continue;
        }
        figures.slowest_second = std::min(figures.slowest_second.value_or(second.rate), second.rate);
        figures.fastest_second = std::max(figures.fastest_second.value_or(second.rate), second.rate);
    }
    figures.slowdown = find_slowdown(seconds);
    return figures;
}

}  // namespace watch
