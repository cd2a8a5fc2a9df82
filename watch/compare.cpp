#include "compare.hpp"

#include "fields.hpp"
#include "picture.hpp"
#include "system.hpp"
#include "text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace watch {

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// What a run's cell holds: text (a fact, or a number as a person reads it) for the screen, and
// the raw number or text for a script. Nothing where it is not known.
struct Cell {
    // Empty turns into a dash in the table.
    std::optional<std::string> screen;
    // Empty turns into an empty field, so a script can tell an unknown value from 0.
    std::optional<std::string> csv;
};

// A value as a person reads it in the table, by its unit: Gbit/s, GB, seconds to a tenth, percent.
std::optional<std::string> screen_text(const Value& value, Unit unit) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return shown(*text);
    }
    if (const auto* names = std::get_if<std::vector<std::string>>(&value)) {
        std::string joined;
        for (const std::string& name : *names) {
            joined += (joined.empty() ? "" : "+") + name;
        }
        return joined.empty() ? std::nullopt : std::optional(shown(joined));
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return std::string(*flag ? "yes" : "no");
    }
    const double number = std::holds_alternative<double>(value) ? std::get<double>(value)
                                                                 : static_cast<double>(std::get<std::uint64_t>(value));
    switch (unit) {
    case Unit::rate:
        return gigabits(number);
    case Unit::bytes: {
        const double gigabytes = number / 1e9;
        return gigabytes >= 999.5 ? fixed(gigabytes, 0) : significant(gigabytes, 3);
    }
    case Unit::seconds:
        return fixed(number, 1);
    case Unit::share:
        return fixed(number * 100, 0);
    case Unit::ratio:
        return significant(number, 3);
    case Unit::celsius:
        return fixed(number, 0);
    default:
        return std::holds_alternative<double>(value) ? plain_number(number) : std::to_string(std::get<std::uint64_t>(value));
    }
}

// The same for a script: SI units, rates in bits a second, at the precision measured.
std::string csv_text(const Value& value, Unit unit) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return terminal_safe(*text);
    }
    if (const auto* names = std::get_if<std::vector<std::string>>(&value)) {
        std::string joined;
        for (const std::string& name : *names) {
            joined += (joined.empty() ? "" : "+") + name;
        }
        return joined;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "true" : "false";
    }
    if (const auto* count = std::get_if<std::uint64_t>(&value)) {
        return std::to_string(*count);
    }
    return plain_number(measured(std::get<double>(value), unit, true));
}

// One column of the comparison: a field of the table, or the run's label or file. A fact that is
// the same in every run is said once, above the table (`all_runs` makes its words); a column no
// run has a value for is left out of the screen, and `none` says so there, where it has words.
struct Column {
    const char* name;
    const char* unit;
    const char* csv_name;
    bool right;  // numbers read from the right
    bool screen;
    const Field* field;                 // nothing of the label's and the file's
    Cell (*own)(const SavedRun&);       // theirs
    std::string (*all_runs)(const Report& first, const std::string& cell);
    const char* none;

    Cell cell(const SavedRun& run) const {
        if (!field) {
            return own(run);
        }
        const auto value = field->read(run.report);
        if (!value) {
            return {};
        }
        return {field->cell ? field->cell(run.report) : screen_text(*value, field->unit), csv_text(*value, field->unit)};
    }
};

const std::vector<Column>& table_columns() {
    static const std::vector<Column> table = [] {
        std::vector<Column> columns{{"run", "", "run", false, true, nullptr,
                                     [](const SavedRun& r) { return Cell{shown(r.label), terminal_safe(r.label)}; },
                                     nullptr, nullptr}};
        for (const Field& field : fields()) {
            if (field.csv_name) {
                const bool text = field.unit == Unit::text || field.unit == Unit::names;
                columns.push_back({field.heading ? field.heading : field.csv_name, field.heading_unit, field.csv_name,
                                   !text, field.heading != nullptr, &field, nullptr, field.all_runs, field.none});
            }
        }
        columns.push_back({"file", "", "file", false, false, nullptr,
                           [](const SavedRun& r) { return Cell{shown(r.file), terminal_safe(r.file)}; }, nullptr, nullptr});
        return columns;
    }();
    return table;
}

std::optional<std::string> device_name(const SavedRun& run) {
    const auto& context = run.report.ending.context;
    return context && context->device && !context->device->name.empty() ? std::optional(base_name(context->device->name))
                                                                         : std::nullopt;
}

std::optional<std::string> program_of(const SavedRun& run) {
    const auto& timed = run.report.timed_sync;
    return timed ? std::optional<std::string>(*timed ? "timed-sync" : "buffered") : std::nullopt;
}

