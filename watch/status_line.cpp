#include "status_line.hpp"

#include "files.hpp"
#include "text.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace watch {

std::string status_line(const Status& status, std::size_t width) {
    const bool writes_done = status.handed >= status.planned;
    const double share = status.planned == 0
                             ? 1.0
                             : std::min(1.0, static_cast<double>(status.handed) /
                                                 static_cast<double>(status.planned));
    // Each field keeps its width from one redraw to the next, so that the line holds still. A
    // field's rank is the order in which it is kept when the terminal is narrow: the elapsed time
    // goes first, then the backlog, the program's rate (once the writes are done, the time left),
    // the time left (then, what the drive still has to take), the drive's rate, the bytes.
    struct Field {
        std::string text;
        int rank;
        bool writing;  // shown while the benchmark writes; otherwise once it is done
    };
    const auto padded = [](const std::string& text, std::size_t width) {
        return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
    };
    // Three decimals below 1 Gbit/s, fewer above: never wider than the field.
    const auto rate = [&](const std::string& name, double bytes_per_second) {
        const double value = std::max(0.0, bytes_per_second / gigabit_bytes);
        const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : 3;
        return name + " " + padded(fixed(value, decimals), 6) + " Gbit/s";
    };
    const std::string backlog = padded(decimal_bytes(static_cast<double>(status.backlog)), 8);
    const std::string drive = status.drive_waiting ? padded("drive waiting", rate("drive", 0).size())
                              : status.drive_rate  ? rate("drive", *status.drive_rate)
                                                   : std::string();
    // The fields of both phases, so that the line is as long, and the bar as wide, in each.
    const std::vector<Field> fields = {
        {padded(fixed(share * 100, 0) + "%", 4), 0, true},
        {padded(decimal_bytes(static_cast<double>(status.handed)), 8), 1, true},
        {drive, 2, true},
        {"left " + padded(status.left ? clock_time(*status.left) : "", 7), 3, true},
        {"still to take " + backlog, 3, false},
        // A mark where not known (the drive not writing), so that the line keeps its shape.
        {"left " + padded(status.left ? clock_time(*status.left) : "-:--", 7), 4, false},
        {rate("prog", status.program_rate), 4, true},
        {"backlog " + backlog, 5, true},
        {padded(clock_time(status.elapsed), 5), 6, true},
    };
    const auto line_of = [&](int kept, bool writing) {
        std::string text;
        for (const Field& field : fields) {
            const bool in_both = field.rank != 3 && field.rank != 4 && field.rank != 5;
            if (field.rank <= kept && !field.text.empty() && (in_both || field.writing == writing)) {
                text += "  " + field.text;
            }
        }
        return text;
    };

    constexpr std::size_t smallest_bar = 10;
    constexpr std::size_t largest_bar = 30;
    // The last columns stay free: a terminal wraps, or waits to, once the last is written, and
    // Ctrl-C's echo, "^C", must not wrap the line beyond the reach of its clearing.
    const std::size_t room = width > 3 ? width - 3 : 0;
    for (int kept = 6; kept >= 0; --kept) {
        const std::size_t longest = std::max(line_of(kept, true).size(), line_of(kept, false).size());
        if (longest + smallest_bar + 2 > room) {
            continue;
        }
        std::string text = line_of(kept, !writes_done);
        text += std::string(longest - text.size(), ' ');
        const std::size_t bar = std::min(largest_bar, room - longest - 2);
        const auto filled = static_cast<std::size_t>(share * static_cast<double>(bar));
        return "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "]" + text;
    }
    return fields.front().text.substr(0, room);
}

std::optional<std::size_t> terminal_columns(int fd) {
    winsize size{};
    if (isatty(fd) != 1 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

StatusLine::StatusLine() : shown_on_terminal_(isatty(STDERR_FILENO) == 1) {}

void StatusLine::draw(const Status& status, double at) {
    if (!shown_on_terminal_ || at - drawn_at_ < 0.1) {
        return;
    }
    const std::size_t width = terminal_columns(STDERR_FILENO).value_or(80);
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

void StatusLine::clear() {
    if (visible_) {
        write_all(STDERR_FILENO, "\r\x1b[K", 4);
        visible_ = false;
        drawn_at_ = 0;
    }
}

// The second before the last sample, as the summary and the picture take their seconds.
Status status_of(const Timeline& samples, std::uint64_t planned, std::optional<std::uint64_t> drive_at_first_write) {
    Status status;
    const Sample& last = samples.back();
    const std::size_t at = samples.size() - 1;
    const std::uint64_t written = written_bytes(last);
    status.handed = written;
    status.planned = planned;
    status.program_rate = second_before(samples, written_bytes, at).rate;
    if (last.drive) {
        status.drive_rate = second_before(samples, drive_bytes, at).rate;
        // Until the page cache has filled to the kernel's threshold the drive has nothing to do;
        // from the first sample on, a drive whose count is not growing is waiting, not at 0.000.
        status.drive_waiting = (written > 0 && static_cast<double>(*last.drive) < 0.005 * static_cast<double>(planned)) ||
                               *status.drive_rate <= 0;
    }
    status.backlog = backlog_of(last);
    if (last.drive && drive_at_first_write) {
        const std::uint64_t taken = *last.drive >= *drive_at_first_write ? *last.drive - *drive_at_first_write : 0;
        status.backlog = std::min(status.backlog, written >= taken ? written - taken : 0);
    }
    status.elapsed = last.seconds;
    // The larger of the program's remaining bytes at its pace so far and the drive's at its last
    // second's rate: a drive behind the program has the sync still to write. In the sync, what
    // the drive still has to take at that rate. A drive still waiting has no pace of its own yet
    // (a few kilobytes of metadata would promise hours), nor has one for a hundred hours.
    const double drive_rate = status.drive_rate.value_or(0);
    const bool drive_known = last.drive && drive_at_first_write && drive_rate > 0 && !status.drive_waiting;
    if (written > 0 && written < planned) {
        status.left = last.seconds * static_cast<double>(planned - written) / static_cast<double>(written);
        if (drive_known) {
            const std::uint64_t taken = *last.drive >= *drive_at_first_write ? *last.drive - *drive_at_first_write : 0;
            status.left = std::max(*status.left, static_cast<double>(planned - std::min(planned, taken)) / drive_rate);
        }
    } else if (written >= planned && drive_known) {
        status.left = static_cast<double>(status.backlog) / drive_rate;
    }
    if (status.left && *status.left >= 100 * 3600) {
        status.left.reset();
    }
    return status;
}

}  // namespace watch
