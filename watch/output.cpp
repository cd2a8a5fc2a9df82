/*
 * Turns the figures of a run into what the watcher shows and saves: a one-line progress display, a
 * written summary, a CSV timeline and an SVG picture. Two round trips matter when changing it:
 * parse_timeline_csv must accept what timeline_csv writes, and gnuplot_script relies on rules that
 * the parser enforces. For a picture, find_gnuplot gives an absolute path, gnuplot_script builds
 * the whole script as text with its data inside, and draw feeds that text to a gnuplot process
 * whose output goes to the caller's descriptor. Small helpers at the top fix how bytes, rates and
 * times read, so that the status line, the summary and the picture agree. Nothing is kept between
 * calls: results come from the arguments, and only draw looks at the environment.
 */
#include "output.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>


namespace watch {

namespace {

// Rounds to the given number of decimals and keeps trailing zeros, so 2 with one decimal gives
// "2.0". snprintf cuts a longer number to the 63 characters that fit.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// %g counts significant digits and drops trailing zeros: with three digits 12.345 gives "12.3" and
// 0.5 stays "0.5". From 1000 up, three digits switch to an exponent, "1.23e+03".
std::string significant(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 where none does.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    // char may be signed, and then bytes from 0x80 up would compare as negative numbers; the cast
    // makes the range tests below work.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Bytes 0x80 to 0xc1 get 0: they are continuation bytes, or the leads 0xc0 and 0xc1, which
    // could only start an overlong form. ASCII gets 0 here as well, so its own test has to come
    // before the one that refuses length 0.
    const std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (lead < 0x80) {
        return 1;
    }
    // Tested before the loop reads the continuation bytes, so a sequence cut off by the end of the
    // text is refused and nothing past the end is looked at.
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// Gives "SIGINT" for SIGINT, and "signal " with the number where the C library has no
// abbreviation.
std::string signal_name(int signal_number) {
    const char* abbreviation = sigabbrev_np(signal_number);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal_number);
}

// Quotes text from outside for a gnuplot script. Inside single quotes gnuplot takes backslashes
// literally, so what could break out is a quote, which ends the string, or a line break, which
// ends the command; these, the other control characters and broken UTF-8 become '?'. The limit of
// 100 counts characters, not bytes, so the cut falls between sequences and does not split one.
std::string gnuplot_string(const std::string& text) {
    constexpr std::size_t longest = 100;
    std::string result = "'";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < longest; ++characters) {
        const std::size_t length = utf8_sequence(text, at);
        const auto c = static_cast<unsigned char>(text[at]);
        if (length == 0 || c < 0x20 || c == 0x7f || c == '\'') {
            result += '?';
            // A byte that starts no sequence is skipped alone, so reading resumes at the next byte
            // and one bad byte costs one '?', not the text after it.
            at += length == 0 ? 1 : length;
        } else {
            result.append(text, at, length);
            at += length;
        }
    }
    return result + "'";
}

// write may take only part of the data, so the loop goes on from what was accepted until all of it
// is out. An interrupted call is repeated; a return of 0 counts as failure, since repeating it
// could loop for ever. With size 0 nothing is written and the result is true.
bool write_all(int fd, const char* data, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = write(fd, data + sent, size - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Uses steps of 1000, not 1024, with one decimal from 1 kB up and whole bytes below.
std::string decimal_bytes(double bytes) {
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) {
        return fixed(bytes, 0) + " B";
    }
    double value = bytes / 1000;
    std::size_t unit = 0;
    // The limit is 999.95 and not 1000 because the value is printed with one decimal: 999,960
    // bytes is 999.96 kB, which would read "1000.0 kB", so it moves on and reads "1.0 MB". The
    // second test stops at the last unit, so very large values stay in PB.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    return fixed(value, 1) + " " + units[unit];
}

// Returns the number without its unit: gnuplot_script also pastes the text into a plot command as
// a value, where a unit would break the command.
std::string gigabits(double bytes_per_second) {
    return significant(bytes_per_second / gigabit_bytes, 3);
}

// Rounds to whole seconds before splitting, so that 59.6 s reads "1:00" and not "0:60"; 3725 s
// reads "1:02:05". Negative times read as 0:00, and so does NaN, because std::max returns its
// first argument when the comparison is false.
std::string clock_time(double seconds) {
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    char text[64];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, whole % 60);
    }
    return text;
}

