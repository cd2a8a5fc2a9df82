#include "prometheus.hpp"

#include "fields.hpp"
#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace watch {

namespace {

// Goes before the name in the HELP, TYPE and series lines alike, which must agree; changing it
// renames every series.
constexpr const char* prefix = "simple_ssd_write_fp_";

// Shortest text that reads back as the same double.
std::string exact(double value) {
    char text[64];
    // Fifteen digits are enough for 0.1, which %g gives as "0.1"; the sum 0.1 + 0.2 needs all 17
    // and gives 0.30000000000000004. Seventeen digits bring back any finite double, so the last
    // pass always leaves a usable text.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

// The labels that tell the drive and the run apart, on every series.
std::string labels_of(const Report& report) {
    const Ending& account = report.ending;
    std::vector<std::pair<std::string, std::string>> labels;
    if (account.context && account.context->device) {
        const Device& device = *account.context->device;
        labels.emplace_back("device", device.name);
        if (device.model) {
            labels.emplace_back("model", *device.model);
        }
        if (device.serial) {
            labels.emplace_back("serial", *device.serial);
        }
    }
    if (account.context && account.context->mount) {
        labels.emplace_back("fstype", account.context->mount->type);
        labels.emplace_back("mountpoint", account.context->mount->point);
    }
    labels.emplace_back("program", report.timed_sync.value_or(false) ? "timed_sync" : "buffered");
    labels.emplace_back("size_bytes", std::to_string(account.planned));
    std::string text;
    for (const auto& [name, value] : labels) {
        text += (text.empty() ? "" : ",") + name + "=\"" + label_value(value) + "\"";
    }
    return text;
}

class Exposition {
public:
    explicit Exposition(std::string labels) : labels_(std::move(labels)) {}

    // A series of a metric; the metric's HELP and TYPE come once, before its first series, and
    // its later series (a drive's, under a stacked device) join it there.
    void gauge(const std::string& name, const std::string& help, const std::string& value,
               const std::string& more_labels = "") {
        const std::string all = labels_ + (more_labels.empty() ? "" : "," + more_labels);
        const std::string series = prefix + name + "{" + all + "} " + value + "\n";
        for (auto& [known, text] : metrics_) {
            if (known == name) {
                text += series;
                return;
            }
        }
        metrics_.emplace_back(name, "# HELP " + std::string(prefix) + name + " " + help + "\n" + "# TYPE " + prefix +
                                        name + " gauge\n" + series);
    }
    // A rate in bytes a second, at its measured precision, where it is known.
    void rate(const std::string& name, const std::string& help, const std::optional<double>& value) {
        if (value && std::isfinite(*value)) {
            gauge(name, help, exact(measured(*value, Unit::rate)));
        }
    }
    std::string text() const {
        std::string text;
        for (const auto& [name, metric] : metrics_) {
            text += metric;
        }
        return text;
    }
    const std::string& labels() const { return labels_; }

private:
    std::string labels_;
    std::vector<std::pair<std::string, std::string>> metrics_;
};

// A value as a series gives it, in base units at its measured precision; nothing of a text.
std::optional<std::string> series_value(const Value& value, Unit unit) {
    if (const auto* flag = std::get_if<bool>(&value)) {
        return std::string(*flag ? "1" : "0");
    }
    if (const auto* count = std::get_if<std::uint64_t>(&value)) {
        return std::to_string(*count);
    }
    if (const auto* number = std::get_if<double>(&value); number && std::isfinite(*number)) {
        return exact(measured(*number, unit));
    }
    return std::nullopt;
}

// The labels of each drive under a stacked device: a `drive` label beside the measured `device`,
// with the drive's model and serial. Its temperature and thresholds are values, never labels,
// which would make a new series at each reading.
std::string drive_labels(const StackedDrive& drive, const std::string& run_labels) {
    std::string labels = "drive=\"" + label_value(drive.device.name) + "\"";
    for (const auto& [name, value] : {std::pair{"model", &drive.device.model}, std::pair{"serial", &drive.device.serial}}) {
        const bool taken = run_labels.rfind(std::string(name) + "=\"", 0) == 0 ||
                           run_labels.find("," + std::string(name) + "=\"") != std::string::npos;
        if (*value && !taken) {
            labels += "," + std::string(name) + "=\"" + label_value(**value) + "\"";
        }
    }
    return labels;
}

}  // namespace

std::string label_value(const std::string& text) {
    std::string result;
    // Bytes can be looked at one by one, as no byte of a multi-byte UTF-8 character equals a
    // quote, backslash or newline. A single pass keeps the added backslashes from being escaped
    // again: a"b\c becomes a\"b\\c.
    for (const char c : valid_utf8(text)) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '"') {
            result += "\\\"";
        } else if (c == '\n') {
            result += "\\n";
        } else {
            result += c;
        }
    }
    return result;
}