// The run's size, where its JSON gave it: a timeline's own counts may hold a runtime's few bytes.
std::optional<double> size_of(const SavedRun& run) {
    const Ending& ending = run.report.ending;
    return ending.plan_known ? std::optional(static_cast<double>(ending.planned)) : std::nullopt;
}

// A fact that tells runs apart, as a label shows it; nothing where the run does not know it.
using Fact = std::optional<std::string> (*)(const SavedRun&);

// A set drops duplicates, so equal sizes mean no two labels agree. Two empty labels count as the
// same one.
bool all_apart(const std::vector<std::string>& labels) {
    return std::set<std::string>(labels.begin(), labels.end()).size() == labels.size();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

// The facts a label is made of, in their order, each with the comparison's column that shows it.
struct LabelFact {
    const char* column;  // its CSV name
    Fact fact;
};
const LabelFact label_facts[] = {
    {"device", device_name},
    {"device_model", [](const SavedRun& r) { return r.report.model; }},
    {"device_serial", [](const SavedRun& r) { return r.report.serial; }},
    {"host",
     [](const SavedRun& r) {
         const auto& context = r.report.ending.context;
         return context && !context->machine.host.empty() ? std::optional(context->machine.host) : std::nullopt;
     }},
    {"size_bytes", [](const SavedRun& r) { return size_of(r) ? std::optional(size_words(*size_of(r))) : std::nullopt; }},
    {"program", program_of},
};

// Whether the column says no more than each run's label: its fact is in every label (the buffered
// program, the usual one, where a label names no other).
bool repeats_the_label(const Column& column, const std::vector<SavedRun>& runs) {
    for (const LabelFact& label_fact : label_facts) {
        if (std::string(label_fact.column) != column.csv_name) {
            continue;
        }
        return std::all_of(runs.begin(), runs.end(), [&](const SavedRun& run) {
            const auto fact = label_fact.fact(run);
            const std::string label = " " + run.label + " ";
            return fact && (label.find(" " + *fact + " ") != std::string::npos ||
                            (*fact == "buffered" && label.find(" timed-sync ") == std::string::npos));
        });
    }
    return false;
}

}  // namespace

void label_runs(std::vector<SavedRun>& runs, const std::vector<std::string>& given) {
    Fact facts[std::size(label_facts)];
    for (std::size_t f = 0; f < std::size(label_facts); ++f) {
        facts[f] = label_facts[f].fact;
    }
    std::vector<std::vector<std::string>> parts(runs.size());
    const auto labels = [&] {
        std::vector<std::string> result;
        for (const auto& run_parts : parts) {
            result.push_back(joined(run_parts));
        }
        return result;
    };
    // The facts every run knows come first; those some runs lack, only where those did not do.
    std::vector<bool> used(std::size(facts), false);
    for (const bool known_by_all : {true, false}) {
        for (std::size_t f = 0; f < std::size(facts); ++f) {
            if (runs.size() < 2 || all_apart(labels())) {
                break;
            }
            std::set<std::optional<std::string>> values;
            for (const SavedRun& run : runs) {
                values.insert(facts[f](run));
            }
            if (used[f] || values.size() < 2 || (known_by_all && values.count(std::nullopt) > 0)) {
                continue;  // the same in every run tells none apart
            }
            used[f] = true;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (const auto value = facts[f](runs[i])) {
                    parts[i].push_back(*value);
                }
            }
        }
    }
    // The buffered program is the usual one: named only where nothing else is.
    for (auto& run_parts : parts) {
        if (run_parts.size() > 1) {
            run_parts.erase(std::remove(run_parts.begin(), run_parts.end(), "buffered"), run_parts.end());
        }
    }
    // The file's name, only for the runs that still share a label: never the date, which says when
    // but not which run.
    for (const Fact fact : {Fact([](const SavedRun& r) { return std::optional(base_name(r.file)); }),
                            Fact([](const SavedRun& r) { return std::optional(r.file); })}) {
        const std::vector<std::string> now = labels();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const bool shared = now[i].empty() || std::count(now.begin(), now.end(), now[i]) > 1;
            if (shared && fact(runs[i])) {
                parts[i].push_back(*fact(runs[i]));
            }
        }
    }
    const std::vector<std::string> made = labels();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].label = i < given.size() ? given[i] : made[i];
    }
}

