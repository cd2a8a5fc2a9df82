// The status line a run shows on a terminal while it goes: what it holds, and drawing it.
#pragma once

#include "analysis.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace watch {

struct Status {
    std::uint64_t handed = 0;
    std::uint64_t planned = 0;
    double program_rate = 0;                 // bytes per second over the last second
    std::optional<double> drive_rate;        // the same, where the drive can be seen
    bool drive_waiting = false;              // the drive has not begun: the page cache fills
    std::uint64_t backlog = 0;               // dirty and in write-back
    double elapsed = 0;
    std::optional<double> left;              // an estimate of the time the writes, or the sync, still take
};

// The second before the last sample, as the summary and the picture take their seconds. The
// backlog is never more than the benchmark has handed over less what the drive has written since
// its first write, `drive_at_first_write` (the drive's count then), where known.
Status status_of(const Timeline& samples, std::uint64_t planned,
                 std::optional<std::uint64_t> drive_at_first_write = std::nullopt);

// One line, never wider than `width` columns: the most important fields first, a bar in what
// room is left.
std::string status_line(const Status& status, std::size_t width);

// The columns of the terminal `fd` is, where it is one that tells.
std::optional<std::size_t> terminal_columns(int fd);

// The status line, where standard error is a terminal; cleared before anything else appears.
class StatusLine {
public:
    StatusLine();
    // Redrawn at most ten times a second, at the terminal's width.
    void draw(const Status& status, double at);
    void clear();

private:
    bool shown_on_terminal_;
    bool visible_ = false;
    double drawn_at_ = 0;
    std::size_t drawn_width_ = 0;
};

}  // namespace watch
