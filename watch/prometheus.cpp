#include "prometheus.hpp"

#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace watch {

namespace {

constexpr const char* prefix = "simple_ssd_write_fp_";

// Shortest text that reads back as the same double.
std::string exact(double value) {
    char text[64];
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
    void gauge(const std::string& name, const std::string& help, const std::optional<double>& value,
               const std::string& more_labels = "") {
        if (value && std::isfinite(*value)) {
            gauge(name, help, exact(*value), more_labels);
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

// The series of each drive under a stacked device, told apart by a `drive` label beside the
// measured `device`, with the drive's model and serial. Its temperature and thresholds are values,
// never labels, which would make a new series at each reading.
void stacked_drives(Exposition& out, const Report& report) {
    const Ending& account = report.ending;
    if (!account.context || !account.context->stack || account.no_drive) {
        return;
    }
    const Stack& stack = *account.context->stack;
    for (std::size_t i = 0; i < stack.drives.size() && i < report.drives.size(); ++i) {
        const StackedDrive& drive = stack.drives[i];
        const Figures& figures = report.drives[i].figures;
        std::string labels = "drive=\"" + label_value(drive.device.name) + "\"";
        for (const auto& [name, value] : {std::pair{"model", &drive.device.model}, std::pair{"serial", &drive.device.serial}}) {
            const bool taken = out.labels().rfind(std::string(name) + "=\"", 0) == 0 ||
                               out.labels().find("," + std::string(name) + "=\"") != std::string::npos;
            if (*value && !taken) {
                labels += "," + std::string(name) + "=\"" + label_value(**value) + "\"";
            }
        }
        out.gauge("drive_written_bytes", "What the drive wrote during the run, by its own counter.", std::to_string(figures.drive_total), labels);
        if (report.finished) {
            out.gauge("drive_write_bytes_per_second", "The drive's average rate over its span of writing.",
                      report.drives[i].drive_rate, labels);
            if (figures.requests) {
                out.gauge("drive_request_seconds", "The average time a write request took over the drive's span.",
                          figures.requests->average_ms / 1000, labels);
            }
        }
        if (figures.heat) {
            out.gauge("temperature_max_celsius", "The drive's highest temperature during the run.", figures.heat->highest,
                      labels);
        }
        if (drive.thermometer) {
            out.gauge("temperature_warning_celsius", "The drive's warning temperature, where its sensor gives one.",
                      drive.thermometer->warning, labels);
            out.gauge("temperature_critical_celsius", "The drive's critical temperature, where its sensor gives one.",
                      drive.thermometer->critical, labels);
        }
    }
}

}  // namespace

std::string label_value(const std::string& text) {
    std::string result;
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
    const Figures& figures = report.figures;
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
    out.gauge("exit_status", "The benchmark's exit status: 0 for a finished run, 128 + N for signal N.",
              std::to_string(account.exit_status));
    out.gauge("written_bytes", "What the benchmark wrote to its file.", std::to_string(figures.written));
    if (!account.no_drive) {
        out.gauge("drive_written_bytes", "What the drive wrote during the run, by its own counter.",
                  std::to_string(figures.drive_total));
    }
    out.gauge("largest_backlog_bytes", "The page cache's largest backlog during the run: the drive's own, else the machine's.",
              std::to_string(figures.largest_backlog));
    out.gauge("backlog_is_drive_own", "1 where the largest backlog is the drive's own (its bdi's), 0 where the machine's.",
              figures.drives_own_backlog ? "1" : "0");
    if (report.finished) {
        if (report.sync) {
            out.gauge("sync_seconds", "How long after the benchmark's last write its sync ended.", report.sync->seconds);
        }
        out.gauge("figure_bytes_per_second", "The benchmark's figure, its printed Gbit/s in bytes a second.",
                  report.figure_rate);
        if (!account.no_drive) {
            out.gauge("drive_write_bytes_per_second", "The drive's average rate over its span of writing.",
                      report.drive_rate);
            out.gauge("drive_write_median_bytes_per_second", "The median of the drive's one-second rates.",
                      figures.median_second);
            out.gauge("drive_write_p5_bytes_per_second", "The 5th percentile of the drive's one-second rates.",
                      figures.fifth_percentile);
            out.gauge("drive_write_p95_bytes_per_second", "The 95th percentile of the drive's one-second rates.",
                      figures.ninety_fifth_percentile);
            if (figures.requests) {
                out.gauge("drive_request_seconds", "The average time a write request took over the drive's span.",
                          figures.requests->average_ms / 1000);
                out.gauge("drive_request_bytes", "The average size of a write request over the drive's span.",
                          figures.requests->average_bytes);
                out.gauge("drive_requests_in_flight", "How many write requests were in flight on average over its span.",
                          figures.requests->in_flight);
                out.gauge("drive_busy_ratio", "The share of the drive's span it was busy, 0 to 1.", figures.requests->busy);
            }
            if (figures.judged) {
                out.gauge("stalls", "How often the drive stalled for half a second or more.",
                          std::to_string(figures.stalls.count));
                out.gauge("drive_idle_seconds", "How long the drive was idle within its span, left out of its figures.",
                          figures.stalls.idle_seconds);
                if (figures.slowdown) {
                    out.gauge("fall_at_bytes", "Where the drive's rate fell and stayed down, in bytes it had written.",
                              figures.slowdown->at_bytes);
                }
            }
        }
    }
    // Every series is written, 1 for each limit of the verdict, so that a query sees a 0 too.
    for (const Limit limit : all_limits) {
        const bool found = figures.verdict && std::find(figures.verdict->by.begin(), figures.verdict->by.end(), limit) !=
                                                  figures.verdict->by.end();
        out.gauge("limited_by", "What limited the run: 1 for each limit found (drive, program, kernel, others), else 0.",
                  found ? "1" : "0", std::string("by=\"") + limit_name(limit) + "\"");
    }
    if (figures.heat) {
        out.gauge("temperature_max_celsius", "The drive's highest temperature during the run.", figures.heat->highest);
    }
    stacked_drives(out, report);
    if (repeat) {
        out.gauge("repeat_runs", "How many runs of the repetition the medians are of.", std::to_string(repeat->runs));
        out.gauge("repeat_median_figure_bytes_per_second", "The median of the repetition's figures, in bytes a second.",
                  repeat->figure_bytes_per_second);
        out.gauge("repeat_median_drive_write_bytes_per_second",
                  "The median of the repetition's drive averages, in bytes a second.", repeat->drive_bytes_per_second);
    }
    return out.text();
}

}  // namespace watch
