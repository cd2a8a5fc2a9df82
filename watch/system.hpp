// Reading the system: what the benchmark has handed over, what the drive has written, what the
// page cache holds. Each parser takes the text of its file, so that a test can hand it one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

std::optional<std::string> read_file(const std::string& path);
// A sysfs attribute's text without the padding the kernel gives some (a SCSI model's spaces).
std::optional<std::string> attribute(const std::string& path);

// "wchar" of /proc/PID/io: bytes handed to write(2) and its kin.
std::optional<std::uint64_t> parse_handed(std::string_view proc_io);

// Bytes written, from the sectors-written field of /sys/dev/block/MAJ:MIN/stat. The kernel
// counts in 512-byte sectors whatever the drive's own sector size.
std::optional<std::uint64_t> parse_drive_written(std::string_view block_stat);

// The stat file's fields, as the kernel keeps them: the sectors read and the milliseconds reads
// took (fields 3, 4), completed writes (5), the milliseconds they took (8, summed over requests in
// flight at once), the requests in flight now (9), the milliseconds the device was busy (10),
// from Linux 4.18 on the sectors discarded and the milliseconds discards took (14, 15), and from
// 5.5 on the cache flushes and their milliseconds (16, 17). The millisecond fields wrap at 2^32.
struct DriveCounts {
    std::uint64_t written = 0;  // bytes
    std::uint64_t writes = 0;
    std::uint64_t write_ms = 0;
    std::uint64_t in_flight = 0;
    std::uint64_t busy_ms = 0;
    std::optional<std::uint64_t> flushes;
    std::optional<std::uint64_t> flush_ms;
    std::uint64_t read_bytes = 0;
    std::uint64_t read_ms = 0;
    std::optional<std::uint64_t> discarded;  // bytes
    std::optional<std::uint64_t> discard_ms;
};
std::optional<DriveCounts> parse_drive_counts(std::string_view block_stat);

// The requests in flight now, from the block device's inflight file beside its stat: "reads
// writes" (discards count with writes).
struct InFlight {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
};
std::optional<InFlight> parse_inflight(std::string_view inflight);
// The inflight file beside a stat file.
std::string inflight_path(const std::string& stat_path);

// A small file of /proc or /sys read again and again, cheaply: opened once, each reading one
// pread(2) from its start into a fixed buffer. The text read stays until the next reading.
class Reread {
public:
    Reread() = default;
    explicit Reread(const std::string& path);
    Reread(Reread&& other) noexcept;
    Reread& operator=(Reread&& other) noexcept;
    Reread(const Reread&) = delete;
    Reread& operator=(const Reread&) = delete;
    ~Reread();
    bool is_open() const { return fd_ >= 0; }
    // Its text, or nothing where it cannot be read (the process has gone) or is larger than
    // the buffer, whose end would be cut off.
    std::optional<std::string_view> read();

private:
    int fd_ = -1;
    char buffer_[1024] = {};
};

// The benchmark's own time, from /proc/PID/schedstat: nanoseconds on a CPU and waiting for one,
// cumulative (CONFIG_SCHED_INFO).
struct SchedStat {
    std::uint64_t on_cpu_ns = 0;
    std::uint64_t waiting_ns = 0;
};
std::optional<SchedStat> parse_schedstat(std::string_view schedstat);

// From /proc/PID/stat: its state (R: on a CPU or waiting for one) and its user and system time in
// clock ticks, the on-CPU time where schedstat is missing.
struct ProcessStat {
    char state = '?';
    std::uint64_t cpu_ticks = 0;
};
std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// A place a process sleeps at, as the watcher keeps it: a kernel function's name, letters, digits,
// '_' and '.', at most longest_wait_name bytes; "?" for anything else or where the kernel did not
// say. At most most_wait_places are kept of a run, "?" among them; further ones count as "?".
constexpr std::size_t longest_wait_name = 64;
constexpr std::size_t most_wait_places = 16;
bool is_wait_name(std::string_view name);
// What /proc/PID/wchan says: the place, "?" where it is not a name; empty where it names none
// ("0" or nothing, as a running process has since Linux 5.16).
std::string_view parse_wchan(std::string_view wchan);

