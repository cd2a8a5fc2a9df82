/*
 * Turns a run's report into its JSON account, and reads the facts of a saved account back into an
 * Ending. account_json walks the table that fields() gives and adds what is built by hand: the
 * drives, the stalls and the list of files. read_saved_json looks up its keys by literal name, so
 * a key renamed where it is written has to be renamed there too. Values of the wrong type or out
 * of range are treated as absent, not as errors.
 */
#include "json.hpp"

#include "fields.hpp"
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

// A value as the JSON holds it: rates in bits a second, each number at its measured precision.
nlohmann::ordered_json json_value(const Value& value, Unit unit) {
    if (const auto* number = std::get_if<double>(&value)) {
        return measured(*number, unit, true);
    }
    return std::visit([](const auto& v) { return nlohmann::ordered_json(v); }, value);
}

// The drives under a stacked device, each with what it is (from the stack) and its own figures
// (from its report): what it wrote and how, and its temperature.
nlohmann::ordered_json stacked_drives(const Stack& stack, const std::vector<Report>& reports) {
    // Made an array at once, so that a stack without drives gives [] and not null.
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
        for (const Field& field : fields()) {
            // Reports match drives by position. A drive beyond the last report keeps its identity
            // but gets no figures.
            if (field.drive_key && i < reports.size()) {
                if (const auto value = field.read(reports[i])) {
                    entry[field.drive_key] = json_value(*value, field.unit);
                }
            }
        }
        drives.push_back(entry);
    }
    return drives;
}

}  // namespace

void read_saved_json(const std::string& json_text, Ending& ending) {
    // With exceptions turned off, malformed text gives a discarded value, and `ending` stays as
    // the caller set it.
    const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return;
    }
    // An empty string counts as absent. The length is in bytes: 256 are accepted, 257 are not.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string() || found->get_ref<const std::string&>().empty() ||
            found->get_ref<const std::string&>().size() > 256) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    // Only a non-negative whole number passes: -1 and 5.0 are both refused.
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
    // A total of 0 is no plan. This comes before the build below, which copies `ending.planned`.
    if (const auto total = count("build_total_bytes"); total && *total > 0) {
        ending.planned = *total;
        ending.plan_known = true;
    }
    const auto threshold = count("kernel_writeback_threshold_bytes");
    const auto approximate = json.find("kernel_writeback_threshold_approximate");
    // A threshold is taken only with its flag, so that an approximate one is never shown as exact;
    // the dirty threshold may be absent.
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
    // The file system's type decides: a mount point without it gives no mount.
    if (const auto type = text("file_system")) {
        context.mount = Mount{*type, "", text("mount_point").value_or("")};
    }
    // An older JSON names the build by its program alone.
    const auto timed = json.find("build_timed_sync");
    // Counts that are missing become 0 here, since the flag alone is enough to make a build.
    if (timed != json.end() && timed->is_boolean()) {
        context.build = Build{count("build_payload_bytes").value_or(0), count("build_writes").value_or(0),
                              ending.planned, timed->get<bool>()};
    }
    const auto warning = celsius("temperature_warning_celsius");
    const auto critical = celsius("temperature_critical_celsius");
    // Either a sensor's name or a warning temperature makes a thermometer; a critical temperature
    // alone does not.
    if (const auto sensor = text("temperature_sensor"); sensor || warning) {
        context.thermometer = Thermometer{sensor.value_or("hwmon"), {}, warning, critical, false};
    }
    // The throttle is not in the timeline: a saved run is judged again against the one it ran under.
    if (const auto throttle = count("throttle_bytes_per_second"); throttle && *throttle > 0) {
        context.throttle = Throttle{*throttle, text("throttle_device").value_or(""), text("throttle_where").value_or("")};
    }
    // A stacked device's drives, as the JSON names them; a drives' timeline beside it names them again.
    const auto drives = json.find("drives");
    // A list of more than 64 drives is ignored whole, not cut to its first 64.
    if (drives != json.end() && drives->is_array() && !drives->empty() && drives->size() <= 64) {
        std::vector<std::string> names;
        for (const auto& drive : *drives) {
            // An entry that is not an object gets its own end(), which the next test rejects
            // before anything is dereferenced. Such entries are skipped, so there may be fewer
            // names than entries.
            const auto counted = drive.is_object() ? drive.find("counted") : drive.end();
            if (counted != drive.end() && counted->is_string() && counted->get_ref<const std::string&>().size() <= 64) {
                names.push_back(counted->get<std::string>());
            }
        }
        context.stack = saved_stack(names, json_text);
    }
    // Set for every JSON object, even one with none of these facts, and it replaces any context
    // already there.
    ending.context = context;
}

std::string json_path(const std::string& timeline_path) {
    const std::string svg = picture_path(timeline_path);
    // Relies on the picture's path ending in a four-character extension: messages.timeline.svg
    // loses ".svg" and becomes messages.timeline.json.
    return svg.substr(0, svg.size() - 4) + ".json";
}

bool is_json_object(const std::string& text) {
    // Malformed text parses to a discarded value, which is not an object, so it gives false
    // without throwing.
    return nlohmann::json::parse(text, nullptr, false).is_object();
}

std::string account_json(const Report& report, const std::vector<std::string>& files) {
    // The ordered kind keeps keys as they are inserted, so the table's order is the order in the
    // file.
    nlohmann::ordered_json json;
    json["version"] = json_version;
    for (const Field& field : fields()) {
        if (!field.json_key) {
            continue;
        }
        // A field with a group goes into a nested object, which the first such field creates; the
        // others go at the top level. A value that is not known leaves no key.
        if (const auto value = field.read(report)) {
            (field.json_group ? json[field.json_group] : json)[field.json_key] = json_value(*value, field.unit);
        }
    }
    const Figures& figures = report.figures;
    if (report.ending.context && report.ending.context->stack) {
        json["drives"] = stacked_drives(*report.ending.context->stack, report.drives);
    }
    // Once stalls were judged the array is written even if empty, so [] means none were found and
    // a missing key means they were not judged.
    if (!report.ending.no_drive && figures.judged) {
        nlohmann::ordered_json stalls = nlohmann::ordered_json::array();
        for (const Stall& stall : figures.stalls.each) {
            stalls.push_back({{"at_seconds", measured(stall.at_seconds, Unit::seconds)},
                              {"seconds", measured(stall.seconds, Unit::seconds)},
                              {"at_bytes", measured(stall.at_bytes, Unit::bytes)}});
        }
        json["stalls"] = stalls;
    }
    json["files"] = files;
    // File names may hold bytes that are not UTF-8, on which dump would throw by default; here
    // each is replaced by U+FFFD. Valid UTF-8 is written as it is, not escaped.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace watch
