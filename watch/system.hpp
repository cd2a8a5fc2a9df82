// Reading the system: what the benchmark has handed over, what the drive has written, what the
// page cache holds. Each parser takes the text of its file, so that a test can hand it one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace watch {

std::optional<std::string> read_file(const std::string& path);

// "wchar" of /proc/PID/io: bytes handed to write(2) and its kin.
std::optional<std::uint64_t> parse_handed(std::string_view proc_io);

// Bytes written, from the sectors-written field of /sys/dev/block/MAJ:MIN/stat. The kernel
// counts in 512-byte sectors whatever the drive's own sector size.
std::optional<std::uint64_t> parse_drive_written(std::string_view block_stat);

struct Backlog {
    std::uint64_t dirty = 0;
    std::uint64_t writeback = 0;
};
// "Dirty" and "Writeback" of /proc/meminfo, in bytes.
std::optional<Backlog> parse_backlog(std::string_view meminfo);

// The source of the mount whose device number is MAJOR:MINOR in /proc/self/mountinfo: what a
// file system with no block device of its own (btrfs) was mounted from.
std::optional<std::string> mount_source(std::string_view mountinfo, unsigned major, unsigned minor);

// The stat file of the drive under the directory, or nothing where there is none (tmpfs, a
// network file system). Where "messages" is a link to a block device, that device; where the
// directory's device has no block device of its own, the device its mount came from.
std::optional<std::string> drive_stat_path(const std::string& directory);

// The three readings, of the benchmark PID and the drive's stat file.
std::optional<std::uint64_t> read_handed(pid_t pid);
std::optional<std::uint64_t> read_drive_written(const std::string& stat_path);
std::optional<Backlog> read_backlog();

}  // namespace watch
