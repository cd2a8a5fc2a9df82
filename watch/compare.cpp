#include "compare.hpp"

#include "picture.hpp"
#include "system.hpp"
#include "text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace watch {

namespace {

// The columns a terminal gives the text: UTF-8 continuation bytes take none.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string rate(const std::optional<double>& bytes_per_second) {
    return bytes_per_second ? gigabits(*bytes_per_second) : "-";
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::vector<std::string> header() {
    return {"run", "figure", "drive", "median", "p5-p95", "stalls", "fell at", "to", "backlog", "date"};
}

// Rates in Gbit/s, sizes in decimal units.
std::vector<std::string> cells(const SavedRun& run) {
    const Figures& f = run.figures;
    // The average is a fact of any span; only the seconds need the drive to have written a while.
    std::optional<double> average;
    if (f.drive_span) {
        average = average_rate(*f.drive_span);
    }
    return {shown(run.label),
            run.figure ? shown(*run.figure) : "-",
            rate(average),
            rate(f.median_second),
            f.fifth_percentile ? gigabits(*f.fifth_percentile) + "-" + gigabits(*f.ninety_fifth_percentile) : "-",
            f.judged ? std::to_string(f.stalls.count) : "-",
            f.slowdown ? decimal_bytes(f.slowdown->at_bytes) : "-",
            f.slowdown ? gigabits(f.slowdown->after) : "-",
            decimal_bytes(static_cast<double>(f.largest_backlog)),
            run.date ? shown(*run.date) : "-"};
}

}  // namespace

void read_facts(const std::string& json_text, SavedRun& run) {
    const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return;
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        return found != json.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    };
    run.figure = text("figure_text");
    run.model = text("device_model");
    run.host = text("host");
    run.date = text("date");
    // What the analysis needs beside the samples, where it makes sense.
    const auto total = json.find("build_total_bytes");
    if (total != json.end() && total->is_number_unsigned() && total->get<std::uint64_t>() > 0 &&
        total->get<std::uint64_t>() <= largest_count) {
        run.planned = total->get<std::uint64_t>();
    }
    const auto threshold = json.find("kernel_writeback_threshold_bytes");
    const auto approximate = json.find("kernel_writeback_threshold_approximate");
    if (threshold != json.end() && threshold->is_number_unsigned() && threshold->get<std::uint64_t>() <= largest_count &&
        approximate != json.end() && approximate->is_boolean()) {
        run.threshold = WritebackThreshold{threshold->get<std::uint64_t>(), approximate->get<bool>()};
    }
    const auto warning = json.find("temperature_warning_celsius");
    if (warning != json.end() && warning->is_number() && plausible_celsius(warning->get<double>())) {
        run.warning = warning->get<double>();
    }
}

void label_runs(std::vector<SavedRun>& runs, const std::vector<std::string>& given) {
    using Field = std::optional<std::string> SavedRun::*;
    for (const Field field : {&SavedRun::model, &SavedRun::host, &SavedRun::date}) {
        std::set<std::string> values;
        bool all_known = true;
        for (const SavedRun& run : runs) {
            all_known = all_known && (run.*field).has_value();
            if (run.*field) {
                values.insert(*(run.*field));
            }
        }
        if (all_known && values.size() == runs.size() && runs.size() > 1) {
            for (SavedRun& run : runs) {
                run.label = *(run.*field);
            }
            break;
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].label.empty()) {
            runs[i].label = base_name(runs[i].file);
        }
        if (i < given.size()) {
            runs[i].label = given[i];
        }
    }
}

std::string comparison_table(const std::vector<SavedRun>& runs) {
    std::vector<std::vector<std::string>> rows{header()};
    for (const SavedRun& run : runs) {
        rows.push_back(cells(run));
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], columns(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - columns(row[c]), ' ');
            // The label and the date read from the left, the figures from the right.
            const bool left = c == 0 || c + 1 == row.size();
            line += (c == 0 ? "" : "  ") + (left ? row[c] + pad : pad + row[c]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + "\n";
    }
    return text;
}

