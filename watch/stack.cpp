/*
 * Finds the drives under a stacked block device by walking the "slaves" directories of sysfs, and
 * rebuilds such a stack from a saved run. The two lookups by device number start alike: the number
 * is resolved to a sysfs directory, a partition gives way to its disk, and a disk without slaves
 * ends the search. Both then share one recursive walk, which records the disks at the bottom and,
 * where asked, the device numbers it meets. The saved form reads no sysfs: names fix the drives
 * and their order, JSON fills in details.
 */
#include "stack.hpp"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace watch {

namespace {

// No real stack is deeper or wider; a tree that is (a loop of links in a test's tree) is cut off.
constexpr int deepest_stack = 16;
// Drives past this count are left out without an error. The list of device numbers may grow to
// four times it, 256, as it also holds partitions and the stacked devices between.
constexpr std::size_t most_drives = 64;

// Follows sysfs's links to the real directory, where a partition lies inside its disk's: cutting
// off the last component then gives the disk. Nothing where the path does not exist.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0: "md127" comes back whole.
std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool is_partition(const std::string& directory) {
    return access((directory + "/partition").c_str(), F_OK) == 0;
}

// The names in a directory, sorted, without the dot entries.
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    // A directory that cannot be opened gives an empty list, so a missing "slaves" reads the same
    // as one with nothing in it.
    for (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr; entry != nullptr;
         entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    // readdir promises no order; sorting keeps the drives in the same order from one walk to the
    // next, and samples are matched to drives by position.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t partitions_of(const std::string& disk) {
    const std::vector<std::string> names = entries(disk);
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [&](const std::string& name) { return is_partition(disk + "/" + name); }));
}

// `disk` is what the drive is described by, `counted` the directory whose counts stand for it: the
// disk itself or one of its partitions.
void add_drive(const std::string& sys, const std::string& disk, const std::string& counted, Stack& stack) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char end = 0;
    const auto number = attribute(disk + "/dev");
    // The %c catches anything after the number: "8:0" converts two fields and is taken, "8:0x"
    // converts three and is not.
    if (!number || std::sscanf(number->c_str(), "%u:%u%c", &major_number, &minor_number, &end) != 2) {
        return;
    }
    const std::string stat_path = counted + "/stat";
    // Two stacked devices may rest on the same drive, which the walk then reaches twice. Two
    // partitions of one disk have different stat files and stay two entries.
    if (stack.drives.size() >= most_drives ||
        std::any_of(stack.drives.begin(), stack.drives.end(),
                    [&](const StackedDrive& drive) { return drive.stat_path == stat_path; })) {
        return;
    }
    StackedDrive drive;
    drive.device = describe_device(sys, major_number, minor_number).value_or(Device{"/dev/" + base_name(disk), {}, {}, {}, {}});
    drive.major = major_number;
    drive.minor = minor_number;
    drive.counted = base_name(counted);
    drive.stat_path = stat_path;
    drive.thermometer = find_thermometer(sys, major_number, minor_number);
    drive.sata = is_sata(sys, major_number, minor_number);
    stack.drives.push_back(std::move(drive));
}

// The device number of the block device in sysfs directory `device`, once in the stack's list.
void note_device(const std::string& device, std::vector<std::string>* devices) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char end = 0;
    const auto number = attribute(device + "/dev");
    // A null list means the caller wants no numbers; it is tested first, before the size is read.
    if (devices == nullptr || !number || std::sscanf(number->c_str(), "%u:%u%c", &major_number, &minor_number, &end) != 2 ||
        devices->size() >= 4 * most_drives) {
        return;
    }
    const std::string name = std::to_string(major_number) + ":" + std::to_string(minor_number);
    if (std::find(devices->begin(), devices->end(), name) == devices->end()) {
        devices->push_back(name);
    }
}

// The slaves of the stacked device `device`, each a drive or another stacked device, in turn.
void follow(const std::string& sys, const std::string& device, int depth, Stack& stack,
            std::vector<std::string>* devices = nullptr) {
    // The first level found stays, and a device is asked before its slaves: for an array built of
    // arrays it is the outer one's.
    if (!stack.level) {
        stack.level = attribute(device + "/md/level");
    }
    note_device(device, devices);
    for (const std::string& slave : entries(device + "/slaves")) {
        const auto place = resolved(sys + "/class/block/" + slave);
        if (!place) {
            continue;
        }
        const bool partition = is_partition(*place);
        const std::string disk = partition ? place->substr(0, place->rfind('/')) : *place;
        note_device(*place, devices);
        // For a whole disk this repeats the line before, and the duplicate is dropped.
        note_device(disk, devices);
        // Tested on the disk, so a partition of a stacked device leads on into that device. Past
        // the depth limit it is neither followed nor added as a drive.
        if (!entries(disk + "/slaves").empty()) {
            if (depth < deepest_stack) {
                follow(sys, disk, depth + 1, stack, devices);
            }
            continue;
        }
        // A partition's counts are its disk's where it is the disk's only one: the disk's then
        // include its flushes and whatever reached the drive around the partition.
        add_drive(sys, disk, partition && partitions_of(disk) > 1 ? *place : disk, stack);
    }
}

}  // namespace