// Builds the fields first, then drops them by rank until the rest and a bar of at least ten
// characters fit the width. Sizes are counted in bytes, which equals columns only while every
// field is plain ASCII, as all of them are here; a field with a character such as ° would throw
// the layout off.
std::string status_line(const Status& status, std::size_t width) {
    // Once everything is handed over, the program's rate and the time left have no more meaning:
    // both fields go, and the backlog is worded as what the drive still has to take.
    const bool writes_done = status.handed >= status.planned;
    // A plan of 0 bytes counts as complete, which avoids dividing by zero. The cap at 1 also
    // protects the bar below: with a larger share, filled would exceed bar and the unsigned bar -
    // filled would wrap to a huge length.
    const double share = status.planned == 0
                             ? 1.0
                             : std::min(1.0, static_cast<double>(status.handed) /
                                                 static_cast<double>(status.planned));
    // Each field keeps its width from one redraw to the next, so that the line holds still. A
    // field's rank is the order in which it is kept when the terminal is narrow: time left goes
    // first, then the elapsed time, the backlog, the program's rate, the drive's, the bytes.
    struct Field {
        std::string text;
        int rank;
    };
    // Pads on the left, so that digits line up on the right; text already wider than the field is
    // kept whole rather than cut.
    const auto padded = [](const std::string& text, std::size_t width) {
        return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
    };
    // Three decimals below 1 Gbit/s, fewer above: never wider than the field.
    const auto rate = [&](const std::string& name, double bytes_per_second) {
        const double value = std::max(0.0, bytes_per_second / gigabit_bytes);
        const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : 3;
        return name + " " + padded(fixed(value, decimals), 6) + " Gbit/s";
    };
    std::vector<Field> fields;
    fields.push_back({padded(fixed(share * 100, 0) + "%", 4), 0});
    fields.push_back({padded(decimal_bytes(static_cast<double>(status.handed)), 8), 1});
    if (!writes_done) {
        fields.push_back({rate("prog", status.program_rate), 3});
    }
    if (status.drive_waiting) {
        // Padded to the size of a real drive field, "drive " plus 6 plus " Gbit/s", 19 characters,
        // so the fields after it do not jump when the drive starts writing.
        fields.push_back({padded("drive waiting", rate("drive", 0).size()), 2});
    } else if (status.drive_rate) {
        fields.push_back({rate("drive", *status.drive_rate), 2});
    }
    fields.push_back({writes_done ? "drive still to take " + padded(decimal_bytes(static_cast<double>(status.backlog)), 8)
                                  : "backlog " + padded(decimal_bytes(static_cast<double>(status.backlog)), 8),
                      4});
    fields.push_back({padded(clock_time(status.elapsed), 5), 5});
    if (!writes_done && status.left) {
        fields.push_back({"left " + padded(clock_time(*status.left), 5), 6});
    }

    constexpr std::size_t smallest_bar = 10;
    constexpr std::size_t largest_bar = 30;
    // The last columns stay free: a terminal wraps, or waits to, once the last is written, and
    // Ctrl-C's echo, "^C", must not wrap the line beyond the reach of its clearing.
    const std::size_t room = width > 3 ? width - 3 : 0;
    // Tries all the ranks first, then one fewer each time. While every field fits its width, the
    // full text takes 94 characters and needs a terminal of 109 columns. At 80 columns there is
    // room for 77: without the time left it is 82, without the elapsed time 75, without the
    // backlog 57, which fits and leaves a bar of 18.
    for (int kept = 6; kept >= 0; --kept) {
        std::string text;
        for (const Field& field : fields) {
            if (field.rank <= kept) {
                text += "  " + field.text;
            }
        }
        // The 2 stands for the brackets around the bar. This test also keeps the subtraction below
        // from wrapping, as room is then at least text.size() + 12.
        if (text.size() + smallest_bar + 2 > room) {
            continue;
        }
        const std::size_t bar = std::min(largest_bar, room - text.size() - 2);
        const auto filled = static_cast<std::size_t>(share * static_cast<double>(bar));
        return "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "]" + text;
    }
    // Reached when not even the percentage fits beside the smallest bar, which is below 21
    // columns. The percentage has to stay the first field pushed, as it is taken here by position;
    // with no room at all the result is empty.
    return fields.front().text.substr(0, room);
}

namespace {

std::string of_planned(const Figures& figures, const Account& account) {
    return decimal_bytes(static_cast<double>(figures.written)) + " of " +
           decimal_bytes(static_cast<double>(account.planned));
}

std::string degrees(double celsius) {
    return fixed(celsius, 0) + " \u00b0C";
}

// What the drive's temperature says beside its rate; nothing of a drive that cannot be seen.
std::vector<std::string> temperature_lines(const Figures& figures, const Account& account) {
    const std::optional<Thermometer> thermometer = account.context ? account.context->thermometer : std::nullopt;
    const std::optional<double> warning = thermometer ? thermometer->warning : std::nullopt;
    if (!figures.heat) {
        // Without a temperature there is something to say only if the drive itself was seen. The
        // hint about drivetemp is for SATA drives, whose temperature Linux offers through that
        // kernel module.
        if (account.context && !account.no_drive) {
            return {std::string("the drive reports no temperature") +
                    (account.context->sata ? " (modprobe drivetemp gives one)" : "")};
        }
        return {};
    }
    const Heat& heat = *figures.heat;
    std::string range = "the drive's temperature: " + fixed(heat.lowest, 0) + " to " + degrees(heat.highest);
    // The brackets appear only if at least one limit is known, and the comma only if both are:
    // "(warning 70 °C, critical 80 °C)".
    if (thermometer && (thermometer->warning || thermometer->critical)) {
        range += " (";
        if (thermometer->warning) {
            range += "warning " + degrees(*thermometer->warning);
        }
        if (thermometer->critical) {
            range += std::string(thermometer->warning ? ", " : "") + "critical " + degrees(*thermometer->critical);
        }
        range += ")";
    }
    std::vector<std::string> lines{range};
    // A slowdown counts here only in a run long enough to be judged, the same condition under
    // which the summary mentions it; otherwise this text would explain a fall that the reader was
    // not told of.
    const bool fell = figures.judged && figures.slowdown.has_value();
    const std::string fall = fell ? "the fall at " + decimal_bytes(figures.slowdown->at_bytes) : "";
    // The cases read optional values without a test of their own, so heat_verdict has to give
    // throttling only where both at_fall and the warning temperature are known, warmed only where
    // at_fall is, and warning_without_fall only where the warning is. Keep to that when adding a
    // verdict.
    switch (heat_verdict(heat, fell, warning)) {
    case HeatVerdict::throttling:
        lines.push_back(fall + " came as the drive reached " + degrees(*heat.at_fall) +
                        ", above its warning temperature of " + degrees(*warning) + ": it is likely throttling itself");
        break;
    case HeatVerdict::warmed:
        lines.push_back(fall + " came as the drive warmed from " + fixed(heat.first, 0) + " to " +
                        degrees(*heat.at_fall) + ": heat may be the cause");
        break;
    case HeatVerdict::held:
        lines.push_back("its temperature held at " + fixed(heat.lowest, 0) + "-" + degrees(heat.highest) +
                        ": heat is unlikely to be the cause");
        break;
    case HeatVerdict::warning_without_fall:
        lines.push_back("the drive reached its warning temperature of " + degrees(*warning) + " (at " +
                        degrees(heat.highest) + ") without a fall that lasted");
        break;
    case HeatVerdict::none:
        break;
    }
    return lines;
}

// Meant for a count of at least 1, which summary checks before it calls. Gives for example "the
// drive stalled 3 times, the longest 1.2 s at 40.0 GB".
std::string stalls_line(const Stalls& stalls) {
    const std::string longest = fixed(stalls.longest, 1) + " s at " + decimal_bytes(stalls.longest_at_bytes);
    if (stalls.count == 1) {
        return "the drive stalled once, for " + longest;
    }
    return "the drive stalled " + std::to_string(stalls.count) + " times, the longest " + longest;
}

}  // namespace