// The CPU quota's throttled time of a cgroup's cpu.stat, in nanoseconds: cgroup v1's
// throttled_time, or v2's throttled_usec.
std::optional<std::uint64_t> parse_throttled_ns(std::string_view cpu_stat);

// The drive's own share of the page cache, from its bdi's statistics in debugfs, in bytes.
struct BdiStats {
    std::uint64_t dirty = 0;                 // BdiReclaimable
    std::uint64_t writeback = 0;             // BdiWriteback
    std::uint64_t background_threshold = 0;  // BackgroundThresh: where the kernel begins writing back
    std::optional<std::uint64_t> dirty_threshold;  // DirtyThresh: where it holds writers back fully
    std::optional<std::uint64_t> written;          // BdiWritten: what its write-back has written, ever
};
std::optional<BdiStats> parse_bdi_stats(std::string_view stats);

// Where the kernel begins writing back: its BackgroundThresh where the bdi shows it; otherwise
// approximated from vm.dirty_background_bytes, or vm.dirty_background_ratio of the memory the page
// cache may dirty (free and file pages, from /proc/meminfo), as the kernel reckons it.
struct WritebackThreshold {
    std::uint64_t bytes = 0;
    bool approximate = false;
    // Its dirty threshold, where it holds writers back fully: DirtyThresh, else the same reckoning
    // of vm.dirty_bytes or vm.dirty_ratio.
    std::optional<std::uint64_t> dirty_bytes = std::nullopt;
};
std::optional<WritebackThreshold> approximate_threshold(std::string_view meminfo, std::string_view background_bytes,
                                                        std::string_view background_ratio);
std::optional<WritebackThreshold> writeback_threshold(const std::optional<std::string>& bdi_stats);

// Whether a bdi's figures may leave the run's pages out: before Linux 6.10 they are the root
// cgroup's write-back only, and this process runs in another cgroup (`proc_cgroup` is the text
// of /proc/self/cgroup, `release` the kernel's).
bool bdi_may_miss_this_cgroup(const std::string& release, const std::string& proc_cgroup);

// The statistics file of the disk of block device MAJ:MIN, found through its `bdi` link (a
// partition's parent disk; a loop or dm device has its own; on btrfs, the file system's own), under
// `debug` (debugfs); nothing where it cannot be read (debugfs not mounted, not root).
std::optional<std::string> find_bdi_stats(const std::string& sys, const std::string& debug, unsigned major,
                                          unsigned minor, bool btrfs = false);

struct Backlog {
    std::uint64_t dirty = 0;
    std::uint64_t writeback = 0;
};
// "Dirty" and "Writeback" of /proc/meminfo, in bytes.
std::optional<Backlog> parse_backlog(std::string_view meminfo);

// A mount of /proc/self/mountinfo, found by its ID (the line's first field).
struct Mount {
    std::string type;
    std::string source;
    std::string point;
};
std::optional<Mount> mount_by_id(std::string_view mountinfo, std::uint64_t mount_id);

// The drive whose counters are watched: the stat file of the block device that "messages" is
// written to, or why there is none, in words for the summary.
struct Drive {
    std::optional<std::string> stat_path;
    std::string why_not;
    unsigned major = 0;  // the block device's number, where there is one
    unsigned minor = 0;
    std::optional<Mount> mount;  // the file system "messages" is on, where it is a file
    std::optional<std::string> bdi_stats;  // its own write-back statistics, where debugfs shows them
};

// "messages" in `directory`: a block device itself; or the file it is or links to, on the block
// device of its file system, or on the device that file system was mounted from (btrfs, whose
// files carry an anonymous device number), found through the mount's ID.
Drive find_drive(const std::string& directory);

// What the kernel says of a block device, by its number, under `sys` (/sys, or a test's tree):
// for a partition, of its disk. Each field only where the kernel has it.
struct Device {
    std::string name;  // /dev/nvme0n1
    std::optional<std::string> model;
    std::optional<std::string> firmware;
    std::optional<std::string> serial;
    std::optional<std::uint64_t> size_bytes;
};
std::optional<Device> describe_device(const std::string& sys, unsigned major, unsigned minor);
// "major:minor" of block device MAJ:MIN and, for a partition, of its disk as well.
std::vector<std::string> device_and_disk(const std::string& sys, unsigned major, unsigned minor);

