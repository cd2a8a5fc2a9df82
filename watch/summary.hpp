// The summary's sentences: how a run ended, what was measured, and what the drive did.
#pragma once

#include "report.hpp"

#include <string>
#include <vector>

namespace watch {

// "/dev/nvme0n1, Samsung SSD 980, firmware 1B4QFXO7, 1.0 TB; ext4 on /mnt/data"
std::string measured(const Context& context);
// "host, Linux 6.1.0, 2026-12-22T10:55:00+01:00; 4000 × 10000000 bytes, sync not timed"
std::string where_and_when(const Context& context);

// "1.9 GB of 4.0 GB": what was written of what was planned.
std::string of_planned(const Report& report);

// Lines a person reads, one fact each, each true of the run as it went.
std::vector<std::string> summary(const Report& report);

// What limited the run, with its evidence, in one line: the summary's, the picture's title.
// Empty where the run was not judged.
std::string verdict_line(const Report& report);

}  // namespace watch