// Reads "key: value" lines from the benchmark's version text. Payload, writes and total are all
// required: one that is absent or malformed makes the whole result empty, so no half-filled Build
// gets out.
std::optional<Build> parse_build(std::string_view version_text) {
    Build build;
    const auto number = [&](std::string_view key, std::string_view unit) -> std::optional<std::uint64_t> {
        // The leading line break ties the key to the start of a line, so "total" is not found
        // inside another line. It also means that a key on the very first line of the text is not
        // found.
        const std::string line = "\n" + std::string(key) + ": ";
        const std::size_t at = version_text.find(line);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t begin = at + line.size();
        const std::size_t end = version_text.find('\n', begin);
        const std::string_view value = version_text.substr(begin, end == std::string_view::npos ? end : end - begin);
        // The size test comes first because the substr after it would otherwise start at a
        // wrapped, huge position. It uses <= so that a value made of the unit alone, or an empty
        // one where there is no unit, is refused too.
        if (value.size() <= unit.size() || value.substr(value.size() - unit.size()) != unit) {
            return std::nullopt;
        }
        const std::string digits(value.substr(0, value.size() - unit.size()));
        // At most 19 digits always fit in 64 bits, whose largest value has 20, so the stoull below
        // cannot throw. Digits only, because stoull would also take a sign and turn "-1" into a
        // huge number.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) {
            return std::nullopt;
        }
        return std::stoull(digits);
    };
    const auto payload = number("payload", " bytes");
    const auto writes = number("writes", "");
    const auto total = number("total", " bytes");
    if (!payload || !writes || !total) {
        return std::nullopt;
    }
    build.payload = *payload;
    build.writes = *writes;
    build.total = *total;
    // Unlike the three numbers, a missing sync line is no failure: it reads as not timed.
    build.timed_sync = version_text.find("\nsync: timed") != std::string_view::npos;
    return build;
}

// Joins only what is known, in the form "name, model, firmware 1.0, 1.0 TB; ext4 on /home". With
// neither a device nor a mount the text is empty, which summary takes as a sign to leave the line
// out.
std::string measured(const Context& context) {
    std::string text;
    if (context.device) {
        text = context.device->name;
        if (context.device->model) {
            text += ", " + *context.device->model;
        }
        if (context.device->firmware) {
            text += ", firmware " + *context.device->firmware;
        }
        if (context.device->size_bytes) {
            text += ", " + decimal_bytes(static_cast<double>(*context.device->size_bytes));
        }
    }
    if (context.mount) {
        text += (text.empty() ? "" : "; ") + context.mount->type + " on " + context.mount->point;
    }
    return text;
}

std::string where_and_when(const Context& context) {
    std::vector<std::string> parts;
    // An unknown kernel becomes an empty string before "Linux " is put in front; otherwise a bare
    // "Linux " would pass the test for empty parts below.
    for (const std::string& part : {context.machine.host, context.machine.kernel.empty() ? std::string()
                                                                                         : "Linux " + context.machine.kernel,
                                    context.machine.date}) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    if (context.build) {
        text += (text.empty() ? "" : "; ") + std::to_string(context.build->writes) + " \u00d7 " +
                std::to_string(context.build->payload) + " bytes, sync " +
                (context.build->timed_sync ? "timed" : "not timed");
    }
    return text;
}

