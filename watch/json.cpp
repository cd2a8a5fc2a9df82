#include "json.hpp"

#include "picture.hpp"
#include "text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace watch {

namespace {

constexpr double bits = 8;

// The drives under a stacked device, each with its own figures: what it is, what it wrote and how,
// and its temperature.
nlohmann::ordered_json stacked_drives(const Stack& stack, const std::vector<Figures>& drive_figures) {
    nlohmann::ordered_json drives = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < stack.drives.size(); ++i) {
        const StackedDrive& drive = stack.drives[i];
        nlohmann::ordered_json entry;
        entry["device"] = drive.device.name;
        entry["counted"] = "/dev/" + drive.counted;
        for (const auto& [key, value] : {std::pair{"model", &drive.device.model}, std::pair{"serial", &drive.device.serial},
                                         std::pair{"firmware", &drive.device.firmware}}) {
            if (*value) {
                entry[key] = **value;
            }
        }
        if (drive.device.size_bytes) {
            entry["size_bytes"] = *drive.device.size_bytes;
        }
        if (i < drive_figures.size()) {
            const Figures& figures = drive_figures[i];
            entry["bytes"] = figures.drive_total;
            if (figures.drive_span) {
                entry["span_seconds"] = figures.drive_span->end - figures.drive_span->start;
            }
            if (const auto average = judged_average(figures)) {
                entry["bits_per_second"] = *average * bits;
            }
            if (figures.requests) {
                entry["requests_per_second"] = figures.requests->per_second;
                entry["request_bytes"] = figures.requests->average_bytes;
                entry["request_seconds"] = figures.requests->average_ms / 1000;
                entry["requests_in_flight"] = figures.requests->in_flight;
                entry["busy_share"] = figures.requests->busy;
            }
            if (figures.heat) {
                entry["temperature_lowest_celsius"] = figures.heat->lowest;
                entry["temperature_highest_celsius"] = figures.heat->highest;
            }
        }
        if (drive.thermometer) {
            entry["temperature_sensor"] = drive.thermometer->name;
            if (drive.thermometer->warning) {
                entry["temperature_warning_celsius"] = *drive.thermometer->warning;
            }
            if (drive.thermometer->critical) {
                entry["temperature_critical_celsius"] = *drive.thermometer->critical;
            }
        }
        drives.push_back(entry);
    }
    return drives;
}

}  // namespace

std::string json_path(const std::string& timeline_path) {
    const std::string svg = picture_path(timeline_path);
    return svg.substr(0, svg.size() - 4) + ".json";
}

bool is_json_object(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false).is_object();
}

