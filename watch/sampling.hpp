// Watching a run of the benchmark: sampling the system while it runs, relaying its output, and
// the status line on a terminal.
#pragma once

#include "analysis.hpp"
#include "child.hpp"
#include "stack.hpp"
#include "system.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

struct Run {
    Timeline samples;
    int status = 0;                   // the benchmark's, or 128 + the signal that ended it
    std::string output;               // what it wrote on standard output
    std::uint64_t stream_bytes = 0;   // what it wrote on both its standard streams
    std::optional<int> output_error;  // where passing its output on failed
    std::optional<StartFailure> start_failure;
    std::size_t impossible_readings = 0;  // of the drive's sensor, outside the plausible range
    std::vector<Timeline> drives;     // of each drive under a stacked device, sample for sample
};

// Runs `benchmark` and samples it every `interval` seconds until it exits; the drives of `stack`
// too, where the drive is a stacked device.
Run watch_benchmark(const std::string& benchmark, double interval, std::uint64_t planned, const Drive& drive,
                    const std::optional<Thermometer>& thermometer, const std::optional<Stack>& stack = std::nullopt);

// One more of the benchmark's state samples blocked at `place` (a wchan name, or "?"): at most
// most_wait_places places are kept, "?" among them, and further ones are counted as "?".
void count_wait(ProgramTime& time, std::string_view place);

// A run the benchmark refused before its clock started (no room, a limit, the lock): it exited
// with its failure having written nothing to "messages", only its line.
bool refused(const Run& run);

}  // namespace watch
