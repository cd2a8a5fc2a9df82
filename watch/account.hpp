// What is known of a run beside its samples: the build it ran, and what it measured.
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
    std::optional<Throttle> throttle;        // a cgroup's limit on writes to it, where one is set
};

// Where the kernel writes back and begins to hold writers back (halfway from its background
// threshold to its dirty threshold), as the analysis takes them.
KernelPoints kernel_points(const std::optional<WritebackThreshold>& threshold);

}  // namespace watch