std::string account_json(const std::string& program, const Figures& figures, const Account& account,
                         int exit_status, const std::vector<std::string>& files) {
    nlohmann::ordered_json json;
    json["version"] = json_version;
    if (account.context) {
        const Context& context = *account.context;
        const auto known = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                json[key] = value;
            }
        };
        known("date", context.machine.date);
        known("host", context.machine.host);
        known("kernel", context.machine.kernel);
        if (context.device) {
            json["device"] = context.device->name;
            if (context.device->model) {
                json["device_model"] = *context.device->model;
            }
            if (context.device->serial) {
                json["device_serial"] = *context.device->serial;
            }
            if (context.device->firmware) {
                json["device_firmware"] = *context.device->firmware;
            }
            if (context.device->size_bytes) {
                json["device_size_bytes"] = *context.device->size_bytes;
            }
        }
        if (context.stack) {
            json["device_stack"] = context.stack->kind;
            if (context.stack->name) {
                json["device_stack_name"] = *context.stack->name;
            }
            if (context.stack->level) {
                json["device_raid_level"] = *context.stack->level;
            }
            json["drives"] = stacked_drives(*context.stack, account.drive_figures);
        }
        if (context.mount) {
            json["file_system"] = context.mount->type;
            json["mount_point"] = context.mount->point;
        }
        if (context.build) {
            json["build_payload_bytes"] = context.build->payload;
            json["build_writes"] = context.build->writes;
            json["build_total_bytes"] = context.build->total;
            json["build_timed_sync"] = context.build->timed_sync;
        }
    }
    json["program"] = program;
    if (account.figure) {
        json["figure_text"] = *account.figure;
        if (const auto rate = printed_rate(*account.figure)) {
            json["figure_bits_per_second"] = *rate * bits;
        }
    }
    json["exit_status"] = exit_status;
    json["interrupted"] = account.signal.has_value();
    if (account.signal) {
        json["signal"] = signal_name(*account.signal);
    }
    json["failed"] = account.failed;
    json["planned_bytes"] = account.planned;
    json["written_bytes"] = figures.written;
    json["seconds"] = figures.wall_seconds;
    const bool finished = !account.signal && !account.failed && account.printed;
    if (finished && figures.last_write) {
        json["sync_seconds"] = figures.wall_seconds - *figures.last_write;
        if (figures.sync_within) {
            json["sync_within_seconds"] = *figures.sync_within;
        }
        if (figures.data_on_drive) {
            json["drive_had_data_seconds"] = std::max(*figures.data_on_drive, *figures.last_write) - *figures.last_write;
        }
        if (figures.sync_flushes) {
            json["sync_flushes"] = figures.sync_flushes->count;
            json["sync_flush_seconds"] = static_cast<double>(figures.sync_flushes->ms) / 1000;
        }
    }
    json["drive_seen"] = !account.no_drive;
    if (account.no_drive) {
        json["drive_why_not"] = *account.no_drive;
    } else {
        json["drive_bytes"] = figures.drive_total;
        json["drive_before_first_write_bytes"] = figures.drive_before;
        json["drive_wrote_more"] = drive_wrote_more(figures);
        if (figures.drive_began) {
            json["drive_began_seconds"] = *figures.drive_began;
            json["backlog_when_drive_began_bytes"] = figures.backlog_when_began;
        }
        json["drive_judged"] = figures.judged;
        if (figures.drive_span) {
            const double seconds = figures.drive_span->end - figures.drive_span->start;
            json["drive_span_seconds"] = seconds;
            json["drive_span_bytes"] = figures.drive_span->bytes;
            json["drive_idle_seconds"] = figures.drive_span->idle_seconds;
            if (const auto average = judged_average(figures)) {
                json["drive_bits_per_second"] = *average * bits;
            }
            if (figures.page_cache_rate) {
                json["drive_page_cache_bits_per_second"] = *figures.page_cache_rate * bits;
                json["drive_page_cache_share"] = figures.page_cache_share;
            }
        }
        if (figures.requests) {
            json["drive_requests_per_second"] = figures.requests->per_second;
            json["drive_request_bytes"] = figures.requests->average_bytes;
            json["drive_request_seconds"] = figures.requests->average_ms / 1000;
            json["drive_requests_in_flight"] = figures.requests->in_flight;
            json["drive_busy_share"] = figures.requests->busy;
        }
        if (figures.requests_after_fall) {
            json["drive_request_seconds_after_fall"] = figures.requests_after_fall->average_ms / 1000;
        }
        const auto rate = [&](const char* key, const std::optional<double>& bytes_per_second) {
            if (bytes_per_second) {
                json[key] = *bytes_per_second * bits;
            }
        };
        rate("median_second_bits_per_second", figures.median_second);
        rate("p5_second_bits_per_second", figures.fifth_percentile);
        rate("p95_second_bits_per_second", figures.ninety_fifth_percentile);
        rate("slowest_second_bits_per_second", figures.slowest_second);
        rate("fastest_second_bits_per_second", figures.fastest_second);
        if (figures.judged) {
            nlohmann::ordered_json stalls = nlohmann::ordered_json::array();
            for (const Stall& stall : figures.stalls.each) {
                stalls.push_back({{"at_seconds", stall.at_seconds}, {"seconds", stall.seconds}, {"at_bytes", stall.at_bytes}});
            }
            json["stalls"] = stalls;
            json["drive_waiting_for_kernel_seconds"] = figures.stalls.waiting_seconds;
            json["drive_writeback_short_seconds"] = figures.stalls.short_seconds;
            if (figures.verdict) {
                const Verdict& verdict = *figures.verdict;
                nlohmann::ordered_json by = nlohmann::ordered_json::array();
                for (const Limit limit : verdict.by) {
                    by.push_back(limit_name(limit));
                }
                json["limited_by"] = by;
                nlohmann::ordered_json evidence;
                if (verdict.busy) {
                    evidence["drive_busy_share_of_working_time"] = *verdict.busy;
                }
                if (verdict.busiest_drive && account.context && account.context->stack &&
                    *verdict.busiest_drive < account.context->stack->drives.size()) {
                    evidence["drive_busy_of"] = "/dev/" + account.context->stack->drives[*verdict.busiest_drive].counted;
                }
                if (verdict.at_freerun) {
                    evidence["held_back_share_of_writes"] = *verdict.at_freerun;
                }
                evidence["writes_seconds"] = verdict.writes_seconds;
                if (verdict.sync_seconds) {
                    evidence["sync_seconds"] = *verdict.sync_seconds;
                }
                evidence["idle_with_data_waiting_share_of_span"] = verdict.waiting;
                evidence["program_bits_per_second"] = verdict.program_rate * bits;
                evidence["drive_bits_per_second"] = verdict.drive_rate * bits;
                evidence["largest_backlog_bytes"] = verdict.waited;
                evidence["drive_bytes_per_file_byte"] = verdict.drive_times_file;
                json["limited_by_evidence"] = evidence;
            }
            if (figures.slowdown) {
                json["fall_at_bytes"] = figures.slowdown->at_bytes;
                json["fall_at_seconds"] = figures.slowdown->at_seconds;
                json["fall_from_bits_per_second"] = figures.slowdown->before * bits;
                json["fall_to_bits_per_second"] = figures.slowdown->after * bits;
            }
        }
    }
    const std::optional<Thermometer> thermometer = account.context ? account.context->thermometer : std::nullopt;
    if (thermometer) {
        json["temperature_sensor"] = thermometer->name;
        if (thermometer->warning) {
            json["temperature_warning_celsius"] = *thermometer->warning;
        }
        if (thermometer->critical) {
            json["temperature_critical_celsius"] = *thermometer->critical;
        }
    }
    if (figures.heat) {
        const Heat& heat = *figures.heat;
        json["temperature_first_celsius"] = heat.first;
        json["temperature_lowest_celsius"] = heat.lowest;
        json["temperature_highest_celsius"] = heat.highest;
        if (heat.at_fall) {
            json["temperature_at_fall_celsius"] = *heat.at_fall;
        }
        if (heat.warning_at_seconds) {
            json["temperature_warning_reached_seconds"] = *heat.warning_at_seconds;
            json["temperature_warning_reached_bytes"] = *heat.warning_at_bytes;
        }
        static const char* const verdicts[] = {nullptr, "likely throttling itself", "heat may be the cause",
                                               "heat is unlikely to be the cause", "warning reached without a fall"};
        const auto verdict = heat_verdict(heat, figures.judged && figures.slowdown.has_value(),
                                          thermometer ? thermometer->warning : std::nullopt);
        if (const char* text = verdicts[static_cast<int>(verdict)]) {
            json["temperature_verdict"] = text;
        }
    }
    if (account.threshold) {
        json["kernel_writeback_threshold_bytes"] = account.threshold->bytes;
        json["kernel_writeback_threshold_approximate"] = account.threshold->approximate;
        if (account.threshold->dirty_bytes) {
            json["kernel_dirty_threshold_bytes"] = *account.threshold->dirty_bytes;
        }
    }
    json["largest_backlog_bytes"] = figures.largest_backlog;
    json["backlog_of"] = figures.drives_own_backlog ? "drive" : "machine";
    json["files"] = files;
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace watch
