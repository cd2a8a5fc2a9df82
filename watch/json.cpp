#include "json.hpp"

#include "picture.hpp"
#include "stack.hpp"
#include "system.hpp"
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
nlohmann::ordered_json stacked_drives(const Stack& stack, const std::vector<Report>& reports) {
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
        if (i < reports.size()) {
            const Figures& figures = reports[i].figures;
            entry["bytes"] = figures.drive_total;
            if (const auto seconds = reports[i].drive_span_seconds) {
                entry["span_seconds"] = *seconds;
            }
            if (const auto average = reports[i].drive_rate) {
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

void read_saved_json(const std::string& json_text, Ending& ending) {
    const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return;
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string() || found->get_ref<const std::string&>().empty() ||
            found->get_ref<const std::string&>().size() > 256) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > largest_count) {
            return std::nullopt;
        }
        return found->get<std::uint64_t>();
    };
    const auto celsius = [&](const char* key) -> std::optional<double> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_number() || !plausible_celsius(found->get<double>())) {
            return std::nullopt;
        }
        return found->get<double>();
    };
    // The figure as printed, where it is a number a drive could give: up to 10^6 Gbit/s.
    if (const auto figure = text("figure_text")) {
        const auto rate = printed_rate(*figure);
        if (rate && *rate >= 0 && *rate <= 1e6 * gigabit_bytes) {
            ending.figure = figure;
        }
    }
    ending.program = text("program").value_or(ending.program);
    if (const auto total = count("build_total_bytes"); total && *total > 0) {
        ending.planned = *total;
        ending.plan_known = true;
    }
    const auto threshold = count("kernel_writeback_threshold_bytes");
    const auto approximate = json.find("kernel_writeback_threshold_approximate");
    if (threshold && approximate != json.end() && approximate->is_boolean()) {
        ending.threshold = WritebackThreshold{*threshold, approximate->get<bool>(), count("kernel_dirty_threshold_bytes")};
    }
    Context context;
    context.machine.host = text("host").value_or("");
    context.machine.kernel = text("kernel").value_or("");
    context.machine.date = text("date").value_or("");
    // A model or serial without the device's name is still a fact that tells runs apart.
    const Device device{text("device").value_or(""), text("device_model"), text("device_firmware"),
                        text("device_serial"), count("device_size_bytes")};
    if (!device.name.empty() || device.model || device.serial) {
        context.device = device;
    }
    if (const auto type = text("file_system")) {
        context.mount = Mount{*type, "", text("mount_point").value_or("")};
    }
    // An older JSON names the build by its program alone.
    const auto timed = json.find("build_timed_sync");
    if (timed != json.end() && timed->is_boolean()) {
        context.build = Build{count("build_payload_bytes").value_or(0), count("build_writes").value_or(0),
                              ending.planned, timed->get<bool>()};
    }
    const auto warning = celsius("temperature_warning_celsius");
    const auto critical = celsius("temperature_critical_celsius");
    if (const auto sensor = text("temperature_sensor"); sensor || warning) {
        context.thermometer = Thermometer{sensor.value_or("hwmon"), {}, warning, critical, false};
    }
    // A stacked device's drives, as the JSON names them; a drives' timeline beside it names them again.
    const auto drives = json.find("drives");
    if (drives != json.end() && drives->is_array() && !drives->empty() && drives->size() <= 64) {
        std::vector<std::string> names;
        for (const auto& drive : *drives) {
            const auto counted = drive.is_object() ? drive.find("counted") : drive.end();
            if (counted != drive.end() && counted->is_string() && counted->get_ref<const std::string&>().size() <= 64) {
                names.push_back(counted->get<std::string>());
            }
        }
        context.stack = saved_stack(names, json_text);
    }
    ending.context = context;
}

std::string json_path(const std::string& timeline_path) {
    const std::string svg = picture_path(timeline_path);
    return svg.substr(0, svg.size() - 4) + ".json";
}

std::string account_json(const Report& report, const std::vector<std::string>& files) {
    const Figures& figures = report.figures;
    const Ending& account = report.ending;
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
            json["drives"] = stacked_drives(*context.stack, report.drives);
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
    json["program"] = account.program;
    if (account.figure) {
        json["figure_text"] = *account.figure;
        if (report.figure_rate) {
            json["figure_bits_per_second"] = *report.figure_rate * bits;
        }
    }
    json["exit_status"] = account.exit_status;
    json["interrupted"] = report.signal.has_value();
    if (report.signal) {
        json["signal"] = signal_name(*report.signal);
    }
    json["failed"] = report.failed;
    json["planned_bytes"] = account.planned;
    json["written_bytes"] = figures.written;
    json["seconds"] = figures.wall_seconds;
    if (report.sync) {
        const Sync& sync = *report.sync;
        json["sync_seconds"] = sync.seconds;
        if (sync.within) {
            json["sync_within_seconds"] = sync.seconds;
        }
        if (sync.drive_had_data) {
            json["drive_had_data_seconds"] = *sync.drive_had_data;
        }
        if (sync.flushes) {
            json["sync_flushes"] = sync.flushes->count;
            json["sync_flush_seconds"] = static_cast<double>(sync.flushes->ms) / 1000;
        }
    }
    json["drive_seen"] = !account.no_drive;
    if (account.no_drive) {
        json["drive_why_not"] = *account.no_drive;
    } else {
        json["drive_bytes"] = figures.drive_total;
        json["drive_before_first_write_bytes"] = figures.drive_before;
        json["drive_wrote_more"] = report.others_wrote;
        if (figures.drive_began) {
            json["drive_began_seconds"] = *figures.drive_began;
            json["backlog_when_drive_began_bytes"] = figures.backlog_when_began;
        }
        json["drive_judged"] = figures.judged;
        if (figures.drive_span) {
            json["drive_span_seconds"] = *report.drive_span_seconds;
            json["drive_span_bytes"] = figures.drive_span->bytes;
            json["drive_idle_seconds"] = figures.drive_span->idle_seconds;
            if (report.drive_rate) {
                json["drive_bits_per_second"] = *report.drive_rate * bits;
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
                if (report.busiest_drive) {
                    evidence["drive_busy_of"] = *report.busiest_drive;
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
        if (const char* text = verdicts[static_cast<int>(*report.heat)]) {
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
