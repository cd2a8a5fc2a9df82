// The run's figures for Prometheus, in its text exposition format, for node_exporter's textfile
// collector: base units (bytes, seconds, celsius), one prefix, the drive and the run as labels.
#pragma once

#include "report.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace watch {

// The medians of a repetition, beside its last run.
struct RepeatMedians {
    std::size_t runs = 0;
    std::optional<double> figure_bytes_per_second;
    std::optional<double> drive_bytes_per_second;
};

// A run that did not finish (failed, interrupted) gives its exit status and what it measured, but
// no rate.
std::string prometheus_text(const Report& report, const std::optional<RepeatMedians>& repeat = std::nullopt);

// A label's value as the format takes it: backslash, quote and newline escaped, and each byte
// that is not UTF-8 replaced, since one such byte makes node_exporter skip the whole file.
std::string label_value(const std::string& text);

}  // namespace watch
