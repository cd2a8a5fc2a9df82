/*
 * Turns a filled-in Report into the sentences a person reads about a run. Small helpers word one
 * figure or one finding each, and summary() picks from the report's flags and optionals which
 * sentences apply and in what order. The measuring is done before this point: the thresholds here
 * mostly decide whether a figure is worth saying. Several optionals are read on the strength of
 * another field, such as the span's rate where the drive was judged, so the report has to be
 * consistent when it arrives. The verdict on what limited the run has two wordings, one from
 * samples of the program's time and one from the drive's counters, and verdict_line() chooses
 * between them.
 */
#include "summary.hpp"

#include "fields.hpp"
#include "program_time.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdlib>

namespace watch {

// The bytes written come from the figures and the bytes planned from the ending, so the two say
// how far a run that was cut short had come.
std::string of_planned(const Report& report) {
    return decimal_bytes(static_cast<double>(report.figures.written)) + " of " +
           decimal_bytes(static_cast<double>(report.ending.planned));
}

namespace {

// Where the drive had written less of the file than this when the figure's clock stopped, the
// figure is the page cache's.
constexpr double page_cache_figure_below = 0.5;

// Less than this before the first write is the file system's own bookkeeping, not worth a line.
constexpr std::uint64_t before_first_write_worth_saying = 10'000'000;

// A time for a person: a tenth of a second, or a hundredth under a tenth, so that a short time
// is never "0.0 s".
std::string seconds_words(double seconds) {
    // Only the unit is added here. A caller that joins two times in one phrase, as
    // saturated_line() does, takes the first from seconds_text() so that the unit stands once.
    return seconds_text(seconds) + " s";
}

// No decimals are kept, so a peak a fraction of a degree above the warning temperature can read as
// equal to it.
std::string degrees(double celsius) {
    return fixed(celsius, 0) + " \u00b0C";
}

// Where a SATA disk reports no temperature: the module that would give it one, or, where it is
// loaded, that the disk gives it none.
std::string drivetemp_hint(bool sata, const Context& context) {
    // drivetemp is the kernel's sensor driver for SATA disks, so for another kind of drive the
    // hint would send the reader after a module that cannot help.
    if (!sata) {
        return "";
    }
    // Both hints begin with a space and stand in parentheses, so that a caller can append the
    // result to its sentence whether or not it is empty.
    return context.drivetemp_loaded ? " (drivetemp is loaded: the drive gives it none)" : " (modprobe drivetemp gives one)";
}

// What the drive's temperature says beside its rate; nothing of a drive that cannot be seen.
std::vector<std::string> temperature_lines(const Report& report) {
    // The lines come in a fixed order: the range with the drive's own limits, a note on readings
    // left out, then at most one line that sets the heat against the fall in speed.
    const Figures& figures = report.figures;
    const Ending& account = report.ending;
    const std::optional<Thermometer> thermometer = account.context ? account.context->thermometer : std::nullopt;
    const std::optional<double> warning = report.warning;
    // Worded before the branches because two of them need it: alone where no usable reading is
    // left, and after the range where some readings were good.
    const std::string impossible = "the sensor gave impossible readings (outside " + fixed(coldest_celsius, 0) +
                                   " to " + degrees(hottest_celsius) + "), left out";
    if (!figures.heat) {
        if (account.impossible_temperatures) {
            return {impossible};
        }
        // Several drives under a stacked device each say their own.
        const bool several = account.context && account.context->stack && account.context->stack->drives.size() > 1;
        // Said only where a context was recorded and the drive could be seen. For several drives
        // stacked_drive_lines() says it of each one; for a single drive under a stack it does not,
        // so that case is still said here.
        if (account.context && !account.no_drive && !several) {
            return {"the drive reports no temperature" + drivetemp_hint(account.context->sata, *account.context)};
        }
        return {};
    }
    const Heat& heat = *figures.heat;
    std::string range = "the drive's temperature: " + fixed(heat.lowest, 0) + " to " + degrees(heat.highest);
    // Either limit may be missing. With a warning of 70 and a critical of 85 this gives "(warning
    // 70 °C, critical 85 °C)"; with the critical alone, "(critical 85 °C)" with no stray comma.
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
    if (account.impossible_temperatures) {
        lines.push_back(impossible);
    }
    // Empty where there was no slowdown. The throttling and warmed cases open their sentence with
    // it, so those verdicts need a slowdown in the figures.
    const std::string fall = figures.slowdown ? "the fall at " + decimal_bytes(figures.slowdown->at_bytes) : "";
    // The verdict is read without a test, so report.heat must be set whenever figures.heat is. In
    // the same way throttling and warmed need the temperature at the fall, and throttling and
    // warning_without_fall need the warning temperature.
    switch (*report.heat) {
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
    // There is nothing to conclude, so the range stands by itself.
    case HeatVerdict::none:
        break;
    }
    return lines;
}

// A rate for a person: Gbit/s, and under 1 Gbit/s in MB/s (or kB/s) too.
std::string per_second(double bytes_per_second) {
    return decimal_bytes(bytes_per_second) + "/s";
}
// From a gigabit a second up the second figure is held to whole MB/s instead of a unit that grows
// with the value: 2,500,000,000 bytes a second reads "2500 MB/s". Below it decimal_bytes() picks
// the unit, so that a slow rate does not shrink to "0 MB/s".
std::string rate_words(double bytes_per_second) {
    const std::string rate = gigabits(bytes_per_second) + " Gbit/s";
    return rate + " (" + (bytes_per_second < gigabit_bytes ? per_second(bytes_per_second)
                                                           : fixed(bytes_per_second / 1e6, 0) + " MB/s") + ")";
}
// A count for a person, without an exponent: one decimal under 10, none from there, and nothing
// is "0.0".
std::string about(double value) {
    // Under 0.05 one decimal would round to "0.0", so a plain "0" is given: 0.04 becomes "0", 0.06
    // becomes "0.1" and 12.4 becomes "12".
    if (value < 0.05) {
        return "0";
    }
    return value < 10 ? fixed(value, 1) : fixed(value, 0);
}
// The two rates are given in the caller's order, not sorted: a slowdown passes before and after,
// so its numbers go down, while the percentiles go up.
std::string rates_words(double from, double to) {
    return gigabits(from) + " to " + gigabits(to) + " Gbit/s (" + about(from / 1e6) + " to " + about(to / 1e6) + " MB/s)";
}

// Its write requests over its span; with `iostat_names`, iostat -x's name of each figure, so that
// the line can be held against it.
std::string requests_line(const RequestFigures& requests, const std::optional<RequestFigures>& after_fall,
                          bool iostat_names = true) {
    // Gives an empty string without the names, so the sentence reads the same with the parentheses
    // gone. stacked_drive_lines() asks for that form.
    const auto named = [&](const char* name) { return iostat_names ? std::string(" (") + name + ")" : std::string(); };
    // stacked_drive_lines() looks for the opening "its " and cuts it off before joining this to a
    // longer line, so a change of that word has to be made in both places. The busy share runs
    // from 0 to 1 and is scaled here.
    std::string line = "its write requests: " + decimal_bytes(requests.average_bytes) + named("wareq-sz") + ", " +
                       about(requests.average_ms) + " ms each" + named("w_await") + ", " + about(requests.in_flight) +
                       " in flight" + named("aqu-sz") + ", busy " + fixed(requests.busy * 100, 0) + "% of the time" +
                       named("%util");
    // Only the time per request is repeated for the part after the fall: it can be held directly
    // against the milliseconds given just before.
    if (after_fall) {
        line += "; after the fall " + about(after_fall->average_ms) + " ms each";
    }
    // Busy time counts any moment with a request in flight, whether one or sixty, so a drive that
    // works on many in parallel can show 100% with room to spare. The note keeps the figure from
    // being read as a limit.
    if (requests.busy >= 0.99) {
        line += " (busy all the time is no sign of saturation on a drive that serves many requests at once)";
    }
    return line;
}

// Expects at least one stall; summary() tests the count before calling. The longest stall is
// placed by how many bytes had been written, not by the time.
std::string stalls_line(const Stalls& stalls) {
    const std::string longest = seconds_words(stalls.longest) + " at " + decimal_bytes(stalls.longest_at_bytes);
    if (stalls.count == 1) {
        return "the drive stalled once, for " + longest;
    }
    return "the drive stalled " + std::to_string(stalls.count) + " times, the longest " + longest;
}

// The drive's idle time within its span, and why: each kind where it is a tenth of a second.
std::string idle_line(const Stalls& stalls, double nothing) {
    // The total comes first and the causes found for it follow, each with its own seconds. The
    // time with nothing to do is passed in, because the report holds it outside the stalls.
    std::string line = "between its first and last writes the drive was idle for " + seconds_words(stalls.idle_seconds);
    std::vector<std::string> kinds;
    if (stalls.waiting_seconds >= 0.05) {
        kinds.push_back("the kernel held the data below its threshold for " + seconds_words(stalls.waiting_seconds) + " of that");
    }
    if (stalls.short_seconds >= 0.05) {
        kinds.push_back("write-back did not keep it busy for " + seconds_words(stalls.short_seconds));
    }
    // Beside other causes this one needs its own seconds; as the only cause it does not, since the
    // total already gives them. Idle for 2 s, of which 1.5 s held by the kernel, ends in "and it
    // had nothing to do for" the remaining 0.5 s.
    if (nothing >= 0.05 && !kinds.empty()) {
        kinds.push_back("it had nothing to do for " + seconds_words(nothing));
    } else if (nothing >= 0.05) {
        kinds.push_back("it had nothing to do");
    }
    // The first cause follows a colon, the last an "and", those between a comma. The test for the
    // first comes before the test for the last, so a single cause gets the colon.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        line += (i == 0 ? ": " : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
    }
    line += "; left out of its average and seconds";
    return line;
}

// Takes a share from 0 to 1. Anything under 0.005 would come out as "0%", which is why callers
// test small shares against that value before they mention them.
std::string percent(double share) {
    return fixed(share * 100, 0) + "%";
}

// Each limit of the verdict in words, with the figures that decide it; `busy_of` says whose busy
// time it is, where a drive under a stacked device's gave it. The busy time is said once a line
// (`busy_said`).
std::string limit_words(Limit limit, const Verdict& verdict, bool drives_own_backlog, const std::string& busy_of,
                        bool& busy_said) {
    // Reads verdict.busy without a test, so callers check it first. It also sets the flag shared
    // by the whole line, which is why it may only be called where its words are really used.
    const auto busy = [&](const std::string& before) {
        busy_said = true;
        return before + percent(*verdict.busy) + " of the time it was not idle" + busy_of;
    };
    switch (limit) {
    case Limit::drive: {
        std::string words = "the drive: it wrote " + per_second(verdict.drive_rate) + " while up to " +
                            decimal_bytes(static_cast<double>(verdict.waited)) +
                            (drives_own_backlog ? "" : " (the machine's backlog)") + " waited for it";
        // The evidence is gathered first and joined afterwards, so that any of the reasons can be
        // missing without leaving a stray colon or comma.
        std::vector<std::string> why;
        if (verdict.busy && *verdict.busy >= 0.8 && !busy_said) {
            why.push_back(busy("busy "));
        }
        // Below a quarter of the writes the holding back is not offered as evidence for the drive.
        if (verdict.at_freerun && *verdict.at_freerun >= 0.25) {
            why.push_back("the kernel held the program back for " + percent(*verdict.at_freerun) + " of its writes");
        }
        if (verdict.sync_seconds && *verdict.sync_seconds > verdict.writes_seconds) {
            why.push_back("the sync outlasted the " + seconds_words(verdict.writes_seconds) + " of writes");
        }
        // A busy share under 80% is weak evidence and is given only where there is no other. At
        // 60% with the program held back for 30% of its writes, only the 30% is said; at 60% with
        // nothing else, the line ends in the 60%.
        if (why.empty() && verdict.busy && !busy_said) {
            why.push_back(busy("busy "));
        }
        for (std::size_t i = 0; i < why.size(); ++i) {
            words += (i == 0 ? ": " : ", ") + why[i];
        }
        return words;
    }
    // The conditional calls busy() only where the share is known and has not been said yet, so the
    // flag stays untouched when the words are left out.
    case Limit::program:
        return "the program's writes through the page cache, " + gigabits(verdict.program_rate) + " Gbit/s" +
               (busy_said || !verdict.busy ? "" : busy(": the drive was busy "));
    case Limit::kernel:
        return "the kernel's write-back: the drive was idle with data waiting for " + percent(verdict.waiting) +
               " of the time from its first to its last write";
    case Limit::others:
        // Its share is said on its own line, where the drive wrote more than the file.
        return "other writers sharing the drive";
    case Limit::throttle:
        // The limit comes from the verdict. If it were missing it would be worded as a rate of
        // zero, not read from an empty optional.
        return "a throttle of " + per_second(verdict.throttle.value_or(0)) + " on the device: the drive wrote " +
               per_second(verdict.drive_rate) + " from its first to its last write";
    // The drive's counters hold no evidence about the processors, so only the name is given; the
    // figures for this limit are worded in program_time_verdict().
    case Limit::processors:
        return limit_name(limit);
    }
    return "";
}

// "held by write-back 34% of its time", or "in the sync 40% of its time (within 0.07 s)".
std::string stretch_words(const HeldStretch& held, bool sync, const Report& report) {
    // Where the sync ended between two samples its length is known only as an upper bound, and the
    // words in parentheses say so.
    std::string words = (sync ? "in the sync " : "held by write-back ") + percent(held.share) + " of its time";
    if (sync && report.sync && report.sync->within) {
        words += " (within " + seconds_words(report.sync->seconds) + ")";
    }
    return words;
}

// What reads and discards took of the drive's busy time, by the larger first.
std::string others_words(const HeldStretch& held) {
    // Equal shares count as reads first. The smaller share is left out where it would round to
    // "0%": reads of 0.12 and discards of 0.30 give "discards took 30%, reads 12%", and with reads
    // of 0.002 only the discards are named.
    std::string words = held.reads >= held.discards ? "reads took " + percent(held.reads) : "discards took " + percent(held.discards);
    const double lesser = std::min(held.reads, held.discards);
    if (lesser >= 0.005) {
        words += std::string(held.reads >= held.discards ? ", discards " : ", reads ") + percent(lesser);
    }
    return words;
}

// What held write-back while the program waited on it, in words: a limit of `held.by`, or the
// drive and others together, where both held it.
std::string held_words(Limit limit, const HeldStretch& held, bool sync, const Verdict& verdict, const Report& report) {
    const std::string when = " while the program was " + stretch_words(held, sync, report);
    // Others in the same stretch change the drive's sentence from "the drive" to "the drive,
    // shared"; program_time_verdict() relies on that to leave out a separate part for the others.
    const bool shared = std::find(held.by.begin(), held.by.end(), Limit::others) != held.by.end();
    // An unknown busy share is shown as a question mark, so that the rest of the sentence can
    // still be given.
    const std::string busy = held.busy ? percent(*held.busy) : std::string("?");
    switch (limit) {
    case Limit::throttle: {
        // The conditional yields a temporary copy of the optional, not a reference into the
        // context. Binding it to a const reference keeps it alive to the end of this case.
        const auto& throttle = report.ending.context ? report.ending.context->throttle : std::nullopt;
        std::string words = "a throttle of " + per_second(verdict.throttle.value_or(0)) + " on the device";
        if (throttle) {
            words += " (" + terminal_safe(throttle->where) + ")";
        }
        return words + ": the drive wrote " + per_second(held.drive_rate) + when;
    }
    case Limit::drive:
        if (shared) {
            return "the drive, shared: " + others_words(held) + " of its time" + when + ", busy " + busy;
        }
        return "the drive: busy " + busy + " of the time the program was " + stretch_words(held, sync, report) +
               ", writing " + per_second(held.drive_rate);
    case Limit::others:
        return "others' requests on the drive: " + others_words(held) + " of its busy time" + when + ", the drive busy " + busy;
    // The counters show only that the drive was idle while the program waited, not which part of
    // the kernel held the data, so the possible holders are all named. The idle share is what the
    // busy share leaves: busy 0.15 reads as idle 85%.
    case Limit::kernel:
        return "the kernel holding the data back (its write-back, a memory cgroup's limit, or the block layer's own "
               "throttling): the drive was idle " +
               percent(1 - held.busy.value_or(0)) + " of the time the program was " + stretch_words(held, sync, report);
    default:
        return limit_name(limit);
    }
}

// The verdict read from the program's time, each limit with its evidence.
std::string program_time_verdict(const Verdict& verdict, const Report& report) {
    // Each limit becomes one part. A limit found in a stretch where the program was held is worded
    // with that stretch's figures by held_words(); the others fall through to the switch below.
    std::vector<std::string> parts;
    bool others_said = false;
    for (const Limit limit : verdict.by) {
        // Tells whether a stretch exists and names the current limit among its causes. It captures
        // the loop variable, so it has to be made anew for each limit.
        const auto from = [&](const std::optional<HeldStretch>& held) {
            return held && std::find(held->by.begin(), held->by.end(), limit) != held->by.end();
        };
        // The drive and others of one stretch are said together.
        if (limit == Limit::others && others_said) {
            // The drive's part has already given the reads and discards of that stretch. This
            // depends on the drive standing before the others in verdict.by, since the flag is set
            // only when the drive's part is built.
            continue;
        }
        if (from(verdict.held) || from(verdict.in_sync)) {
            // Where a limit held the program both during the writes and in the sync, only the
            // stretch of the writes is worded; the sync's is used when the limit is not in the
            // first.
            const bool sync = !from(verdict.held);
            const HeldStretch& held = sync ? *verdict.in_sync : *verdict.held;
            if (limit == Limit::drive && std::find(held.by.begin(), held.by.end(), Limit::others) != held.by.end()) {
                others_said = true;
            }
            parts.push_back(held_words(limit, held, sync, verdict, report));
            continue;
        }
        switch (limit) {
        case Limit::processors: {
            const double waiting = verdict.waiting_for_cpu.value_or(0);
            // The quota's share is capped at the whole waiting time, so that the remainder put
            // down to other programs cannot be negative. Waiting 0.30 with a quota of 0.20 gives
            // "CPU quota 20%, other programs 10%"; a quota of 0.30 or more leaves the other
            // programs out.
            const double quota = std::min(verdict.cpu_quota.value_or(0), waiting);
            std::string words = "the processors: the program waited for a CPU " + percent(waiting) + " of its time";
            if (quota >= 0.005) {
                words += " (its cgroup's CPU quota " + percent(quota) +
                         (waiting - quota >= 0.005 ? ", other programs " + percent(waiting - quota) : std::string()) + ")";
            } else {
                // With no quota share large enough to show, the whole wait is put down to other
                // programs.
                words += " (other programs on its CPUs)";
            }
            parts.push_back(words);
            break;
        }
        case Limit::program:
            parts.push_back("the program's own path through the page cache: on a CPU " + percent(verdict.on_cpu) +
                            " of its time, handing over " + rate_words(verdict.program_rate));
            break;
        case Limit::others:
            parts.push_back("other writers sharing the drive");
            break;
        // A limit that belongs to no held stretch has no figures to show here, so its name has to
        // do.
        default:
            parts.push_back(limit_name(limit));
            break;
        }
    }
    std::string line = "what limited the run: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : "; beside it, ") + parts[i];
    }
    return line;
}

