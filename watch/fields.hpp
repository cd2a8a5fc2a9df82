// The table of fields: each value the outputs write of a run is one row, with its names in the
// JSON, Prometheus and the comparison, its unit, its help, and how it is read from the report.
// The JSON, Prometheus and comparison writers are loops over it.
#pragma once

#include "report.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace watch {

// What a value is, which says how each output writes it: rates as bits a second in the JSON and
// the CSV, bytes a second in Prometheus, Gbit/s on the screen.
enum class Unit { text, flag, count, bytes, seconds, rate, share, ratio, celsius, names };

using Value = std::variant<bool, std::uint64_t, double, std::string, std::vector<std::string>>;

// Where Prometheus gives a series of it: of the run, of each drive under a stacked device, both.
enum class Series { none, run, drives, run_and_drives };

struct Field {
    Unit unit = Unit::count;
    std::optional<Value> (*read)(const Report&) = nullptr;  // nothing where it is not known
    const char* json_key = nullptr;
    const char* json_group = nullptr;  // the object it stands in, where not the top one
    const char* drive_key = nullptr;   // its key in each stacked drive's entry
    const char* metric = nullptr;      // Prometheus', after the prefix
    const char* help = nullptr;        // Prometheus' HELP
    Series series = Series::none;
    bool finished_only = false;        // Prometheus gives it only of a run that finished
    const char* csv_name = nullptr;    // the comparison's CSV column
    const char* heading = nullptr;     // the comparison table's column, where the screen shows it
    const char* heading_unit = "";
    std::optional<std::string> (*cell)(const Report&) = nullptr;  // the screen's cell, where not by its unit
    // The words where every run has one value, of the first run and its cell.
    std::string (*all_runs)(const Report& first, const std::string& cell) = nullptr;
    const char* none = nullptr;        // the words where no run has one

    Field json(const char* key, const char* group = nullptr) const;
    Field drive(const char* key) const;
    Field prometheus(const char* name, const char* text, Series where = Series::run) const;
    Field finished() const;
    Field csv(const char* name) const;
    Field table(const char* name, const char* unit = "") const;
    Field shown(std::optional<std::string> (*screen)(const Report&)) const;
    Field same(std::string (*words)(const Report& first, const std::string& cell)) const;
    Field unknown(const char* words) const;
};

// Every field, in the comparison's order, then the JSON's.
const std::vector<Field>& fields();

// The value as written, at the precision it was measured to: whole bytes and bytes a second,
// seconds to the microsecond, shares and ratios to a millionth, degrees to a thousandth; so
// 5.763, never 5.763000000000002. Rates are in bytes a second; `bits` gives bits a second.
double measured(double value, Unit unit, bool bits = false);

// A time as a person reads it, in seconds: to a tenth, or to a hundredth under a tenth, so that a
// short time is never "0.0"; "0" under half a hundredth.
std::string seconds_text(double seconds);

// 8 GB, 600 MB, 4.29 GB: a size as a person says it.
std::string size_words(double bytes);

// The number of a value as a script reads it back: the shortest text that gives the same double,
// without an exponent.
std::string plain_number(double value);

}  // namespace watch