// The drive's temperature sensors: the hwmon devices (`sys`/class/hwmon/hwmon*) whose device is
// the drive or one of its parents in sysfs (the NVMe controller of a namespace, the SCSI device
// of a disk, a partition's disk), or, for a multipath NVMe namespace, one of its subsystem's
// controllers. The first sensor, temp1, is the drive's composite temperature.
struct Sensor {
    std::string input;                 // the file of its reading, in millidegrees Celsius
    std::optional<std::string> label;
};
struct Thermometer {
    std::string name;                  // the hwmon device's name: nvme, drivetemp
    std::vector<Sensor> sensors;       // temp1 first
    std::optional<double> warning;     // temp1_max, degrees Celsius
    std::optional<double> critical;    // temp1_crit
    bool impossible = false;           // a threshold outside the plausible range, left out
};

// What a drive's sensor can mean: -40 to 200 °C. Anything else, written or read, readings and
// thresholds alike, is no value (a sensor's -273.15 or a threshold of 400 would make every fall
// "throttling").
constexpr double coldest_celsius = -40;
constexpr double hottest_celsius = 200;
bool plausible_celsius(double celsius);
std::optional<Thermometer> find_thermometer(const std::string& sys, unsigned major, unsigned minor);

// Whether the block device is a SATA disk, which the kernel's drivetemp module gives a sensor.
bool is_sata(const std::string& sys, unsigned major, unsigned minor);
// Whether the kernel has the module NAME loaded (or built in with a directory under /sys/module).
bool module_loaded(const std::string& sys, const std::string& name);

// The serial number in a SCSI VPD page 0x80 (libata's and SCSI disks' vpd_pg80): after its
// header of four bytes, the text its length gives, blanks trimmed from both ends; none where the
// page is not one or the text is not printable ASCII.
std::optional<std::string> serial_from_vpd_page(std::string_view page);

// A sensor's reading in degrees Celsius, as it gives it: plausible or not.
std::optional<double> read_celsius(const std::string& input);

// The machine: its host name, kernel release, and the local time now in ISO 8601 with its offset.
struct Machine {
    std::string host;
    std::string kernel;
    std::string date;
    std::int64_t epoch_seconds = 0;  // the same moment, in seconds since 1970
};
Machine describe_machine();
// The local time `when` in RFC 3339, as 2026-12-22T10:55:00+01:00; in UTC (+00:00) where the
// local offset is none RFC 3339 can write.
std::string rfc3339_date(std::time_t when);

// A cgroup's limit on the bytes a second written to the drive, above it in the block layer:
// cgroup v1's blkio.throttle.write_bps_device (the root's holds the kernel's write-back, the
// benchmark's own cgroup's what it submits itself), or cgroup v2's io.max of the benchmark's
// cgroup or an ancestor, where cgroup write-back applies. The lowest that holds the drive, its
// whole disk, or any level of its stack.
struct Throttle {
    std::uint64_t bytes_per_second = 0;
    std::string device;  // "8:0", as the limit names it
    std::string where;   // the file that sets it, as a person reads it
};
// `devices` are "major:minor" of the drive, its whole disk and every level of its stack; `pid`
// the benchmark's (or, before it starts, the watcher's own: the benchmark inherits its cgroup).
// `cgroup_root` and `proc_root` are /sys/fs/cgroup and /proc, a fake tree's in tests.
std::optional<Throttle> find_throttle(const std::vector<std::string>& devices, pid_t pid,
                                      const std::string& cgroup_root = "/sys/fs/cgroup",
                                      const std::string& proc_root = "/proc");

// The file of the CPU quota's throttled time of `pid`'s cgroup (cgroup v1 cpu's cpu.stat, where
// a quota is set, or v2's), where there is one.
std::optional<std::string> cpu_quota_stat(pid_t pid, const std::string& cgroup_root = "/sys/fs/cgroup",
                                          const std::string& proc_root = "/proc");

// The three readings, of the benchmark PID and the drive's stat file.
std::optional<std::uint64_t> read_handed(pid_t pid);
// A multipath NVMe namespace whose head counts nothing (iostats off) is counted by its paths.
std::optional<DriveCounts> read_drive_counts(const std::string& stat_path);
std::optional<BdiStats> read_bdi_stats(const std::string& stats_path);
std::optional<Backlog> read_backlog();

}  // namespace watch
