// Comparing saved runs: one row a run, labels that tell them apart, the median of repeats.
#pragma once

#include "analysis.hpp"
#include "system.hpp"

#include <optional>
#include <string>
#include <vector>

namespace watch {

// One saved run: its timeline's figures, and what its JSON (where there is one) says of it.
struct SavedRun {
    std::string file;
    Figures figures;
    Timeline samples;
    std::optional<std::string> figure;  // the benchmark's, as printed
    std::optional<std::string> model;
    std::optional<std::string> host;
    std::optional<std::string> date;
    std::optional<std::uint64_t> planned;  // the run's size, as its build gave it
    std::optional<double> warning;         // the drive's warning temperature
    std::optional<WritebackThreshold> threshold;  // where the kernel began writing back
    std::string label;
};

// The facts a run's JSON gives, where it is one and holds them as strings; nothing of a file
// that is not. Nothing in it is trusted: only these fields, of the right type, are read.
void read_facts(const std::string& json_text, SavedRun& run);

// Labels each run by the first of the device's model, the host and the date that differs between
// the runs (and is known for all); by its file's name where none does. `given`, where not
// empty, is used instead, in order.
void label_runs(std::vector<SavedRun>& runs, const std::vector<std::string>& given);

// The table, one row a run, columns aligned for a person (labels may be of any width), or as CSV.
std::string comparison_table(const std::vector<SavedRun>& runs);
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

// A gnuplot script that draws every run: its rate over each hundredth of the data above, its
// drive's rate over time below, one colour and one legend entry a run.
std::string comparison_script(const std::vector<SavedRun>& runs, const std::string& title);

}  // namespace watch