std::string limited_line(const Verdict& verdict, bool drives_own_backlog, const Ending& account) {
    std::string busy_of;
    // The index is checked against the stack's drives because it comes from the verdict while the
    // list comes from the context. If it does not fit, the busy share is given without saying
    // whose it is.
    if (verdict.busiest_drive && account.context && account.context->stack &&
        *verdict.busiest_drive < account.context->stack->drives.size()) {
        const auto& drives = account.context->stack->drives;
        busy_of = " (" + counted_name(drives[*verdict.busiest_drive]) +
                  (drives.size() > 1 ? ", the busiest drive under it)" : ", the drive under it)");
    }
    std::string line = "what limited the run: ";
    // One flag serves all the limits of the line: the first one to give the busy share sets it,
    // and those after it leave the share out.
    bool busy_said = false;
    for (std::size_t i = 0; i < verdict.by.size(); ++i) {
        line += (i == 0 ? "" : "; beside it, ") + limit_words(verdict.by[i], verdict, drives_own_backlog, busy_of, busy_said);
    }
    return line;
}

}  // namespace

namespace {

// A drive's model, firmware, serial and size, each where it is known, after ", ".
std::string identity(const Device& device, bool with_serial) {
    // Each part brings its own leading ", ", so the result can follow a name directly.
    // stacked_on() cuts those two characters off where it puts the text in parentheses instead.
    std::string text;
    if (device.model) {
        text += ", " + *device.model;
    }
    if (device.firmware) {
        text += ", firmware " + *device.firmware;
    }
    if (with_serial && device.serial) {
        text += ", serial " + *device.serial;
    }
    if (device.size_bytes) {
        text += ", " + decimal_bytes(static_cast<double>(*device.size_bytes));
    }
    return text;
}

// "/dev/dm-0 (vg0-data, 2.1 GB) on nvme0n1, QEMU NVMe Ctrl, serial X, 2.1 GB"; of several drives,
// each named with what it is in parentheses.
std::string stacked_on(const Device& device, const Stack& stack) {
    // What describes the stacked device itself: its name, its RAID level and its size, each only
    // where known, so the parentheses vanish when all three are missing.
    std::string own;
    for (const auto& part : {stack.name, stack.level}) {
        if (part) {
            own += (own.empty() ? "" : ", ") + *part;
        }
    }
    if (device.size_bytes) {
        own += (own.empty() ? "" : ", ") + decimal_bytes(static_cast<double>(*device.size_bytes));
    }
    std::string text = device.name + (own.empty() ? "" : " (" + own + ")");
    // The device is still named when its drives could not be found, so that the reader knows what
    // the figures belong to.
    if (stack.drives.empty()) {
        return text + ", its drives not found";
    }
    if (stack.drives.size() == 1) {
        return text + " on " + counted_name(stack.drives[0]) + identity(stack.drives[0].device, true);
    }
    text += " on ";
    for (std::size_t i = 0; i < stack.drives.size(); ++i) {
        const StackedDrive& drive = stack.drives[i];
        const std::string what = identity(drive.device, true);
        // The test for an empty identity is needed before substr(2), which throws on a string
        // shorter than two characters. Two drives are joined by "and", three as "a, b and c".
        text += (i == 0 ? "" : i + 1 == stack.drives.size() ? " and " : ", ") + counted_name(drive) +
                (what.empty() ? "" : " (" + what.substr(2) + ")");
    }
    return text;
}

// One line a drive under a stacked device: its rate and requests from its own counts, and, of
// several, its temperature.
std::vector<std::string> stacked_drive_lines(const Report& report) {
    const Ending& account = report.ending;
    if (!account.context || !account.context->stack || account.no_drive) {
        return {};
    }
    const Stack& stack = *account.context->stack;
    std::vector<std::string> lines;
    // Both lists are walked by the same index, so report.drives must be in the order of
    // stack.drives. The loop stops at the shorter one, and a drive without figures gets no line.
    for (std::size_t i = 0; i < stack.drives.size() && i < report.drives.size(); ++i) {
        const StackedDrive& drive = stack.drives[i];
        const Figures& figures = report.drives[i].figures;
        std::string line = "drive " + counted_name(drive);
        // Compares with the last part of the device's path: "/dev/nvme0n1" gives "nvme0n1", so a
        // count taken from "nvme0n1p2" differs and is explained. A name without a slash is
        // compared whole, because npos plus one is zero.
        if (drive.counted != drive.device.name.substr(drive.device.name.rfind('/') + 1)) {
            line += " (the partition's counts: the disk has others)";
        }
        line += ": ";
        // Without an average over the drive's span only its total is given.
        if (const auto average = report.drives[i].drive_rate) {
            line += gigabits(*average) + " Gbit/s (" + fixed(*average / 1e6, 0) + " MB/s) from its first to its last write, " +
                    decimal_bytes(static_cast<double>(figures.drive_total)) + " in all";
        } else {
            line += "wrote " + decimal_bytes(static_cast<double>(figures.drive_total));
        }
        if (figures.requests) {
            const std::string requests = requests_line(*figures.requests, std::nullopt, false);
            // "its write requests" would read oddly in the middle of a line that already names the
            // drive, so the four characters of "its " are removed where they are found.
            line += "; " + (requests.rfind("its ", 0) == 0 ? requests.substr(4) : requests);
        }
        // A single drive's temperature is left to temperature_lines(), which would otherwise say
        // it a second time.
        if (stack.drives.size() > 1) {
            if (figures.heat) {
                line += "; its temperature " + fixed(figures.heat->lowest, 0) + " to " + degrees(figures.heat->highest);
                if (drive.thermometer && drive.thermometer->warning) {
                    line += " (warning " + degrees(*drive.thermometer->warning) + ")";
                }
            } else if (!drive.thermometer) {
                // Reached only where the drive has no thermometer. One that has a thermometer but
                // gave no usable readings is passed over without a word.
                line += "; it reports no temperature" + drivetemp_hint(drive.sata, *account.context);
            }
        }
        lines.push_back(line);
    }
    // The totals of the drives can add up to more than the file because the level writes copies or
    // parity. The note keeps that from being taken for other programs' writes.
    if (stack.level) {
        if (const auto note = raid_writes(*stack.level)) {
            lines.push_back(*note + ", not more written than the file");
        }
    }
    return lines;
}


// The places the kernel named, from outside the watcher: shown as a terminal may show them.
std::string at_place(const std::optional<std::string>& place) {
    return place ? " (" + terminal_safe(*place, 64) + ")" : std::string();
}

// "the program's time: on a CPU 61%, waiting for a CPU 3%, held by write-back 34%
// (balance_dirty_pages), other waits 2% (jbd2_log_wait_commit)", and what is left where the kernel
// did not tell.
std::string program_time_line(const std::optional<ProgramShares>& shares, bool judged_from_it) {
    // Without samples the line still appears, to tell the reader that the verdict rests on the
    // drive's counters alone.
    if (!shares) {
        return "the program's time was not sampled (a timeline of an older layout, or a kernel without its schedstat "
               "and wchan): what limited the run is read from the drive's counters alone";
    }
    const ProgramShares& p = *shares;
    std::string line = "the program's time: on a CPU " + percent(p.on_cpu);
    if (p.waiting_for_cpu) {
        line += ", waiting for a CPU " + percent(*p.waiting_for_cpu);
        if (p.cpu_quota && *p.cpu_quota >= 0.005) {
            line += " (its cgroup's CPU quota " + percent(*p.cpu_quota) + ")";
        }
    }
    // Only with the place of each wait known can the time off a CPU be split into write-back, sync
    // and the rest. Otherwise it is all given as one share, and the line says why.
    if (p.waits_known) {
        line += ", held by write-back " + percent(p.held_by_writeback) + at_place(p.held_at);
        // A sync too short to show as 1% is still mentioned where the kernel named the place it
        // waited in.
        if (p.in_the_sync >= 0.005 || p.sync_at) {
            line += ", in the sync " + percent(p.in_the_sync) + at_place(p.sync_at);
        }
        line += ", other waits " + percent(p.other_waits) + at_place(p.other_at);
    } else {
        line += ", off a CPU " + percent(p.other_waits) + " (where it waited is not known: its wchan could not be read)";
    }
    if (!p.waiting_for_cpu) {
        line += "; waiting for a CPU not known (no schedstat)";
    }
    // Few samples do not hide the shares, which are printed with their number, but the reader is
    // told that the verdict was not drawn from them. With enough samples and a verdict drawn from
    // the counters all the same, the shorter note is used.
    if (!p.judged) {
        line += "; from " + std::to_string(p.samples) + " samples of its state, too few to judge (" +
                std::to_string(fewest_judged_samples) + "): what limited the run is read from the drive's counters alone";
    } else if (!judged_from_it) {
        line += "; what limited the run is read from the drive's counters alone";
    }
    return line;
}

// What the drive read and discarded beside the run's writes: never silent about reads.
std::string other_requests_line(const Figures& figures) {
    // The reads must be known here; summary() tests them before calling. The discards may be
    // missing and then count as none.
    const std::uint64_t read = *figures.drive_read_bytes;
    const std::uint64_t discarded = figures.drive_discard_bytes.value_or(0);
    if (read == 0 && discarded == 0) {
        return "the drive read nothing beside the run's writes";
    }
    std::string line = "beside the run's writes the drive read " + decimal_bytes(static_cast<double>(read));
    if (discarded > 0) {
        line += " and discarded " + decimal_bytes(static_cast<double>(discarded));
    }
    // The shares are parts of the drive's busy time, so they are given only where it was busy at
    // all. Reads are stated even at 0%, discards only where they would show.
    if (figures.busy_with && figures.busy_with->busy > 0) {
        line += ": of its busy time from its first to its last write, reads took " + percent(figures.busy_with->reads);
        if (figures.busy_with->discards >= 0.005) {
            line += ", discards " + percent(figures.busy_with->discards);
        }
    }
    return line;
}

// Where the drive was busy 80% or more for a second or more: the longest stretch, and the sync.
std::string saturated_line(const Figures& figures) {
    // All stretches are added up, and the longest is singled out. Stretches from 2 to 5 s and from
    // 9 to 10 s give 4 s in all, the longest from 2 to 5; of two equally long, the earlier is
    // kept.
    double seconds = 0;
    const Saturated* longest = nullptr;
    for (const Saturated& stretch : figures.saturated) {
        seconds += stretch.to - stretch.from;
        if (!longest || stretch.to - stretch.from > longest->to - longest->from) {
            longest = &stretch;
        }
    }
    std::string line = "the drive saturated (busy " + percent(saturated_busy) + " of the time or more)";
    if (longest) {
        line += " for " + seconds_words(seconds) + ", the longest from " + seconds_text(longest->from) + " to " +
                seconds_words(longest->to) + " (busy " + percent(longest->busy) + ")";
    }
    // With no stretch during the writes the sync is the only thing to name, so the sentence loses
    // its comma and "and".
    if (figures.sync_saturated) {
        line += longest ? ", and over the sync" : " over the sync";
    }
    return line;
}
}  // namespace