// Builds the lines in reading order: how the run ended, what was measured and where, the sync, the
// drive, its temperature, the backlog. Lines whose figures are absent are left out, so callers
// cannot rely on a line's position beyond the first.
std::vector<std::string> summary(const Figures& figures, const Account& account) {
    std::vector<std::string> lines;
    const std::string seconds = fixed(figures.wall_seconds, 1) + " s";
    const std::string written = decimal_bytes(static_cast<double>(figures.written));
    // The first case that holds decides, so a signal is reported as such even where the run also
    // counts as failed. picture_title tests signal and failure in the same order, and the two
    // should stay in step.
    if (account.signal) {
        lines.push_back("interrupted by " + signal_name(*account.signal) + " after " +
                        of_planned(figures, account) + ", in " + seconds);
    } else if (account.failed) {
        lines.push_back("the benchmark failed after " + of_planned(figures, account) + ": its line above says why");
    } else if (!account.printed) {
        lines.push_back("the timeline ends after " + written + " written, in " + seconds +
                        ", with no line from the benchmark: the run was stopped before it finished");
    } else {
        std::string wrote = "wrote " + written + " in " + seconds;
        if (account.figure) {
            wrote += "; the benchmark's figure: " + *account.figure + " Gbit/s";
        }
        lines.push_back(wrote);
    }
    if (account.context) {
        if (const std::string drive = measured(*account.context); !drive.empty()) {
            lines.push_back("measured: " + drive);
        }
        if (const std::string machine = where_and_when(*account.context); !machine.empty()) {
            lines.push_back("on " + machine);
        }
    }
    // Only a run that reached its end has a sync worth timing. With a wall time of 12.5 s and the
    // last write at 10.0 s, the line below says 2.5 s.
    const bool finished = !account.signal && !account.failed && account.printed;
    if (finished && figures.last_write) {
        lines.push_back("the drive had it all " + fixed(figures.wall_seconds - *figures.last_write, 1) +
                        " s after the benchmark's last write (the sync)");
    }
    // From the least known to the most: no drive to be seen, a drive that wrote nothing, a span
    // too short to judge, and then the full figures. The later branches dereference drive_span,
    // which the second test makes sure of.
    if (account.no_drive) {
        lines.push_back("the drive's rate cannot be shown: " + *account.no_drive);
    } else if (!figures.drive_span) {
        lines.push_back("the drive wrote nothing during the run");
    } else {
        const double drive_seconds = figures.drive_span->end - figures.drive_span->start;
        if (drive_wrote_more(figures)) {
            lines.push_back("the drive wrote " + decimal_bytes(static_cast<double>(figures.drive_total)) +
                            " while the benchmark wrote " + written +
                            ": other writers, or the file system's own copies (a journal of the data, "
                            "duplicated metadata), shared the drive, and its figures count them too");
        }
        if (figures.drive_began) {
            lines.push_back("the drive began writing " + fixed(*figures.drive_began, 1) + " s in, when the page cache held " +
                            decimal_bytes(static_cast<double>(figures.backlog_when_began)));
        }
        // Too short a span gets its bytes and seconds but no rate, since an average over so little
        // would look like a verdict on the drive.
        if (!figures.judged) {
            lines.push_back("the drive wrote " + decimal_bytes(figures.drive_span->bytes) + " in " +
                            fixed(drive_seconds, 1) + " s: too short to judge the drive");
        } else {
            const double rate = average_rate(*figures.drive_span);
            lines.push_back("the drive: " + gigabits(rate) + " Gbit/s (" + fixed(rate / 1e6, 0) +
                            " MB/s) from its first to its last write, " +
                            decimal_bytes(static_cast<double>(figures.drive_total)) + " in all");
            // This one test stands for five values: the percentiles, the slowest and the fastest
            // second are read unchecked, so whoever fills median_second must fill them all.
            if (figures.median_second) {
                lines.push_back("its median second " + gigabits(*figures.median_second) + " Gbit/s, 90% of its seconds " +
                                gigabits(*figures.fifth_percentile) + " to " + gigabits(*figures.ninety_fifth_percentile) +
                                " Gbit/s; its slowest " + gigabits(*figures.slowest_second) + ", its fastest " +
                                gigabits(*figures.fastest_second));
            }
            if (figures.stalls.count > 0) {
                lines.push_back(stalls_line(figures.stalls));
            }
            // Exactly one of three endings is written. Stalls may have had their own line just
            // above; they are counted again here so that "no slowdown that lasted" is not read as
            // a steady run.
            if (figures.slowdown) {
                lines.push_back("after " + decimal_bytes(figures.slowdown->at_bytes) + " the drive fell from " +
                                gigabits(figures.slowdown->before) + " to " + gigabits(figures.slowdown->after) +
                                " Gbit/s");
            } else if (figures.stalls.count > 0) {
                lines.push_back("no slowdown that lasted; " + std::to_string(figures.stalls.count) +
                                (figures.stalls.count == 1 ? " short stall" : " short stalls"));
            } else {
                lines.push_back("the drive held steady: no slowdown that lasted");
            }
        }
    }
    for (const std::string& line : temperature_lines(figures, account)) {
        lines.push_back(line);
    }
    lines.push_back("the largest backlog in the page cache: " +
                    decimal_bytes(static_cast<double>(figures.largest_backlog)));
    return lines;
}

// The part after the name follows how the run ended. A saved timeline is titled by the bytes
// written in it, while a finished live run shows the benchmark's own figure, if there is one, and
// the planned size: "name: 12.3 Gbit/s, 100.0 GB".
std::string picture_title(const std::string& what, const Figures& figures, const Account& account) {
    std::string title = what + ": ";
    if (account.signal) {
        title += "interrupted by " + signal_name(*account.signal) + " after " + of_planned(figures, account);
    } else if (account.failed) {
        title += "failed after " + of_planned(figures, account);
    } else if (account.saved) {
        // The note about stopping depends on printed, as in summary, so a saved run without the
        // benchmark's final line is not shown as complete.
        title += decimal_bytes(static_cast<double>(figures.written)) + " written" +
                 (account.printed ? "" : ", stopped before it finished");
    } else {
        title += (account.figure ? *account.figure + " Gbit/s, " : std::string()) +
                 decimal_bytes(static_cast<double>(account.planned));
    }
    if (drive_wrote_more(figures)) {
        title += "; the drive wrote " + decimal_bytes(static_cast<double>(figures.drive_total)) + " in all";
    }
    return title;
}

// Writes seven cells a row, in the order in which parse_timeline_csv reads them; a new column has
// to be added to the header, here and there together. An unknown drive count or temperature is an
// empty cell, which differs from 0. Times keep three decimals, so samples less than a millisecond
// apart can come out equal, which the parser allows.
std::string timeline_csv(const Timeline& samples) {
    std::string text = std::string(timeline_header) + "\n";
    for (const Sample& sample : samples) {
        text += fixed(sample.seconds, 3) + "," + std::to_string(sample.handed) + "," +
                (sample.drive ? std::to_string(*sample.drive) : "") + "," +
                std::to_string(sample.dirty) + "," + std::to_string(sample.writeback) + "," +
                std::to_string(sample.stream) + "," + (sample.celsius ? fixed(*sample.celsius, 1) : "") + "\n";
    }
    return text;
}