std::string comparison_csv(const std::vector<SavedRun>& runs) {
    const auto quoted = [](const std::string& cell) {
        if (cell.find_first_of(",\"\n") == std::string::npos) {
            return cell;
        }
        std::string text = "\"";
        for (const char c : cell) {
            text += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        return text + "\"";
    };
    std::string text;
    for (const auto& row : [&] {
             std::vector<std::vector<std::string>> rows{header()};
             for (const SavedRun& run : runs) {
                 rows.push_back(cells(run));
             }
             return rows;
         }()) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            text += (c == 0 ? "" : ",") + quoted(row[c]);
        }
        text += "\n";
    }
    return text;
}

std::optional<Spread> spread_of(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    Spread spread;
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.smallest = values.front();
    spread.largest = values.back();
    spread.spread = spread.median > 0 ? (spread.largest - spread.smallest) / spread.median : 0;
    return spread;
}

std::string median_line(const std::string& what, const Spread& spread, std::size_t runs) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: median %s Gbit/s over %zu run%s (%s to %s; spread %.0f%%)", what.c_str(),
                  gigabits(spread.median).c_str(), runs, runs == 1 ? "" : "s", gigabits(spread.smallest).c_str(),
                  gigabits(spread.largest).c_str(), spread.spread * 100);
    return text;
}

std::string comparison_script(const std::vector<SavedRun>& runs, const std::string& title) {
    static const char* const colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                          "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    std::ostringstream script;
    script << "set encoding utf8\n"
           << "set terminal svg size 1000,860 dynamic noenhanced font 'sans,13' background 'white'\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Timeline& samples = runs[i].samples;
        const bool drive_seen = samples.front().drive.has_value();
        const Count count = drive_seen ? drive_bytes : written_bytes;
        const double total = static_cast<double>(count(samples.back()) - count(samples.front()));
        const std::vector<Slice> steps = slices(samples, count, std::max(total / 100, 1.0));
        script << "$slices" << i << " << EOD\n";
        for (const Slice& slice : steps) {
            script << slice.from_bytes / 1e9 << " " << slice.rate / gigabit_bytes << "\n";
        }
        if (!steps.empty()) {
            script << steps.back().to_bytes / 1e9 << " " << steps.back().rate / gigabit_bytes << "\n";
        } else {
            script << "NaN NaN\n";
        }
        script << "EOD\n$time" << i << " << EOD\n";
        for (const Point& point : sliding_seconds(samples, count)) {
            script << point.seconds << " " << point.rate / gigabit_bytes << "\n";
        }
        script << "EOD\n";
    }
    script << "set multiplot layout 2,1 margins 0.09,0.91,0.14,0.88 spacing 0,0.22 title " << gnuplot_string(title)
           << " font ',14'\n"
           << "set grid\nset format x '%g'\nset ylabel 'Gbit/s'\nset yrange [0:*]\nset xrange [0:*]\n"
           << "set autoscale xfixmax\nset key at screen 0.5, screen 0.53 center top horizontal\n"
           << "set title \"Each run's rate over each hundredth of what it wrote\"\n"
           << "set xlabel 'data written (GB)'\n";
    const auto plot = [&](const char* block, bool titled) {
        script << "plot ";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            script << (i == 0 ? "" : ", ") << block << i << " using 1:2 with " << (titled ? "steps" : "lines")
                   << " linewidth 2 linecolor rgb '" << colours[i % std::size(colours)] << "' title "
                   << (titled ? gnuplot_string(runs[i].label) : std::string("''"));
        }
        script << "\n";
    };
    plot("$slices", true);
    script << "set title 'Over time, each rate over the second before'\nset xlabel 'seconds since the start'\n"
           << "unset key\n";
    plot("$time", false);
    script << "unset multiplot\n";
    return script.str();
}

}  // namespace watch
