/*
 * Builds a Report in two stages. The first turns the samples into figures, doing the same
 * beforehand for each drive's timeline, since the run's figures take the drives' figures as input.
 * The second works from the ending and the figures alone: it settles how the run ended, then
 * derives rates, ratios and the reason the drive began writing. Values that could not be measured
 * mostly stay empty optionals, so a reader can tell unknown from zero.
 */
#include "report.hpp"

#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace watch {

namespace {

std::optional<double> warning_of(const std::optional<Thermometer>& thermometer) {
    return thermometer ? thermometer->warning : std::nullopt;
}

// The sync of a finished run, from the benchmark's last write to the end.
std::optional<Sync> sync_of(const Figures& figures) {
    if (!figures.last_write) {
        return std::nullopt;
    }
    Sync sync;
    sync.within = figures.sync_within.has_value();
    // A sync time the benchmark's figures already hold wins over the one worked out from the end
    // of the run.
    sync.seconds = figures.sync_within.value_or(figures.wall_seconds - *figures.last_write);
    if (figures.data_on_drive) {
        // Data that reached the drive before the last write counts as there at the last write, so
        // neither part goes negative. With the last write at 22 s and the end at 30 s, data on the
        // drive at 27 s gives 5 s and 3 s; at 21 s it gives 0 s and 8 s.
        const double had_data = std::max(*figures.data_on_drive, *figures.last_write);
        sync.drive_had_data = had_data - *figures.last_write;
        sync.after_data = figures.wall_seconds - had_data;
    }
    sync.flushes = figures.sync_flushes;
    return sync;
}

// The build, from what was measured or else the benchmark's name.
std::optional<bool> timed_sync_of(const Ending& ending) {
    if (ending.context && ending.context->build) {
        return ending.context->build->timed_sync;
    }
    if (ending.program.empty()) {
        return std::nullopt;
    }
    const std::string timed = "_timed_sync";
    // The size test comes first because the subtraction is unsigned and would wrap on a shorter
    // name. A name that is nothing but the suffix does not count.
    return ending.program.size() > timed.size() &&
           ending.program.compare(ending.program.size() - timed.size(), timed.size(), timed) == 0;
}

}  // namespace

Report report_of(Ending ending, Timeline samples, const std::vector<Timeline>& drives) {
    // A reference into `ending`, so it must not be used once `ending` is moved into report_from
    // below.
    const std::optional<Context>& context = ending.context;
    std::vector<Report> drive_reports;
    std::vector<Figures> drive_figures;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        Ending drive_ending;
        drive_ending.planned = ending.planned;
        drive_ending.threshold = ending.threshold;
        // Drives are matched to the stack by index, so both lists must be in the same order. A
        // timeline beyond the stack's end gets no thermometer.
        if (context && context->stack && i < context->stack->drives.size()) {
            drive_ending.context = Context{};
            drive_ending.context->thermometer = context->stack->drives[i].thermometer;
        }
        // The nested call passes no drive timelines, so the recursion is one level deep.
        drive_reports.push_back(report_of(std::move(drive_ending), drives[i]));
        drive_figures.push_back(drive_reports.back().figures);
    }
    std::optional<double> throttle;
    if (context && context->throttle) {
        throttle = static_cast<double>(context->throttle->bytes_per_second);
    }
    Figures figures = figures_of(samples, ending.planned, warning_of(context ? context->thermometer : std::nullopt),
                                 kernel_points(ending.threshold), drive_figures,
                                 timed_sync_of(ending).value_or(false), throttle);
    Report report = report_from(std::move(ending), std::move(figures), std::move(drive_reports));
    report.samples = std::move(samples);
    return report;
}