std::string comparison_table(const std::vector<SavedRun>& runs) {
    std::vector<std::string> same;  // what is said of all runs at once
    std::vector<const Column*> shown_columns;
    std::vector<std::vector<std::string>> cells;
    for (const Column& column : table_columns()) {
        if (!column.screen) {
            continue;
        }
        std::vector<std::string> values;
        for (const SavedRun& run : runs) {
            values.push_back(column.cell(run).screen.value_or("-"));
        }
        const bool unknown = std::all_of(values.begin(), values.end(), [](const std::string& v) { return v == "-"; });
        const bool one_value = std::all_of(values.begin(), values.end(), [&](const std::string& v) { return v == values[0]; });
        const auto say = [&](const std::string& words) {
            if (std::find(same.begin(), same.end(), words) == same.end()) {
                same.push_back(words);
            }
        };
        if (runs.size() > 1 && unknown && (column.all_runs || column.none)) {
            if (column.none) {
                say(column.none);
            }
            continue;
        }
        if (runs.size() > 1 && one_value && column.all_runs) {
            say(column.all_runs(runs.front().report, values[0]));
            continue;
        }
        if (runs.size() > 1 && repeats_the_label(column, runs)) {
            continue;
        }
        shown_columns.push_back(&column);
        cells.push_back(values);
    }
    // Within a terminal of 120 columns: where long labels leave too little room, the least needed
    // columns give way (--csv has every one).
    const auto width_of = [&] {
        std::size_t width = 0;
        for (std::size_t c = 0; c < shown_columns.size(); ++c) {
            std::size_t widest = std::max(characters(shown_columns[c]->name), characters(shown_columns[c]->unit));
            for (const std::string& cell : cells[c]) {
                widest = std::max(widest, characters(cell));
            }
            width += widest + (c == 0 ? 0 : 2);
        }
        return width;
    };
    for (const char* least : {"of", "backlog", "to", "fell at", "sync", "serial", "kernel", "file system", "host", "busy",
                              "stalls", "model"}) {
        if (width_of() <= table_width) {
            break;
        }
        for (std::size_t c = 0; c < shown_columns.size(); ++c) {
            if (std::string(shown_columns[c]->name) == least) {
                shown_columns.erase(shown_columns.begin() + static_cast<std::ptrdiff_t>(c));
                cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(c));
                break;
            }
        }
    }
    std::vector<std::vector<std::string>> rows(2 + runs.size());
    for (std::size_t c = 0; c < shown_columns.size(); ++c) {
        rows[0].push_back(shown_columns[c]->name);
        rows[1].push_back(shown_columns[c]->unit);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            rows[2 + r].push_back(cells[c][r]);
        }
    }
    std::vector<std::size_t> widths(shown_columns.size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], characters(row[c]));
        }
    }
    std::string text;
    if (!same.empty()) {
        std::string line = "all runs: ";
        for (std::size_t i = 0; i < same.size(); ++i) {
            line += (i == 0 ? "" : ", ") + same[i];
        }
        text += line + "\n";
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - characters(row[c]), ' ');
            line += (c == 0 ? "" : "  ") + (shown_columns[c]->right ? pad + row[c] : row[c] + pad);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + "\n";
    }
    return text;
}

