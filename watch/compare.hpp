// Comparing saved runs: one row a run, labels that tell them apart, the median of repeats.
#pragma once

#include "report.hpp"

#include <optional>
#include <string>
#include <vector>

namespace watch {

// One run of the comparison: its timeline's file, its report, and the label that tells it apart.
struct SavedRun {
    std::string file;
    Report report;
    std::string label;
    const Figures& figures() const { return report.figures; }
};

// Labels the runs by the facts that differ between them, in the order device, model, serial, host,
// size and program, as many as it takes to tell them apart ("vda 8 GB timed-sync"); the file's
// name only for runs that still share a label (never the date, which says when, not which run). `given`, where not empty, is used
// instead, in order.
void label_runs(std::vector<SavedRun>& runs, const std::vector<std::string>& given);

// The table, one row a run, for a person: a heading of names over their units, columns aligned
// (labels may be of any width), and the facts that are the same in every run on one line above
// it ("all runs: vm, Linux 6.18, ext4"). It holds the columns that compare runs at a glance, none
// that only repeats the label, within `table_width` columns where the labels leave room.
constexpr std::size_t table_width = 120;
std::string comparison_table(const std::vector<SavedRun>& runs);
// The same for a script: every column, snake_case names that carry their units, raw numbers in
// SI units, empty cells where a value is unknown, quoted as RFC 4180 asks.
std::string comparison_csv(const std::vector<SavedRun>& runs);

// The median of values, with the smallest, the largest and the spread, (largest − smallest) /
// median. Nothing where there are no values.
struct Spread {
    double median = 0;
    double smallest = 0;
    double largest = 0;
    double spread = 0;
};
std::optional<Spread> spread_of(std::vector<double> values);

// "median 7.50 Gbit/s over 5 runs (6.71 to 8.65; spread 26%)", of rates in bytes per second.
std::string median_line(const std::string& what, const Spread& spread, std::size_t runs);

// A gnuplot script that draws every run: its rate over slices of the data above (those of a run's
// own picture), its full seconds inside the drive's span below, one colour and one legend entry a
// run. Where the runs' rates differ by more than ten times, the rates are on a logarithmic axis.
std::string comparison_script(const std::vector<SavedRun>& runs, const std::string& title);

}  // namespace watch