Report report_from(Ending ending, Figures figures_found, std::vector<Report> drives) {
    Report report;
    report.ending = std::move(ending);
    report.figures = std::move(figures_found);
    report.drives = std::move(drives);
    // The parameters have been moved from: everything below reads the report's own copies.
    const Ending& end = report.ending;
    const std::optional<Context>& context = end.context;
    const Figures& figures = report.figures;
    report.warning = warning_of(context ? context->thermometer : std::nullopt);
    // Statuses above 128 follow the shell's convention for a death by signal: 137 is signal 9.
    // Such a run has `signal` set, not `failed`.
    if (end.exit_status > 128) {
        report.signal = end.exit_status - 128;
    } else {
        report.failed = end.exit_status != 0;
    }
    report.finished = !report.signal && !report.failed && end.printed;
    report.figure_rate = end.figure ? printed_rate(*end.figure) : std::nullopt;
    report.timed_sync = timed_sync_of(end);
    if (report.finished) {
        report.sync = sync_of(figures);
    }
    if (figures.drive_span) {
        report.span_rate = average_rate(*figures.drive_span);
        report.drive_span_seconds = figures.drive_span->end - figures.drive_span->start;
    }
    report.drive_rate = judged_average(figures);
    report.drive_span_rate = figures.drive_span_rate;
    report.busy_writing_rate = figures.busy_writing_rate;
    report.figure_drive_share = figures.figure_drive_share;
    report.figure_drive_share_at_most = figures.figure_drive_share_at_most;
    // The floor of 1 avoids dividing by zero when nothing was written.
    report.drive_times_file =
        static_cast<double>(figures.drive_total) / static_cast<double>(std::max<std::uint64_t>(figures.written, 1));
    report.others_wrote = drive_wrote_more(figures);
    // An unknown build is treated as one without a timed sync. A figure of 3 GB/s over a span rate
    // of 1 GB/s gives 3; at 1.4 GB/s the field stays empty.
    if (report.span_rate && *report.span_rate > 0 && report.figure_rate && !report.timed_sync.value_or(false) &&
        *report.figure_rate > 1.5 * *report.span_rate) {
        report.figure_times_drive = *report.figure_rate / *report.span_rate;
    }
    if (figures.drive_began) {
        report.began_with_the_sync = figures.last_write && *figures.drive_began >= *figures.last_write - 0.1;
        // Only near the threshold is it the kernel's doing; far below, something else began it.
        const double threshold = end.threshold ? static_cast<double>(end.threshold->bytes) : 0;
        const auto backlog = static_cast<double>(figures.backlog_when_began);
        // With a threshold of 1000 MB, a backlog of 480 MB is neither, 700 MB is the kernel's
        // start, and 960 MB is also at the threshold. Without a threshold both stay false, though
        // 0 >= 0 would hold.
        report.kernel_began = !report.began_with_the_sync && end.threshold && backlog >= 0.5 * threshold;
        report.began_at_threshold = report.kernel_began && std::abs(backlog - threshold) <= 0.05 * threshold;
    }
    report.nothing_to_do_seconds =
        figures.stalls.idle_seconds - figures.stalls.waiting_seconds - figures.stalls.short_seconds;
    if (figures.heat) {
        report.heat = heat_verdict(*figures.heat, figures.judged && figures.slowdown.has_value(), report.warning);
    }
    if (figures.verdict && figures.verdict->busiest_drive && context && context->stack &&
        *figures.verdict->busiest_drive < context->stack->drives.size()) {
        report.busiest_drive = "/dev/" + context->stack->drives[*figures.verdict->busiest_drive].counted;
    }
    if (context && context->device) {
        report.model = context->device->model;
        report.serial = context->device->serial;
        const bool own = report.model || report.serial;
        // Only a device with neither model nor serial borrows from its drives, and only from up to
        // four. The model needs all of them to agree; serials are joined, skipping drives without
        // one, as in "A1+B2".
        if (!own && context->stack && !context->stack->drives.empty() && context->stack->drives.size() <= 4) {
            const auto& drives = context->stack->drives;
            const auto shared = drives.front().device.model;
            if (shared && std::all_of(drives.begin(), drives.end(), [&](const StackedDrive& d) { return d.device.model == shared; })) {
                report.model = shared;
            }
            std::string serials;
            for (const StackedDrive& drive : drives) {
                if (drive.device.serial) {
                    serials += (serials.empty() ? "" : "+") + *drive.device.serial;
                }
            }
            if (!serials.empty()) {
                report.serial = serials;
            }
        }
    }
    return report;
}

}  // namespace watch