std::string prometheus_text(const Report& report, const std::optional<RepeatMedians>& repeat) {
    const Ending& account = report.ending;
    Exposition out(labels_of(report));
    std::string facts;
    if (account.context) {
        const Context& context = *account.context;
        const auto fact = [&](const char* name, const std::string& value) {
            if (!value.empty()) {
                facts += std::string(facts.empty() ? "" : ",") + name + "=\"" + label_value(value) + "\"";
            }
        };
        fact("host", context.machine.host);
        fact("kernel", context.machine.kernel);
        if (context.device && context.device->firmware) {
            fact("firmware", *context.device->firmware);
        }
    }
    out.gauge("info", "The run's facts as labels; always 1.", "1", facts);
    if (account.context && account.context->machine.epoch_seconds > 0) {
        out.gauge("run_timestamp_seconds", "When the run started, in seconds since 1970.",
                  std::to_string(account.context->machine.epoch_seconds));
    }
    const Stack* stack = account.context && account.context->stack && !account.no_drive ? &*account.context->stack : nullptr;
    for (const Field& field : fields()) {
        if (!field.metric || (field.finished_only && !report.finished)) {
            continue;
        }
        if (field.unit == Unit::names) {
            // Every series is written, 1 for each limit of the verdict, so that a query sees a 0 too.
            const auto value = field.read(report);
            const auto* names = value ? std::get_if<std::vector<std::string>>(&*value) : nullptr;
            for (const Limit limit : all_limits) {
                const bool found = names && std::find(names->begin(), names->end(), limit_name(limit)) != names->end();
                out.gauge(field.metric, field.help, found ? "1" : "0", std::string("by=\"") + limit_name(limit) + "\"");
            }
            continue;
        }
        if (field.series == Series::run || field.series == Series::run_and_drives) {
            if (const auto value = field.read(report)) {
                if (const auto text = series_value(*value, field.unit)) {
                    out.gauge(field.metric, field.help, *text);
                }
            }
        }
    }
    // Of each drive under a stacked device, its own series, after the run's.
    for (std::size_t i = 0; stack && i < stack->drives.size() && i < report.drives.size(); ++i) {
        const std::string labels = drive_labels(stack->drives[i], out.labels());
        for (const Field& field : fields()) {
            if (!field.metric || (field.finished_only && !report.finished) ||
                (field.series != Series::drives && field.series != Series::run_and_drives)) {
                continue;
            }
            if (const auto value = field.read(report.drives[i])) {
                if (const auto text = series_value(*value, field.unit)) {
                    out.gauge(field.metric, field.help, *text, labels);
                }
            }
        }
    }
    if (repeat) {
        out.gauge("repeat_runs", "How many runs of the repetition the medians are of.", std::to_string(repeat->runs));
        out.rate("repeat_median_figure_bytes_per_second", "The median of the repetition's figures, in bytes a second.",
                 repeat->figure_bytes_per_second);
        out.rate("repeat_median_drive_span_write_bytes_per_second",
                 "The median of the repetition's drive rates over their spans, in bytes a second.",
                 repeat->drive_bytes_per_second);
    }
    return out.text();
}

}  // namespace watch