namespace {

// The name of the link in `dev`/md that leads to the array `name` (md127), where there is one.
std::optional<std::string> md_name(const std::string& dev, const std::string& name) {
    const auto array = resolved(dev + "/" + name);
    if (!array) {
        return std::nullopt;
    }
    for (const std::string& link : entries(dev + "/md")) {
        // The first such link in sorted order is taken; one named like the array itself would tell
        // nothing new.
        if (resolved(dev + "/md/" + link) == array && link != name) {
            return link;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Stack> find_stack(const std::string& sys, unsigned major_number, unsigned minor_number,
                                const std::string& dev) {
    auto top = resolved(sys + "/dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number));
    if (!top) {
        return std::nullopt;
    }
    // The slaves are listed by the whole device, not by a partition of it.
    if (is_partition(*top)) {
        top = top->substr(0, top->rfind('/'));
    }
    if (entries(*top + "/slaves").empty()) {
        return std::nullopt;
    }
    Stack stack;
    if (access((*top + "/dm").c_str(), F_OK) == 0) {
        stack.kind = "dm";
        stack.name = attribute(*top + "/dm/name");
    } else if (access((*top + "/md").c_str(), F_OK) == 0) {
        stack.kind = "md";
        stack.name = md_name(dev, base_name(*top));
    } else {
        stack.kind = "stacked";
    }
    // The stack is returned even where the walk could add no drive, so its list may be empty.
    follow(sys, *top, 0, stack);
    return stack;
}

// The numbers as "major:minor", the stacked device's own first, then those beneath it as they are
// met. Empty where the device is not stacked.
std::vector<std::string> stack_devices(const std::string& sys, unsigned major_number, unsigned minor_number) {
    std::vector<std::string> devices;
    auto top = resolved(sys + "/dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number));
    if (!top) {
        return devices;
    }
    if (is_partition(*top)) {
        top = top->substr(0, top->rfind('/'));
    }
    if (!entries(*top + "/slaves").empty()) {
        // The walk needs a stack to fill; here just the numbers are kept.
        Stack stack;
        follow(sys, *top, 0, stack, &devices);
    }
    return devices;
}

Stack saved_stack(const std::vector<std::string>& names, const std::optional<std::string>& json_text) {
    Stack stack;
    stack.kind = "stacked";
    for (const std::string& name : names) {
        StackedDrive drive;
        drive.device.name = name;
        drive.counted = base_name(name);
        stack.drives.push_back(drive);
    }
    // With exceptions off, text that does not parse gives a discarded value, which is no object:
    // the names alone then make the stack, as they do without any text.
    const nlohmann::json json = json_text ? nlohmann::json::parse(*json_text, nullptr, false) : nlohmann::json();
    if (!json.is_object()) {
        return stack;
    }
    // A value that is missing, not a string, empty or longer than 64 bytes counts as absent.
    const auto text = [](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty() ||
            found->get_ref<const std::string&>().size() > 64) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    if (const auto kind = text(json, "device_stack"); kind == std::optional<std::string>("dm") ||
                                                        kind == std::optional<std::string>("md")) {
        stack.kind = *kind;
    }
    stack.name = text(json, "device_stack_name");
    stack.level = text(json, "device_raid_level");
    const auto drives = json.find("drives");
    if (drives == json.end() || !drives->is_array()) {
        return stack;
    }
    for (StackedDrive& drive : stack.drives) {
        for (const auto& entry : *drives) {
            // The name still has to be the one passed in, as it is replaced below: for "sdb2" with
            // the device "/dev/sdb", the name becomes "/dev/sdb" while `counted` stays "sdb2".
            if (!entry.is_object() || text(entry, "counted") != drive.device.name) {
                continue;
            }
            // The disk's name, where it is a device's: the counted partition's disk.
            if (const auto disk = text(entry, "device"); disk && disk->rfind("/dev/", 0) == 0) {
                drive.device.name = *disk;
            }
            drive.device.model = text(entry, "model");
            drive.device.serial = text(entry, "serial");
            drive.device.firmware = text(entry, "firmware");
            const auto warning = entry.find("temperature_warning_celsius");
            // Without a plausible warning temperature the drive gets no thermometer, even where
            // the entry names a sensor.
            if (warning != entry.end() && warning->is_number() && plausible_celsius(warning->get<double>())) {
                drive.thermometer = Thermometer{text(entry, "temperature_sensor").value_or("hwmon"), {}, warning->get<double>(),
                                                std::nullopt, false};
            }
            // Later entries must not be compared: the name may by now be the disk's.
            break;
        }
    }
    return stack;
}

// A clause to set into a sentence, hence no capital or full stop. Nothing for levels not listed
// here, such as raid0.
std::optional<std::string> raid_writes(const std::string& level) {
    if (level == "raid1") {
        return std::string("a RAID1 writes every byte to each of its drives: each drive's count is the whole data's");
    }
    if (level == "raid10") {
        return std::string("a RAID10 writes every byte to more than one of its drives: together they write the data "
                           "as many times as it has copies");
    }
    if (level == "raid4" || level == "raid5" || level == "raid6") {
        // What follows "raid" is kept: "raid5" becomes "RAID5".
        std::string upper = "RAID" + level.substr(4);
        return "a " + upper + " writes parity beside the data: together its drives write more than the file";
    }
    return std::nullopt;
}

// "sda" where the whole disk is counted, "sda2 of sda" where a partition of it is.
std::string counted_name(const StackedDrive& drive) {
    const std::string disk = base_name(drive.device.name);
    return drive.counted == disk ? disk : drive.counted + " of " + disk;
}

}  // namespace watch
