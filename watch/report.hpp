// The report of a run: every figure of it computed once, from its samples and how it ended, by
// one function, for a live run, --from and --compare alike. Every output only writes it.
#pragma once

#include "account.hpp"
#include "analysis.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watch {

// How the run ended, and what is known of it beside its samples.
struct Ending {
    std::string program;                   // the benchmark's name, where known
    std::uint64_t planned = 0;             // bytes, as its build gave them
    bool plan_known = true;                // false where `planned` is a saved timeline's own count
    int exit_status = 0;                   // the benchmark's: 128 + N for signal N
    std::optional<std::string> figure;     // the benchmark's line, as it printed it
    bool printed = true;                   // it printed its line (a saved timeline may say not)
    bool saved = false;                    // read back from a saved timeline
    std::optional<std::uint64_t> emptied;  // the old "messages"' size, where a refusal came after emptying it
    std::optional<std::string> no_drive;   // why the drive cannot be seen, where it cannot
    bool impossible_temperatures = false;  // the sensor gave readings or thresholds no drive has
    std::optional<WritebackThreshold> threshold;  // where the kernel begins writing back, read at the start
    std::optional<Context> context;        // what was measured, where it is known
};

// The sync after the benchmark's last write.
struct Sync {
    double seconds = 0;    // from the last write to the end; where `within`, the interval's length
    bool within = false;   // inside one interval between samples: `seconds` is a bound, not a measure
    std::optional<double> drive_had_data;  // seconds after the last write, where the drive's count tells
    double after_data = 0;                 // the rest of the sync, once the drive had the data
    std::optional<Flushes> flushes;        // the cache flushes in it, their time clamped to the sync's
};

struct Report {
    Ending ending;
    Timeline samples;
    Figures figures;  // what the analysis found in the samples
    // Of a stacked device, each drive's report from its own samples, in the stack's order.
    std::vector<Report> drives;

    std::optional<int> signal;  // that ended the benchmark
    bool failed = false;        // it ended with another status than 0, not by a signal
    // Ended by itself with status 0 and printed its line: only then are its rates and sync given.
    bool finished = false;
    std::optional<double> figure_rate;  // the benchmark's figure, bytes a second
    std::optional<bool> timed_sync;     // the build: its sync inside the figure's time
    std::optional<Sync> sync;           // of a finished run that wrote all it planned
    // The drive's, bytes a second over its span, idle time left out: what counts as idle depends on
    // which counters exist (the bdi's). Kept for the outputs that still give it.
    std::optional<double> span_rate;
    std::optional<double> drive_rate;   // the same, where the span is long enough to average (judged_average)
    // The drive's, whatever counters exist (Figures): over its span, idle time included; and while
    // busy writing.
    std::optional<double> drive_span_rate;
    std::optional<double> busy_writing_rate;
    // The share of the file the drive had written when the figure's clock stopped; where others
    // wrote beside, only a bound (at most).
    std::optional<double> figure_drive_share;
    bool figure_drive_share_at_most = false;
    std::optional<double> drive_span_seconds;
    double drive_times_file = 1;        // what the drive wrote, over the file
    bool others_wrote = false;          // the drive wrote more than the file (drive_wrote_more)
    std::optional<double> figure_times_drive;  // the buffered figure over the drive's rate, where it is 1.5 or more
    // Where the drive began late enough to say (Figures::drive_began): with the benchmark's sync, or
    // as the kernel's write-back reached its threshold (within half of it), or otherwise.
    bool began_with_the_sync = false;
    bool kernel_began = false;
    bool began_at_threshold = false;  // the backlog then within 5% of the kernel's threshold
    double nothing_to_do_seconds = 0;   // of the idle time, with no data waiting
    // The device's model and serial; a stacked device has none of its own: its drives' model,
    // where they share one, and their serials joined, so that runs on other drives are told apart.
    std::optional<std::string> model;
    std::optional<std::string> serial;
    std::optional<double> warning;      // the drive's warning temperature
    std::optional<HeatVerdict> heat;    // what its temperature says, where it reported one
    std::optional<std::string> busiest_drive;  // of a stacked device, whose busy time the verdict's is
};

// `drives` are the samples of the drives under a stacked device, in the order of the context's stack.
Report report_of(Ending ending, Timeline samples, const std::vector<Timeline>& drives = {});
// The same of figures the analysis found (and of the drives' reports), without their samples.
Report report_from(Ending ending, Figures figures, std::vector<Report> drives = {});

}  // namespace watch