Parsed parse_timeline_csv(std::string_view text) {
    Parsed parsed;
    std::size_t line_number = 0;
    std::size_t fields = 0;
    // Clears the samples already read, so that a caller who overlooks the error cannot work with
    // half a timeline. line_number is captured by reference and so is the current one at the time
    // of the call.
    const auto refuse = [&](const std::string& why) {
        parsed.samples.clear();
        parsed.error = "line " + std::to_string(line_number) + ": " + why;
        return parsed;
    };
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break is read like the others. A line break at the very end
        // adds no empty line, because the loop stops once start reaches the size.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        ++line_number;
        if (line_number == 1) {
            // Timelines written before the stream and temperature columns are read too.
            fields = line == timeline_header ? 7 : line == stream_timeline_header ? 6 : line == first_timeline_header ? 5 : 0;
            if (fields == 0) {
                return refuse("not a timeline written by simple_ssd_write_fp_watch");
            }
            parsed.has_stream = fields >= 6;
            continue;
        }
        // Checked before the row is split, which bounds how much a huge file can make this hold.
        if (parsed.samples.size() >= largest_timeline_rows) {
            return refuse("more than " + std::to_string(largest_timeline_rows) + " samples");
        }
        std::vector<std::string> cells;
        std::size_t cell_start = 0;
        // Splits at the commas and keeps empty cells. The cell after the last comma is added after
        // the loop, so "0.100,5,,1,2,3," gives seven cells, the third and the last of them empty.
        for (std::size_t comma; (comma = line.find(',', cell_start)) != std::string::npos; cell_start = comma + 1) {
            cells.push_back(line.substr(cell_start, comma - cell_start));
        }
        cells.push_back(line.substr(cell_start));
        if (cells.size() != fields) {
            return refuse("expected " + std::to_string(fields) + " fields, found " + std::to_string(cells.size()));
        }
        Sample sample;
        std::size_t used = 0;
        bool whole = false;
        // stod and stoull throw on a cell with no number, such as an empty one, and on a number
        // out of range. Both end up as whole = false and the same message.
        try {
            sample.seconds = std::stod(cells[0], &used);
            whole = used == cells[0].size();
            const auto count = [&](const std::string& cell) {
                const std::uint64_t value = std::stoull(cell, &used);
                // The count of characters used refuses "12x"; the digits test refuses what stoull
                // would accept, leading spaces and signs, with "-1" wrapping to a huge value.
                // whole is combined with its old value so that a good cell cannot hide an earlier
                // bad one.
                whole = whole && used == cell.size() && cell.find_first_not_of("0123456789") == std::string::npos;
                return value;
            };
            sample.handed = count(cells[1]);
            if (!cells[2].empty()) {
                sample.drive = count(cells[2]);
            }
            sample.dirty = count(cells[3]);
            sample.writeback = count(cells[4]);
            if (parsed.has_stream) {
                sample.stream = count(cells[5]);
            }
            // The count of fields is tested first, as rows in the older forms have no seventh cell
            // to look at.
            if (fields == 7 && !cells[6].empty()) {
                sample.celsius = std::stod(cells[6], &used);
                whole = whole && used == cells[6].size() && std::isfinite(*sample.celsius) &&
                        *sample.celsius > -100 && *sample.celsius < 300;
            }
        } catch (const std::exception&) {
            whole = false;
        }
        if (!whole) {
            return refuse("not a row of whole numbers after the time in seconds");
        }
        // stod accepts "nan" and "inf", and NaN passes both comparisons, so isfinite is needed as
        // well.
        if (!std::isfinite(sample.seconds) || sample.seconds < 0 || sample.seconds > longest_timeline_seconds) {
            return refuse("the time is not between 0 and " + fixed(longest_timeline_seconds, 0) + " s");
        }
        if (parsed.samples.empty() && sample.seconds > latest_first_sample) {
            return refuse("the first sample is " + fixed(sample.seconds, 3) + " s after the start");
        }
        // Equal times are allowed; only a step back is refused. gnuplot_script takes the last
        // sample's time as the end of its axis, which holds only for samples in order.
        if (!parsed.samples.empty() && sample.seconds < parsed.samples.back().seconds) {
            return refuse("the time goes backwards");
        }
        // Each row is compared with the one before, so the drive's column is filled in all rows or
        // in none. gnuplot_script looks at the first sample alone to decide whether the drive was
        // seen, and then uses that answer for the whole timeline.
        if (!parsed.samples.empty() && sample.drive.has_value() != parsed.samples.back().drive.has_value()) {
            return refuse("the drive's column is empty in some rows only");
        }
        parsed.samples.push_back(sample);
    }
    if (line_number == 0) {
        return refuse("not a timeline written by simple_ssd_write_fp_watch");
    }
    return parsed;
}

// "run.csv" becomes "run.svg", and "run.txt" becomes "run.txt.svg". A path that is nothing but
// ".csv" keeps it, since replacing it would leave no name in front of the ending.
std::string picture_path(const std::string& timeline_path) {
    const std::string csv = ".csv";
    if (timeline_path.size() > csv.size() &&
        timeline_path.compare(timeline_path.size() - csv.size(), csv.size(), csv) == 0) {
        return timeline_path.substr(0, timeline_path.size() - csv.size()) + ".svg";
    }
    return timeline_path + ".svg";
}

