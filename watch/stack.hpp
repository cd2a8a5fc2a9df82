// The drives under a stacked block device: a device-mapper device (LVM, dm-crypt, dm-linear) or
// an md RAID, whose own counters are the data's, and whose drives hold the heat, the model and the
// serial.
#pragma once

#include "system.hpp"

#include <optional>
#include <string>
#include <vector>

namespace watch {

// A drive under the stack: the disk (a partition's parent), and what its counts are taken from.
struct StackedDrive {
    Device device;            // the disk: /dev/nvme0n1, its model, serial, firmware, size
    unsigned major = 0;       // the disk's number
    unsigned minor = 0;
    std::string counted;      // the disk's name, or its partition's where the disk has others
    std::string stat_path;    // the stat file of what is counted
    std::optional<Thermometer> thermometer;
    bool sata = false;
};

struct Stack {
    std::string kind;                 // "dm", "md", or "stacked" for another kind
    std::optional<std::string> name;  // a device-mapper device's name (dm/name: vg0-data), an md
                                      // array's (its link in /dev/md: root)
    std::optional<std::string> level; // the RAID level of an md array in it (md/level: raid1)
    std::vector<StackedDrive> drives;
};

// The drives under block device MAJ:MIN (or its disk, for a partition), under `sys` (/sys, or a
// test's tree): its slaves, followed down through every stacked device among them, each slave
// resolved through class/block, a partition taken as its disk. Nothing where it is no stack. An
// md array's name is that of its link in `dev`/md, which mdadm or udev makes.
std::optional<Stack> find_stack(const std::string& sys, unsigned major, unsigned minor,
                                const std::string& dev = "/dev");

// "major:minor" of every block device of the stack on MAJ:MIN, from the top down: its levels,
// the partitions and the disks under them (a throttle may be set on any). Nothing where it is no
// stack.
std::vector<std::string> stack_devices(const std::string& sys, unsigned major, unsigned minor);

// A saved run's stack, for its summary: the drives its drives' timeline names (/dev/nvme0n1), and,
// from the JSON beside it where there is one, the stack's name and RAID level and each drive's
// disk, model, serial, firmware and warning temperature, each only where it is a short text or a
// plausible number.
Stack saved_stack(const std::vector<std::string>& names, const std::optional<std::string>& json_text);

// What a RAID level says of the drives' counts beside the file: "raid1" writes every byte to each
// drive, "raid5" parity beside the data; nothing for a level that writes the data once.
std::optional<std::string> raid_writes(const std::string& level);

// The drive's name for a person: nvme0n1, or "nvme0n1p2 of nvme0n1" where its partition is counted.
std::string counted_name(const StackedDrive& drive);

}  // namespace watch
