// What the samples of a run say: rates over windows, the backlog, where the drive slowed down.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace watch {

// One reading of the system, taken every interval while the benchmark runs.
struct Sample {
    double seconds = 0;                  // since the benchmark started
    std::uint64_t handed = 0;            // bytes the benchmark has handed to write(2)
    std::optional<std::uint64_t> drive;  // bytes the drive has written since the start
    std::uint64_t dirty = 0;             // page cache waiting to be written
    std::uint64_t writeback = 0;         // page cache being written
};

using Timeline = std::vector<Sample>;

// A rate over one window of time; `bytes` is how far the count had got by the window's end.
struct Window {
    double start = 0;
    double end = 0;
    double bytes = 0;
    double rate = 0;  // bytes per second
};

// The counts of `samples` from `from` to `to`, in windows of `width` seconds (the last may be
// shorter). Counts between samples are interpolated: a sample does not fall on every boundary.
using Count = std::uint64_t (*)(const Sample&);
std::vector<Window> windows(const Timeline& samples, Count count, double from, double to,
                            double width);

// The rate at each sample, over a window of `width` seconds around it (cut short at the ends of
// the run): the jitter of the sampling averaged out, for a picture.
struct Point {
    double seconds = 0;
    double bytes = 0;
    double rate = 0;
};
std::vector<Point> smoothed(const Timeline& samples, Count count, double width);

std::uint64_t handed_bytes(const Sample& sample);
std::uint64_t drive_bytes(const Sample& sample);

// The interval in which a count grew, and by how much: from the last sample before it grew to
// the first that holds its final value, leaving out the first and last half percent, where a
// file system's own small writes come before and after the bulk of the data. Nothing where it
// never grew.
struct Span {
    double start = 0;
    double end = 0;
    double bytes = 0;
};
std::optional<Span> growth(const Timeline& samples, Count count);

// A fall that stays: from some window on, the rate stays below two thirds of the average before
// it for at least 5 s or a tenth of the span, whichever is longer. The first such fall.
struct Slowdown {
    double at_bytes = 0;  // how far the count had got where it fell
    double at_seconds = 0;
    double before = 0;  // bytes per second, on average before the fall
    double after = 0;   // and while it stayed down
};
std::optional<Slowdown> find_slowdown(const std::vector<Window>& rates);

// The figures a summary gives of one run.
struct Figures {
    double wall_seconds = 0;
    std::uint64_t handed = 0;
    std::optional<double> last_write;  // when the benchmark's writes ended
    std::optional<Span> drive_span;    // from the drive's first to its last write
    std::uint64_t drive_total = 0;     // all it wrote during the run
    std::optional<double> slowest_second;  // bytes per second
    std::optional<double> fastest_second;
    std::uint64_t largest_backlog = 0;
    std::optional<Slowdown> slowdown;
};

// `planned` is the benchmark's total; the writes ended once that much was handed over.
Figures figures_of(const Timeline& samples, std::uint64_t planned);

}  // namespace watch