// Returns a complete script with the data in named blocks, so that gnuplot needs no file besides
// its input. Settings stay in force from one panel to the next, so each panel undoes or replaces
// what the one before it set; the order of the pieces matters for that reason.
std::string gnuplot_script(const Timeline& samples, const Figures& figures, const std::string& title,
                           const std::vector<std::string>& subtitle, const std::optional<double>& warning) {
    // Without a drive's count the first panel falls back to the program's bytes, and its title,
    // axis and legend change with it.
    const bool drive_seen = !samples.empty() && samples.front().drive.has_value();
    const Count main_count = drive_seen ? drive_bytes : written_bytes;
    const bool heat = figures.heat.has_value();
    // Two panels, or three with the temperature; each legend below its panel, on the page.
    const int rows = heat ? 3 : 2;
    const double bottom = heat ? 0.08 : 0.11;
    const double top = heat ? 0.87 : 0.83;
    const double spacing = heat ? 0.13 : 0.2;
    // The height left after the margins and gaps, shared among the panels: with two, (0.83 - 0.11
    // - 0.2) / 2 = 0.26 of the page. These fractions are also passed to multiplot, so key_under
    // and gnuplot place things by the same numbers.
    const double height = (top - bottom - (rows - 1) * spacing) / rows;
    const auto key_under = [&](int row) {
        // Row 0 is the top panel while screen heights count from the bottom, hence rows - 1 - row.
        // With two panels the legends' tops come at 0.11 + 0.46 - 0.07 = 0.50 and 0.11 - 0.07 =
        // 0.04.
        return bottom + (rows - 1 - row) * (height + spacing) - (heat ? 0.05 : 0.07);
    };
    // Kept above zero, so that a timeline with no samples or a single one at time 0 still gives an
    // x range with some width.
    const double end = samples.empty() ? 1 : std::max(samples.back().seconds, 1e-6);
    std::ostringstream script;
    // No output is set: the picture goes to standard output, which is the file it becomes.
    script << "set encoding utf8\n"
           << "set terminal svg size 1000," << (heat ? 1150 : 860)
           << " dynamic noenhanced font 'sans,13' background 'white'\n";

    // The sustained-write curve: the rate over each hundredth of the data, as steps.
    const double total = samples.empty() ? 0 : static_cast<double>(main_count(samples.back()) - main_count(samples.front()));
    // A hundredth of the data a step: 50 GB makes slices of 0.5 GB. The floor of one byte keeps
    // the slice size from being 0 when nothing was written.
    const std::vector<Slice> steps = slices(samples, main_count, std::max(total / 100, 1.0));
    script << "$slices << EOD\n";
    for (const Slice& slice : steps) {
        script << slice.from_bytes / 1e9 << " " << slice.rate / gigabit_bytes << "\n";
    }
    // "with steps" holds a level until the next point, so the last slice needs a closing point at
    // its end to have any width.
    if (!steps.empty()) {
        script << steps.back().to_bytes / 1e9 << " " << steps.back().rate / gigabit_bytes << "\n";
    }
    script << "EOD\n$time << EOD\n";
    const std::vector<Point> program = sliding_seconds(samples, written_bytes);
    const std::vector<Point> drive = drive_seen ? sliding_seconds(samples, drive_bytes) : std::vector<Point>();
    // One index runs over program, drive and samples, so sliding_seconds has to return one point
    // for each sample.
    for (std::size_t i = 0; i < program.size(); ++i) {
        script << program[i].seconds << " " << program[i].rate / gigabit_bytes << " "
               << (drive_seen ? std::to_string(drive[i].rate / gigabit_bytes) : std::string("NaN")) << " "
               << static_cast<double>(samples[i].dirty + samples[i].writeback) / 1e9 << "\n";
    }
    script << "EOD\n";
    // The block is written under the same condition as the third panel that plots it. Samples
    // without a temperature are left out, and the line simply joins its neighbours.
    if (heat) {
        script << "$heat << EOD\n";
        for (const Sample& sample : samples) {
            if (sample.celsius) {
                script << sample.seconds << " " << *sample.celsius << "\n";
            }
        }
        script << "EOD\n";
    }

    // The line break is the script's own, between two strings from outside.
    // Fixed margins, so that both panels share their width and each legend has its own place
    // below its panel, off the data.
    script << "set multiplot layout " << rows << ",1 margins 0.09,0.91," << bottom << "," << top << " spacing 0,"
           << spacing << " title " << gnuplot_string(title);
    for (const std::string& line : subtitle) {
        script << " . \"\\n\" . " << gnuplot_string(line);
    }
    // The right axis is tied to the left one by 1 Gbit/s = 125 MB/s, so 8 on the left stands
    // opposite 1000 on the right and the curve can be read on either.
    script << " font ',14'\n"
           << "set grid\nset format x '%g'\nset key at screen 0.5, screen " << key_under(0) << " center top horizontal\n"
           << "set ylabel 'Gbit/s'\nset y2label 'MB/s'\nset yrange [0:*]\nset ytics nomirror\n"
           << "set link y2 via y * 125 inverse y / 125\n";
    script << (drive_seen ? "set title \"The drive's rate over each hundredth of what it wrote\"\n"
                             "set xlabel 'data written by the drive (GB)'\n"
                           : "set title \"No drive can be seen here: the program's rate over each hundredth of what "
                             "it wrote\"\nset xlabel 'data written by the program (GB)'\n")
           << "set xrange [0:*]\nset autoscale xfixmax\n";
    std::string average;
    // Stays empty where no average was judged. Otherwise it starts with a comma, because it is
    // appended to the plot command below as a second curve, a level line at the average.
    if (const auto rate_of_span = judged_average(figures)) {
        const double rate = *rate_of_span;
        average = ", " + gigabits(rate) + " title " + gnuplot_string("its average, " + gigabits(rate) + " Gbit/s") +
                  " with lines dashtype 2 linewidth 1.5 linecolor rgb 'gray30'";
    }
    // The mark sits at a number of bytes the drive wrote, so it belongs only on an axis that
    // counts the drive's bytes.
    if (drive_seen && figures.slowdown) {
        const double at = figures.slowdown->at_bytes / 1e9;
        script << "set arrow 1 from " << at << ", graph 0 to " << at
               << ", graph 1 nohead dashtype 2 linewidth 2 linecolor rgb '#d62728'\n"
               << "set label 1 " << gnuplot_string("fell at " + decimal_bytes(figures.slowdown->at_bytes) + ": " +
                                                   gigabits(figures.slowdown->before) + " \u2192 " +
                                                   gigabits(figures.slowdown->after) + " Gbit/s")
               << " at " << at << ", graph 0.5 left offset 0.5,0 textcolor rgb '#d62728' front boxed\n"
               << "set style textbox opaque noborder\n";
    }
    if (heat && figures.heat->warning_at_bytes) {
        // Divided to GB like the curve's own x values. Arrow and label take number 2, so that they
        // can stand beside the fall's number 1.
        const double at = *figures.heat->warning_at_bytes / 1e9;
        script << "set arrow 2 from " << at << ", graph 0 to " << at
               << ", graph 1 nohead dashtype 3 linewidth 2 linecolor rgb '#9467bd'\n"
               << "set label 2 'warning temperature' at " << at
               << ", graph 0.15 left offset 0.5,0 textcolor rgb '#9467bd' front boxed\n"
               << "set style textbox opaque noborder\n";
    }
    // gnuplot 5.4 draws no ticks of its own on a linked axis: the step is chosen here.
    double fastest = 0;
    for (const Slice& slice : steps) {
        fastest = std::max(fastest, slice.rate / gigabit_bytes);
    }
    // Aims for about four steps up to the fastest slice: 12 Gbit/s is 1500 MB/s, a quarter of that
    // is 375, and nice_step makes it 500. With no slices it is given 0 and returns 1.
    script << "set y2tics " << nice_step(fastest * 125 / 4) << "\n";
    // The empty panel fixes both ranges at 0 to 1 to give its label a place, and frees the y range
    // again at the end, as the next panel would otherwise inherit it. The x range needs no such
    // step because the next panel sets its own.
    if (steps.empty()) {
        // gnuplot refuses a plot with no points: an empty panel that says why.
        script << "set xrange [0:1]\nset yrange [0:1]\n"
               << "set label 3 " << gnuplot_string(drive_seen ? "the drive wrote nothing during the run" : "nothing was written")
               << " at graph 0.5, graph 0.5 center\nplot NaN notitle\nset yrange [0:*]\n";
    } else {
        script << "plot $slices using 1:2 with steps linewidth 2 linecolor rgb '#1f77b4' title "
               << gnuplot_string(drive_seen ? "the drive" : "the program") << average << "\n";
    }
    // The marks above are placed in GB; left in force, they would show up again in the next panel,
    // whose x axis counts seconds.
    script << "unset arrow\nunset label\n";

    // The right axis changes its meaning here from MB/s to the backlog in GB, so the link to the
    // left axis has to go before it gets a range of its own.
    script << "set title 'Over time, each rate over the second before' offset 0,1\nset xlabel 'seconds since the start'\n"
           << "set key at screen 0.5, screen " << key_under(1) << " center top horizontal\nset y2tics auto\n"
           << "set xrange [0:" << end << "]\nset y2label 'backlog (GB)'\nunset link y2\nset y2range [0:*]\n";
    // Marks, labelled above the plot area, out of the curves' way; close ones take turns in height.
    struct Mark {
        double at;
        std::string name;
    };
    std::vector<Mark> marks;
    if (figures.drive_began) {
        marks.push_back({*figures.drive_began, "the drive begins"});
    }
    if (figures.last_write) {
        marks.push_back({*figures.last_write, "writes end"});
    }
    // Left out when the run ended with its last write, where it would lie on top of "writes end".
    if (figures.last_write && figures.wall_seconds > *figures.last_write) {
        marks.push_back({figures.wall_seconds, "on the drive"});
    }
    // The loop compares each mark only with the one before it, which finds close neighbours only
    // in order of time.
    std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    const double span = samples.empty() ? 1 : std::max(samples.back().seconds, 1e-9);
    // So far back that the first mark counts as far from its predecessor and stays low.
    double last_at = -1e300;
    bool raised = false;
    int number = 10;
    for (const Mark& mark : marks) {
        // A mark within 15% of the span after the last one takes the other height, and one further
        // off starts low again. On a span of 100 s, marks at 80, 88 and 99 come out low, high and
        // low.
        raised = (mark.at - last_at) / span < 0.15 ? !raised : false;
        last_at = mark.at;
        const double share = mark.at / span;
        // Labels near an edge are anchored on that side, so that their text runs inwards and stays
        // on the page.
        const char* side = share < 0.1 ? "left" : share > 0.9 ? "right" : "center";
        script << "set arrow " << number << " from " << mark.at << ", graph 0 to " << mark.at
               << ", graph 1 nohead dashtype 3 linewidth 2 linecolor rgb 'gray40'\n"
               << "set label " << number << " " << gnuplot_string(mark.name) << " at " << mark.at << ", graph "
               << (raised ? 1.1 : 1.03) << " " << side << " textcolor rgb 'gray30'\n";
        ++number;
    }
    script << "plot $time using 1:2 with lines linewidth 2 linecolor rgb '#ff7f0e' title 'the program'";
    if (drive_seen) {
        script << ", $time using 1:3 with lines linewidth 2 linecolor rgb '#1f77b4' title 'the drive'";
    }
    // The backlog is in GB, not a rate, so it goes on the right axis; the fourth column keeps its
    // place because a drive not seen writes NaN in the third.
    script << ", $time using 1:4 axes x1y2 with lines linewidth 1 linecolor rgb '#2ca02c' title "
              "'backlog (right axis)'\n";
    // The last panel has a single axis: the marks and the right axis go, and the y range is left
    // free at both ends, because a temperature curve drawn from 0 would look almost flat.
    if (heat) {
        script << "unset arrow\nunset label\nunset y2tics\nunset y2label\nset ytics mirror\n"
               << "set title \"The drive's temperature\" offset 0,0\nset ylabel '\u00b0C'\nset yrange [*:*]\n"
               << "set key at screen 0.5, screen " << key_under(2) << " center top horizontal\n"
               << "plot $heat using 1:2 with lines linewidth 2 linecolor rgb '#9467bd' title 'the drive'";
        // A constant drawn as a curve; it also stretches the free y range, so the limit is visible
        // even when the drive stayed well below it.
        if (warning) {
            script << ", " << *warning << " with lines dashtype 2 linewidth 1.5 linecolor rgb '#d62728' title "
                   << gnuplot_string("its warning temperature, " + fixed(*warning, 0) + " \u00b0C");
        }
        script << "\n";
    }
    script << "unset multiplot\n";
    return script.str();
}