// The serial is given for drives under a stack, where it tells like drives apart, and left out for
// a plain device. An unknown device leaves the mount on its own, without the semicolon.
std::string measured(const Context& context) {
    std::string text;
    if (context.device && context.stack) {
        text = stacked_on(*context.device, *context.stack);
    } else if (context.device) {
        text = context.device->name + identity(*context.device, false);
    }
    if (context.mount) {
        text += (text.empty() ? "" : "; ") + context.mount->type + " on " + context.mount->point;
    }
    return text;
}

std::string where_and_when(const Context& context) {
    std::vector<std::string> parts;
    // An unknown kernel is turned into an empty string instead of a bare "Linux ", so that the
    // loop drops it like any other missing part.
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
    // A build recorded with no writes has nothing to describe, so its part is left out.
    if (context.build && context.build->writes > 0) {
        text += (text.empty() ? "" : "; ") + std::to_string(context.build->writes) + " \u00d7 " +
                std::to_string(context.build->payload) + " bytes, sync " +
                (context.build->timed_sync ? "timed" : "not timed");
    }
    return text;
}

std::vector<std::string> summary(const Report& report) {
    const Figures& figures = report.figures;
    const Ending& account = report.ending;
    std::vector<std::string> lines;
    const std::string seconds = seconds_words(figures.wall_seconds);
    const std::string written = decimal_bytes(static_cast<double>(figures.written));
    // The signal is tested first, so that an interrupted run is reported as interrupted even if it
    // also counts as failed.
    if (report.signal) {
        lines.push_back("interrupted by " + signal_name(*report.signal) + " after " +
                        of_planned(report) + ", in " + seconds);
    } else if (report.failed && account.emptied && figures.written == 0) {
        // This wording needs an emptied file and not one byte written. Once something was written
        // the next branch applies, which says how far the run came.
        lines.push_back("the benchmark refused after emptying the old \"messages\" (" +
                        decimal_bytes(static_cast<double>(*account.emptied)) + "): its line above says why");
    } else if (report.failed) {
        lines.push_back("the benchmark failed after " + of_planned(report) + ": its line above says why");
    } else if (!account.printed) {
        lines.push_back("the timeline ends after " + written + " written, in " + seconds +
                        ", with no line from the benchmark: the run was stopped before it finished");
    } else {
        std::string wrote = "wrote " + written + " in " + seconds;
        // The figure is quoted as the text the benchmark printed, not computed again, so it agrees
        // with the benchmark's own line.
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
        if (const auto& throttle = account.context->throttle) {
            lines.push_back("a throttle holds writes to the device to " +
                            per_second(static_cast<double>(throttle->bytes_per_second)) + " (" +
                            terminal_safe(throttle->where, 256) + (throttle->device.empty() ? "" : ", " + terminal_safe(throttle->device, 64)) + ")");
        }
    }
    // The sync's time, once; where no drive can be seen, only its end.
    if (report.sync && account.no_drive) {
        // When the drive cannot be seen, the sentence speaks only of the sync's end and claims
        // nothing about when the drive had the data. An end that fell between two samples is given
        // as a bound.
        lines.push_back(report.sync->within ? "the sync ended within " + seconds_words(report.sync->seconds) +
                                                  " of the benchmark's last write (inside one interval between samples)"
                                            : "the sync ended " + seconds_words(report.sync->seconds) +
                                                  " after the benchmark's last write");
    } else if (report.sync && report.sync->drive_had_data && !report.sync->within) {
        const Sync& sync = *report.sync;
        std::string line = "the drive had the data " + seconds_words(*sync.drive_had_data) +
                           " after the benchmark's last write";
        // Time after the data arrived is mentioned from 5 ms on. Flush times are counted in
        // milliseconds and divided by 1000 here, so 120 ms is passed on as 0.12 s.
        if (sync.after_data >= 0.005) {
            line += "; the sync took " + seconds_words(sync.after_data) + " more (the file system's commit";
            if (sync.flushes && sync.flushes->count > 0) {
                line += " and " + std::to_string(sync.flushes->count) +
                        (sync.flushes->count == 1 ? " cache flush, " : " cache flushes, ") +
                        seconds_words(static_cast<double>(sync.flushes->ms) / 1000) + " of them the drive's";
            }
            line += ")";
        }
        lines.push_back(line);
    } else if (report.sync && report.sync->within) {
        lines.push_back("the drive had it all within " + seconds_words(report.sync->seconds) +
                        " of the benchmark's last write (the sync, inside one interval between samples)");
    } else if (report.sync) {
        lines.push_back("the drive had it all " + seconds_words(report.sync->seconds) +
                        " after the benchmark's last write (the sync)");
    }
    if (account.no_drive) {
        lines.push_back("the drive's rate cannot be shown: " + *account.no_drive);
    } else if (!figures.drive_span) {
        lines.push_back("the drive wrote nothing during the run");
    } else {
        // Read without a test: the report must hold the span's seconds wherever the figures hold a
        // span.
        const double drive_seconds = *report.drive_span_seconds;
        if (figures.drive_before >= before_first_write_worth_saying) {
            lines.push_back("before the benchmark's first write the drive wrote " +
                            decimal_bytes(static_cast<double>(figures.drive_before)) +
                            " already waiting (the sync before its clock), left out of its figures");
        }
        if (report.others_wrote) {
            lines.push_back("the drive wrote " + decimal_bytes(static_cast<double>(figures.drive_total)) + ", " +
                            fixed(report.drive_times_file, 2) +
                            " times the file: other writers, or the file system's own copies (a journal of the data, "
                            "duplicated metadata), shared the drive, and its figures count them too");
        }
        // The sync is tested before the kernel's threshold, because a drive that started only with
        // the sync was not started by a filling page cache.
        if (report.began_with_the_sync) {
            lines.push_back("the drive began writing " + seconds_words(*figures.drive_began) +
                            " in, with the benchmark's sync, when the page cache held " +
                            decimal_bytes(static_cast<double>(figures.backlog_when_began)));
        } else if (report.kernel_began) {
            // The threshold is read on the strength of report.kernel_began, which therefore must
            // not be set without one. An approximate threshold is marked "about".
            const std::string threshold = (account.threshold->approximate ? "about " : "") +
                                          decimal_bytes(static_cast<double>(account.threshold->bytes));
            const std::string held = decimal_bytes(static_cast<double>(figures.backlog_when_began));
            lines.push_back("the kernel began writing back " + seconds_words(*figures.drive_began) + " in, when the page cache " +
                            (report.began_at_threshold ? "reached its threshold (" + threshold + ")"
                                                       : "held " + held + " (it begins at " + threshold + ")"));
        } else if (figures.drive_began) {
            lines.push_back("the drive began writing " + seconds_words(*figures.drive_began) + " in, when the page cache held " +
                            decimal_bytes(static_cast<double>(figures.backlog_when_began)));
        }
        // Three grades follow: a span with an average but too short for anything finer, a span too
        // short even for that, and a judged one, which gets the lines on seconds, stalls, falls
        // and the verdict.
        if (!figures.judged && figures.averaged) {
            const double rate = *report.span_rate;
            lines.push_back("the drive: " + rate_words(rate) + " from its first to its last write, " +
                            decimal_bytes(static_cast<double>(figures.drive_total)) + " in " + seconds_words(drive_seconds) +
                            ": too short for its seconds, stalls and falls");
        } else if (!figures.judged) {
            lines.push_back("the drive wrote " + decimal_bytes(figures.drive_span->bytes) + " in " +
                            seconds_words(drive_seconds) + ": too short to judge the drive");
        } else {
            const double rate = *report.span_rate;
            lines.push_back("the drive: " + gigabits(rate) + " Gbit/s (" + fixed(rate / 1e6, 0) +
                            " MB/s) from its first to its last write, " +
                            decimal_bytes(static_cast<double>(figures.drive_total)) + " in all");
            if (figures.page_cache_rate) {
                lines.push_back("of that, the page cache's write-back through its bdi: " + rate_words(*figures.page_cache_rate) +
                                ", " + percent(figures.page_cache_share) +
                                " of its bytes (direct writers and the journal's own writes left out; other partitions "
                                "of the disk and other programs' buffered writes in)");
            }
            if (report.figure_times_drive) {
                // One decimal under 10 times and none from there, since a tenth says little about
                // a large ratio.
                const double times = *report.figure_times_drive;
                lines.push_back("the benchmark's figure is " + (times >= 10 ? fixed(times, 0) : fixed(times, 1)) +
                                " times the drive's: the page cache took the writes faster than the drive "
                                "(simple_ssd_write_fp_timed_sync gives the drive's figure)");
            }
            if (figures.stalls.idle_seconds >= 0.05) {
                lines.push_back(idle_line(figures.stalls, report.nothing_to_do_seconds));
            }
            if (figures.stalls.unseen_seconds >= 0.05) {
                lines.push_back("for " + seconds_words(figures.stalls.unseen_seconds) +
                                " the drive wrote nothing while the machine's pages were under write-back: held "
                                "above it (a throttle) or another device's, which only its bdi's figures in "
                                "/sys/kernel/debug tell apart; counted neither as idle nor as a stall");
            }
            if (figures.requests) {
                lines.push_back(requests_line(*figures.requests, figures.requests_after_fall));
            }
            // The median stands for the whole set: where it is known, both percentiles and the
            // slowest and fastest seconds are read without a test.
            if (figures.median_second) {
                lines.push_back("second by second: a median of " + rate_words(*figures.median_second) +
                                ", 90% of the seconds at " +
                                rates_words(*figures.fifth_percentile, *figures.ninety_fifth_percentile) + ", the slowest " +
                                gigabits(*figures.slowest_second) + " Gbit/s, the fastest " +
                                gigabits(*figures.fastest_second) + " Gbit/s");
            }
            if (figures.stalls.count > 0) {
                lines.push_back(stalls_line(figures.stalls));
            }
            if (figures.slowdown) {
                lines.push_back("at " + decimal_bytes(figures.slowdown->at_bytes) + ", " +
                                seconds_words(figures.slowdown->at_seconds) + " in, the drive fell from " +
                                rates_words(figures.slowdown->before, figures.slowdown->after));
            } else if (figures.stalls.count > 0) {
                // The drive cannot be called steady right after a line about its stalls, so only
                // the lack of a lasting slowdown is stated.
                lines.push_back("no slowdown that lasted");
            } else {
                lines.push_back("the drive held steady: no slowdown that lasted");
            }
            if (figures.drive_read_bytes) {
                lines.push_back(other_requests_line(figures));
            }
            if (!figures.saturated.empty() || figures.sync_saturated) {
                lines.push_back(saturated_line(figures));
            }
            // The line is also wanted where a verdict exists without samples of the program's
            // time, since it then explains what the verdict was read from.
            if (figures.program_time || (figures.verdict && !figures.verdict->by.empty())) {
                lines.push_back(program_time_line(figures.program_time,
                                                  figures.verdict && figures.verdict->from_program_time));
            }
            if (const std::string verdict = verdict_line(report); !verdict.empty()) {
                lines.push_back(verdict);
            }
        }
    }
    // From here on the lines do not depend on the drive having been judged; the two helpers return
    // nothing where they do not apply.
    for (const std::string& line : stacked_drive_lines(report)) {
        lines.push_back(line);
    }
    for (const std::string& line : temperature_lines(report)) {
        lines.push_back(line);
    }
    if (figures.drives_own_backlog && account.context && account.context->bdi_may_miss_the_run) {
        lines.push_back("before Linux 6.10 the drive's own backlog is the root cgroup's: the benchmark runs in "
                        "another, whose pages may not be counted");
    }
    const std::string largest = decimal_bytes(static_cast<double>(figures.largest_backlog));
    // The two sizes are compared as printed text, not as bytes: if they differ by less than the
    // rounding shows, the reader would see the same number twice, so the second is replaced by
    // words.
    const bool said = report.kernel_began && report.began_at_threshold &&
                      largest == decimal_bytes(static_cast<double>(figures.backlog_when_began));
    const std::string what = figures.drives_own_backlog ? "backlog of the drive in the page cache" : "backlog in the page cache";
    lines.push_back((said ? "the " + what + " grew no larger than when write-back began" : "the largest " + what + ": " + largest) +
                    (figures.drives_own_backlog ? "" : " (the whole machine's: the drive's own needs /sys/kernel/debug)"));
    return lines;
}

// Empty where there is nothing to say, which is the case without a visible drive, for a span too
// short to judge, or for a verdict that names no limit; summary() then adds no line.
std::string verdict_line(const Report& report) {
    const Figures& figures = report.figures;
    if (report.ending.no_drive || !figures.judged || !figures.verdict || figures.verdict->by.empty()) {
        return "";
    }
    const Verdict& verdict = *figures.verdict;
    std::string line = verdict.from_program_time ? program_time_verdict(verdict, report)
                                                 : limited_line(verdict, figures.drives_own_backlog, report.ending);
    // The buffered build's figure, on any machine with memory to spare: the page cache's.
    if (report.figure_drive_share && *report.figure_drive_share < page_cache_figure_below) {
        // The page cache's part is what the drive had not yet written when the figure's clock
        // stopped: a drive share of 0.2 reads as 80%. If the 0.2 is only an upper bound, the
        // cache's part becomes a lower one, hence "at least".
        line += std::string("; the page cache took ") + (report.figure_drive_share_at_most ? "at least " : "") +
                percent(1 - *report.figure_drive_share) + " of the file: the figure is the page cache's speed, not the drive's";
    }
    return line;
}

}  // namespace watch
