// What is known of a run beside its samples: the build it ran, what it measured, how it ended.
#pragma once

#include "analysis.hpp"
#include "stack.hpp"
#include "system.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

// The build, as the benchmark's --version gives it.
struct Build {
    std::uint64_t payload = 0;
    std::uint64_t writes = 0;
    std::uint64_t total = 0;
    bool timed_sync = false;
};
std::optional<Build> parse_build(std::string_view version_text);

// What was measured: the drive, its file system, the machine, the build. Every text in it comes
// from outside the watcher; each field is given only where it is known.
struct Context {
    std::optional<Device> device;
    std::optional<Mount> mount;
    Machine machine;
    std::optional<Build> build;
    std::optional<Thermometer> thermometer;  // the drive's, where it reports its temperature
    bool sata = false;                       // a SATA disk, which drivetemp gives one
    bool drivetemp_loaded = false;           // drivetemp is loaded: a SATA disk without a sensor has none for it
    bool bdi_may_miss_the_run = false;       // the drive's own backlog may leave the run's pages out
    std::optional<Stack> stack;              // the drives under it, where the device is a stacked one
};

// What the summary says of a run beside its samples: how it ended.
struct Account {
    std::uint64_t planned = 0;
    std::optional<std::string> no_drive;  // why the drive cannot be seen, where it cannot
    std::optional<std::string> figure;    // the benchmark's, as it printed it
    std::optional<int> signal;            // that ended the benchmark
    bool failed = false;                  // it failed after it started writing
    std::optional<std::uint64_t> emptied; // the old "messages"' size, where a refusal came after emptying it
    bool saved = false;                   // the account of a saved timeline
    bool printed = true;                  // the benchmark printed its line (a saved timeline may say not)
    bool impossible_temperatures = false; // the sensor gave readings or thresholds no drive has
    std::optional<WritebackThreshold> threshold;  // where the kernel begins writing back, read at the start
    std::optional<Context> context;       // what was measured, where it is known (not of a saved timeline)
    std::vector<Figures> drive_figures;   // of each drive of the context's stack, in its order
};

// Where the kernel writes back and begins to hold writers back (halfway from its background
// threshold to its dirty threshold), as the analysis takes them.
KernelPoints kernel_points(const std::optional<WritebackThreshold>& threshold);

}  // namespace watch