namespace {

// gnuplot's last complaint, as "; it said: ...", from the file its standard error went to.
std::string last_line_of(int fd) {
    char text[4096];
    // Reads at most the last 4096 bytes, from an explicit offset, because gnuplot shared this
    // descriptor's position and left it at the end of what it wrote. draw calls this only after
    // gnuplot has exited, so the text is complete.
    const ssize_t n = pread(fd, text, sizeof text, std::max<off_t>(0, lseek(fd, 0, SEEK_END) - static_cast<off_t>(sizeof text)));
    if (n <= 0) {
        return "";
    }
    std::string said(text, static_cast<std::size_t>(n));
    // Trailing line breaks go first; otherwise the last line found below would be the empty one
    // after them. "a\nb\n\n" gives "b".
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
        said.pop_back();
    }
    said = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
    return said.empty() ? "" : "; it said: " + said;
}

}  // namespace

// The smallest of 1, 2, 5 or 10 times a power of ten that is not below span: for 375 the power is
// 100, 100 and 200 are too small, and the result is 500; for 700 it is 1000.
double nice_step(double span) {
    // Written as a negation so that NaN is caught along with zero and negative values, for which
    // log10 has no usable result.
    if (!(span > 0)) {
        return 1;
    }
    const double magnitude = std::pow(10.0, std::floor(std::log10(span)));
    for (const double step : {1.0, 2.0, 5.0}) {
        if (step * magnitude >= span) {
            return step * magnitude;
        }
    }
    return 10 * magnitude;
}