// Writes a heading and a line for each run with all the columns, whatever their values, so that a
// script finds the same layout for any set of runs.
std::string comparison_csv(const std::vector<SavedRun>& runs) {
    // Quotes a cell only where it holds a comma, a quote or a line break, and doubles the quotes
    // inside: a"b,c becomes "a""b,c".
    const auto quoted = [](const std::string& cell) {
        if (cell.find_first_of(",\"\r\n") == std::string::npos) {
            return cell;
        }
        std::string text = "\"";
        for (const char c : cell) {
            text += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        return text + "\"";
    };
    std::string text;
    for (const Column& column : table_columns()) {
        text += (text.empty() ? "" : ",") + std::string(column.csv_name);
    }
    text += "\n";
    for (const SavedRun& run : runs) {
        std::string line;
        for (const Column& column : table_columns()) {
            // The first column is known by its address. Asking whether the line is still empty
            // would lose a comma after an empty first cell and shift the fields that follow.
            line += (&column == &table_columns().front() ? "" : ",") + quoted(column.cell(run).csv.value_or(""));
        }
        text += line + "\n";
    }
    return text;
}

// Takes its values by copy because it sorts them. Nothing comes back for an empty list, which has
// no median.
std::optional<Spread> spread_of(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    Spread spread;
    // An even count takes the mean of the middle two: 2, 3, 5 and 10 have the median 4.
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.smallest = values.front();
    spread.largest = values.back();
    // The range over the median, so the same four values give (10 - 2) / 4 = 2. A median of 0
    // gives 0 instead of a division by zero.
    spread.spread = spread.median > 0 ? (spread.largest - spread.smallest) / spread.median : 0;
    return spread;
}

std::string median_line(const std::string& what, const Spread& spread, std::size_t runs) {
    char text[256];
    // snprintf stops at the buffer's size, so a very long `what` cuts the line short rather than
    // overrunning it. The spread is a fraction and is printed as a percentage.
    std::snprintf(text, sizeof text, "%s: median %s Gbit/s over %zu run%s (%s to %s; spread %.0f%%)", what.c_str(),
                  gigabits(spread.median).c_str(), runs, runs == 1 ? "" : "s", gigabits(spread.smallest).c_str(),
                  gigabits(spread.largest).c_str(), spread.spread * 100);
    return text;
}

namespace {

// What a run's picture draws: its slices of the data, its full seconds inside its span, and its
// typical rate (its average over the span), bytes a second.
struct Curves {
    std::vector<Slice> steps;
    std::vector<Point> seconds;
    // Stays 0 where the run has no span, which log_floor takes as no rate.
    double typical = 0;
};

Curves curves_of(const SavedRun& run) {
    Curves curves;
    const Timeline& samples = run.report.samples;
    if (samples.size() < 2) {
        return curves;
    }
    const bool drive_seen = samples.front().drive.has_value();
    const Count count = drive_seen ? drive_bytes : written_bytes;
    const std::size_t from = first_write_index(samples);
    curves.steps = drawn_slices(samples, count, from);
    const std::optional<Span> span = drive_seen ? run.figures().drive_span : growth(samples, written_bytes, from);
    if (span) {
        curves.seconds = seconds_within(samples, count, *span);
        curves.typical = average_rate(*span);
    }
    return curves;
}

// Where the runs' typical rates differ by more than ten times, the lowest decade drawn on a
// logarithmic axis, a decade below the slowest run's: slower rates (a stall's) are drawn there.
std::optional<double> log_floor(const std::vector<Curves>& curves) {
    // 0 stands for none seen yet, so the first rate above 0 sets it.
    double slowest = 0;
    double fastest = 0;
    for (const Curves& run : curves) {
        if (run.typical > 0) {
            slowest = slowest > 0 ? std::min(slowest, run.typical) : run.typical;
            fastest = std::max(fastest, run.typical);
        }
    }
    if (!(slowest > 0) || fastest <= 10 * slowest) {
        return std::nullopt;
    }
    // Typical rates of 3 and 40 Gbit/s differ more than tenfold. The slowest lies in the decade
    // that starts at 1, so the floor is one below that, 0.1 Gbit/s.
    return std::pow(10.0, std::floor(std::log10(slowest / gigabit_bytes)) - 1);
}

}  // namespace

std::string comparison_script(const std::vector<SavedRun>& runs, const std::string& title) {
    static const char* const colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                          "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    std::vector<Curves> curves;
    // The data axis holds all each drive wrote (others' bytes and the file system's too), at
    // least the largest file.
    double largest_file = 0;
    for (const SavedRun& run : runs) {
        curves.push_back(curves_of(run));
        largest_file = std::max({largest_file, static_cast<double>(run.figures().written), static_cast<double>(run.figures().drive_total)});
    }
    const std::optional<double> floor = log_floor(curves);
    bool floored = false;
    // A rate in Gbit/s as drawn: on the logarithmic axis, no lower than its floor, and marked there.
    double highest = 0;  // Gbit/s, of all that is drawn
    const auto drawn = [&](double bytes_per_second, std::ostringstream& below, double at) {
        const double rate = bytes_per_second / gigabit_bytes;
        highest = std::max(highest, std::isfinite(rate) ? rate : 0.0);
        if (floor && !(rate > *floor)) {
            below << at << " " << *floor << "\n";
            floored = true;
            return *floor;
        }
        return rate;
    };
    // The legend, a line a run, stands below both panels: labels of any length never reach a plot.
    const double legend = 22.0 * static_cast<double>(runs.size() + (floor ? 1 : 0));
    const double height = 820 + legend;
    std::ostringstream script;
    script << "set encoding utf8\n"
           << "set terminal svg size 1000," << height << " dynamic noenhanced font 'sans,13' background 'white'\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::ostringstream below_slices;
        std::ostringstream below_time;
        script << "$slices" << i << " << EOD\n";
        for (const Slice& slice : curves[i].steps) {
            script << slice.from_bytes / 1e9 << " "
                   << drawn(slice.rate, below_slices, (slice.from_bytes + slice.to_bytes) / 2e9) << "\n";
        }
        if (!curves[i].steps.empty()) {
            const Slice& last = curves[i].steps.back();
            script << last.to_bytes / 1e9 << " " << drawn(last.rate, below_slices, last.to_bytes / 1e9) << "\n";
        } else {
            script << "NaN NaN\n";
        }
        script << "EOD\n$time" << i << " << EOD\n";
        for (const Point& point : curves[i].seconds) {
            script << point.seconds << " " << drawn(point.rate, below_time, point.seconds) << "\n";
        }
        if (curves[i].seconds.empty()) {
            script << "NaN NaN\n";
        }
        script << "EOD\n$below_slices" << i << " << EOD\n" << below_slices.str() << "NaN NaN\nEOD\n"
               << "$below_time" << i << " << EOD\n" << below_time.str() << "NaN NaN\nEOD\n";
    }
    script << "set multiplot layout 2,1 margins 0.09,0.91," << (110 + legend) / height << "," << 1 - 100 / height
           << " spacing 0," << 170 / height << " title " << gnuplot_string(title) << " font ',14'\n"
           << "set grid\nset format x '%g'\nset ylabel 'Gbit/s'\nset xrange [0:*]\n"
           // The single run's picture's second axis: MB/s beside Gbit/s.
           << "set y2label 'MB/s'\nset ytics nomirror\nset y2tics\nset format y2 '%g'\n"
           << "set key at screen 0.5, screen " << (legend + 20) / height << " center top vertical Left reverse\n"
           << "set title \"Each run's rate over slices of what it wrote, a second or more each\"\n"
           << "set xlabel 'data written since the first write (GB)'\n";
    // gnuplot links no logarithmic axis: there MB/s has its own range, the same one times 125.
    if (floor) {
        const double top = std::max(highest * 1.5, *floor * 10);
        script << "set logscale y 10\nset format y '%g'\nset ytics 10\nset mytics 10\nset yrange [" << *floor << ":"
               << top << "]\nset logscale y2 10\nset y2tics 10\nset y2range [" << *floor * 125 << ":" << top * 125 << "]\n";
    } else if (highest > 0) {
        // A little room above the fastest, and MB/s ticks at round steps, as a run's own picture has.
        const double top = highest * 1.05;
        script << "set yrange [0:" << top << "]\nset link y2 via y * 125 inverse y / 125\nset y2tics "
               << nice_step(top * 125 / 4) << "\n";
    } else {
        script << "set yrange [0:*]\nset link y2 via y * 125 inverse y / 125\n";
    }
    if (largest_file > 0) {
        script << "set xrange [0:" << largest_file / 1e9 << "]\n";
    } else {
        script << "set autoscale xfixmax\n";
    }
    const auto plot = [&](const char* block, const char* below, bool titled) {
        script << "plot ";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string colour = colours[i % std::size(colours)];
            // Each run its own dashes too: two runs of one rate would draw one curve over the other.
            script << (i == 0 ? "" : ", ") << block << i << " using 1:2 with " << (titled ? "steps" : "lines")
                   << " linewidth 2 dashtype " << i % 5 + 1 << " linecolor rgb '" << colour << "' title "
                   << (titled ? gnuplot_string(runs[i].label) : std::string("''"));
            if (floored) {
                script << ", " << below << i << " using 1:2 with points pointtype 2 pointsize 1.2 linecolor rgb '"
                       << colour << "' notitle";
            }
        }
        if (floored && titled) {
            script << ", NaN with points pointtype 2 linecolor rgb 'black' title "
                   << gnuplot_string("slower than " + significant(*floor, 3) + " Gbit/s (a stall): drawn at it");
        }
        script << "\n";
    };
    const bool any_slice = std::any_of(curves.begin(), curves.end(), [](const Curves& c) { return !c.steps.empty(); });
    if (!any_slice) {
        script << "set xrange [0:1]\n";
    }
    plot("$slices", "$below_slices", true);
    script << "set title \"Over time, each rate over the second before, from the drive's first to its last write\"\n"
           << "set xlabel 'seconds since the start'\nset xrange [0:*]\nset autoscale xfixmax\nunset key\n";
    const bool any_second = std::any_of(curves.begin(), curves.end(), [](const Curves& c) { return !c.seconds.empty(); });
    if (any_second) {
        plot("$time", "$below_time", false);
    } else {
        // gnuplot refuses a plot with no points: an empty panel that says why.
        script << "set xrange [0:1]\nunset link y2\nunset y2tics\nunset y2label\nunset logscale y\nunset logscale y2\n"
               << "set yrange [0:1]\nset label 1 "
               << gnuplot_string("no run's drive wrote for a full second") << " at graph 0.5, graph 0.5 center\n"
               << "plot NaN notitle\nunset label 1\n";
    }
    script << "unset multiplot\n";
    return script.str();
}

}  // namespace watch