// Looks through the directories in the order of PATH and returns the first match. The result is an
// absolute path, which draw counts on when it cuts the directory off at the last slash.
std::optional<std::string> find_gnuplot(const char* path_variable) {
    const std::string path = path_variable != nullptr ? path_variable : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string directory = path.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry names the working directory, where anyone may have put one.
        if (directory.empty() || directory.front() != '/') {
            continue;
        }
        const std::string candidate = directory + "/gnuplot";
        struct stat file {};
        // A directory can carry the execute permission as well, hence the test for a regular file.
        // stat follows symbolic links, so a link to the program is accepted.
        if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Runs gnuplot once with the script on its standard input and svg_fd as its standard output.
// Returns nothing on success and the reason otherwise. svg_fd stays the caller's and is not closed
// here; after a failure it may already hold part of a picture.
std::optional<std::string> draw(const std::string& gnuplot, const std::string& script, int svg_fd) {
    // A home of its own, empty, so that no ~/.gnuplot of the user's runs; no variable of the
    // user's (GNUPLOT_LIB, GNUPLOT_DRIVER_DIR) reaches it either.
    const char* tmpdir = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored in favour of /tmp, so HOME is an absolute path whatever the
    // working directory.
    std::string home_pattern = std::string(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp") +
                               "/simple_ssd_write_fp_watch.XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable buffer with its
    // closing zero.
    std::vector<char> home(home_pattern.begin(), home_pattern.end());
    home.push_back('\0');
    if (mkdtemp(home.data()) == nullptr) {
        return std::string("cannot make gnuplot's empty home: ") + std::strerror(errno);
    }
    const std::string gnuplot_directory = gnuplot.substr(0, gnuplot.rfind('/'));
    std::string path_setting = "PATH=" + gnuplot_directory + ":/usr/bin:/bin";
    std::string home_setting = std::string("HOME=") + home.data();
    // These pointers lead into path_setting and home_setting, which have to stay alive and
    // unchanged until posix_spawn returns.
    char* environment[] = {path_setting.data(), home_setting.data(), nullptr};

    // Its warnings go to a file of its own, read only where it fails: a pipe it could fill.
    const std::string messages_path = std::string(home.data()) + "/messages";
    const int messages = open(messages_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The open descriptor keeps the file readable after its name is gone, and without the name the
    // directory is empty again, as rmdir requires.
    unlink(messages_path.c_str());
    int to_gnuplot[2];
    // Both pipe ends close on exec and gnuplot keeps only the copies made by dup2. If it inherited
    // the writing end, it would hold its own input open and wait for the end of it for ever.
    if (messages < 0 || pipe2(to_gnuplot, O_CLOEXEC) != 0) {
        const int error = errno;
        if (messages >= 0) {
            close(messages);
        }
        rmdir(home.data());
        return std::string("cannot start gnuplot: ") + std::strerror(error);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_gnuplot[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, svg_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, messages, STDERR_FILENO);
    std::string name = gnuplot;
    // With no arguments gnuplot takes its commands from standard input, where the script arrives.
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its reading end, so that once gnuplot has exited early the pipe has no
    // reader left and the write below cannot block on a full pipe.
    close(to_gnuplot[0]);
    std::optional<std::string> failure;
    // posix_spawn returns its error instead of setting errno. In that case there is no child to
    // wait for, and the write end is closed further down.
    if (spawn_error != 0) {
        failure = std::string("cannot start gnuplot: ") + std::strerror(spawn_error);
    } else {
        const bool sent = write_all(to_gnuplot[1], script.data(), script.size());
        // Closing the pipe is what tells gnuplot that the script has ended. It must come before
        // waitpid, or each process would wait for the other. The -1 keeps the later close from
        // running a second time on a number that may have been reused.
        close(to_gnuplot[1]);
        to_gnuplot[1] = -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // An exit status of 0 is not enough: gnuplot may have finished normally on a script that
        // was only partly sent. Death by a signal counts as failure too, and WEXITSTATUS has a
        // meaning only after WIFEXITED.
        if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failure = "gnuplot could not draw the picture" + last_line_of(messages);
        }
    }
    // Only now, as last_line_of above still reads from it.
    close(messages);
    if (to_gnuplot[1] >= 0) {
        close(to_gnuplot[1]);
    }
    rmdir(home.data());
    return failure;
}

}  // namespace watch
