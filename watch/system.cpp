/*
 * Finds which block device takes the writes made under a directory, and reads from /proc, /sys,
 * debugfs and the cgroup trees what that device, the kernel's write-back and the process have done
 * and what limits them. Most figures pass through two layers: a reader fetches a file's text and a
 * parse function, which touches no file, turns it into counts in bytes or time. A value that is
 * absent, malformed or out of range becomes an empty optional, so that it is never taken for a
 * zero. find_drive comes first: the paths and the device numbers in its Drive are what the later
 * readers and describers take. The calls share no state; Reread alone keeps a file open between
 * reads.
 */
#include "system.hpp"

#include "analysis.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace watch {

namespace {

// A count the kernel gives: no real one comes near 2^63, and one above it is refused, so that the
// sums made of them cannot wrap.
std::optional<std::uint64_t> to_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: from_chars takes no leading blank or plus sign, nor a minus
    // for an unsigned type, and the check of end refuses a tail, so "12x", "-1" and "" all give
    // nothing.
    if (error != std::errc() || end != text.data() + text.size() || value > largest_count) {
        return std::nullopt;
    }
    return value;
}

// Passes an empty count through, so it can wrap to_number directly. The division tests the bound
// before the product is made, since a product that had already wrapped could look small enough.
std::optional<std::uint64_t> scaled(std::optional<std::uint64_t> count, std::uint64_t unit) {
    if (!count || *count > largest_count / unit) {
        return std::nullopt;
    }
    return *count * unit;
}

// Runs of blanks count as one separator and give no empty words, so " 8  0 " is {"8", "0"}. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t begin = line.find_first_not_of(" \t");
    while (begin != std::string_view::npos) {
        const std::size_t end = line.find_first_of(" \t", begin);
        result.push_back(line.substr(begin, end == std::string_view::npos ? end : end - begin));
        // Past the last word both searches give npos, which ends the loop.
        begin = end == std::string_view::npos ? end : line.find_first_not_of(" \t", end);
    }
    return result;
}

// A final newline adds no empty line, but a blank line within the text is kept as an empty view:
// "a\n\nb\n" gives "a", "" and "b". As in words, the views borrow the text.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The value of "KEY: value" or "KEY:  value kB" in a file of such lines.
std::optional<std::string_view> field(std::string_view text, std::string_view key,
                                      std::string_view* unit = nullptr) {
    for (const std::string_view line : lines(text)) {
        // The colon must follow the key at once, so "Dirty" does not match "DirtyThresh:" and
        // "Writeback" does not match "WritebackTmp:". The size test comes first because
        // line[key.size()] is read.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            const std::vector<std::string_view> rest = words(line.substr(key.size() + 1));
            // A key without a value ends the search: a later line with the same key is not tried.
            if (rest.empty()) {
                return std::nullopt;
            }
            // The unit is cleared where the line has none, and left untouched where no value is
            // found, so it means something only beside a result.
            if (unit != nullptr) {
                *unit = rest.size() > 1 ? rest[1] : std::string_view();
            }
            return rest[0];
        }
    }
    return std::nullopt;
}

// Gives bytes: "Dirty:  12 kB" is 12 * 1024 = 12288. A line with another unit or with none is
// refused rather than scaled by a guess.
std::optional<std::uint64_t> kilobytes(std::string_view meminfo, std::string_view key) {
    std::string_view unit;
    const auto value = field(meminfo, key, &unit);
    if (!value || unit != "kB") {
        return std::nullopt;
    }
    return scaled(to_number(*value), 1024);
}

// Looks the device up by number, as in "/sys/dev/block/8:1/stat", so no device name is needed. A
// file system without a block device of its own has a number with no entry there and gets nothing.
std::optional<std::string> stat_path_of(dev_t device) {
    const std::string path = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device)) + "/stat";
    if (access(path.c_str(), R_OK) != 0) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

// An empty file is an empty string, not a failure, so a caller that needs content must check for
// it, as attribute does. The text is kept as it is, with its newlines and any zero bytes, which
// the binary page read by describe_device relies on.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// wchar counts the bytes the process passed to write calls, including those that are still only in
// the page cache. It is therefore compared with the drive's own count, not a substitute for it.
std::optional<std::uint64_t> parse_handed(std::string_view proc_io) {
    const auto value = field(proc_io, "wchar");
    return value ? to_number(*value) : std::nullopt;
}

// The seventh field is sectors written. The kernel counts these in units of 512 bytes whatever the
// drive's own sector size, so 2048 is 1048576 bytes.
std::optional<std::uint64_t> parse_drive_written(std::string_view block_stat) {
    const std::vector<std::string_view> fields = words(block_stat.substr(0, block_stat.find('\n')));
    if (fields.size() < 7) {
        return std::nullopt;
    }
    return scaled(to_number(fields[6]), 512);
}

// The indexes are those of the kernel's block stat line, counted from 0. The first eleven fields
// must be there; discards and flushes were added to the line later, so their counts stay empty on
// a kernel that does not print them.
std::optional<DriveCounts> parse_drive_counts(std::string_view block_stat) {
    const std::vector<std::string_view> fields = words(block_stat.substr(0, block_stat.find('\n')));
    const auto written = fields.size() >= 11 ? scaled(to_number(fields[6]), 512) : std::nullopt;
    if (!written) {
        return std::nullopt;
    }
    DriveCounts counts;
    counts.written = *written;
    // Each pair joins a field's index to the member it fills. One bad field refuses the whole
    // line, so a caller never gets counts that are partly real and partly defaults.
    for (const auto& [field, count] : {std::pair{4, &counts.writes}, std::pair{7, &counts.write_ms},
                                       std::pair{8, &counts.in_flight}, std::pair{9, &counts.busy_ms}}) {
        const auto value = to_number(fields[static_cast<std::size_t>(field)]);
        if (!value) {
            return std::nullopt;
        }
        *count = *value;
    }
    for (const auto& [field, count] : {std::pair{2, &counts.read_bytes}, std::pair{3, &counts.read_ms}}) {
        // Field 2 is sectors and is scaled to bytes; field 3 is already milliseconds.
        const auto value = field == 2 ? scaled(to_number(fields[2]), 512) : to_number(fields[3]);
        if (!value) {
            return std::nullopt;
        }
        *count = *value;
    }
    // From here a field that cannot be read leaves only its own optional empty and does not refuse
    // the line.
    if (fields.size() >= 15) {
        counts.discarded = scaled(to_number(fields[13]), 512);
        counts.discard_ms = to_number(fields[14]);
    }
    if (fields.size() >= 17) {
        counts.flushes = to_number(fields[15]);
        counts.flush_ms = to_number(fields[16]);
    }
    return counts;
}

// Stricter than the stat parsers: exactly two numbers and nothing after the first newline. "3 5\n"
// is 3 reads and 5 writes in flight; a second line, even a blank one, refuses it.
std::optional<InFlight> parse_inflight(std::string_view inflight) {
    const std::vector<std::string_view> fields = words(inflight.substr(0, inflight.find('\n')));
    const std::size_t newline = inflight.find('\n');
    if (fields.size() != 2 || (newline != std::string_view::npos && newline + 1 < inflight.size())) {
        return std::nullopt;
    }
    const auto reads = to_number(fields[0]);
    const auto writes = to_number(fields[1]);
    if (!reads || !writes) {
        return std::nullopt;
    }
    return InFlight{*reads, *writes};
}

// Swaps the last component and keeps the slash: "/sys/dev/block/8:0/stat" becomes
// "/sys/dev/block/8:0/inflight". Whether that file exists is not looked at.
std::string inflight_path(const std::string& stat_path) {
    return stat_path.substr(0, stat_path.rfind('/') + 1) + "inflight";
}

// A failed open is not reported here: it leaves fd_ at -1, and every read then gives nothing.
Reread::Reread(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

// Ownership of the descriptor moves. The source is set to -1 so that its destructor does not close
// what this object now uses. The buffer is not carried over, so a view from an earlier read still
// points into the source.
Reread::Reread(Reread&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

Reread& Reread::operator=(Reread&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Reread::~Reread() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Reading from offset 0 each time makes the kernel write the file's content afresh without a new
// open, and leaves no file position to rewind. The view points into buffer_: the next read
// overwrites it, and it ends with the object.
std::optional<std::string_view> Reread::read() {
    if (fd_ < 0) {
        return std::nullopt;
    }
    const ssize_t n = pread(fd_, buffer_, sizeof buffer_, 0);
    // A full buffer is refused, because the text may have been cut there and a cut number would
    // still parse as a smaller one.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer_) {
        return std::nullopt;
    }
    return std::string_view(buffer_, static_cast<std::size_t>(n));
}

std::optional<SchedStat> parse_schedstat(std::string_view schedstat) {
    // "ON_CPU_NS WAITING_NS TIMESLICES\n"
    const std::vector<std::string_view> fields = words(schedstat.substr(0, schedstat.find('\n')));
    // The third number is checked as a sign of the expected format, then dropped.
    if (fields.size() != 3 || !to_number(fields[2])) {
        return std::nullopt;
    }
    const auto on_cpu = to_number(fields[0]);
    const auto waiting = to_number(fields[1]);
    if (!on_cpu || !waiting) {
        return std::nullopt;
    }
    return SchedStat{*on_cpu, *waiting};
}

// Adds user and system time, both in clock ticks, into one count of processor time. The sum cannot
// wrap, as to_number bounds each part.
std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
    // "PID (COMM) STATE PPID ...": the name may hold blanks and parentheses, so the fields are
    // counted from its last ')'. utime and stime are fields 14 and 15, the 12th and 13th after it.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos) {
        return std::nullopt;
    }
    // Index 0 here is the state, the stat line's field 3, so field 14 is index 11 and field 15 is
    // index 12. Where there is no newline the length is huge and substr stops at the end of the
    // text.
    const std::vector<std::string_view> fields = words(stat.substr(name_end + 1, stat.find('\n', name_end) - name_end - 1));
    if (fields.size() < 13 || fields[0].size() != 1 || fields[0][0] < 'A' || fields[0][0] > 'z') {
        return std::nullopt;
    }
    const auto user = to_number(fields[11]);
    const auto system = to_number(fields[12]);
    if (!user || !system) {
        return std::nullopt;
    }
    return ProcessStat{fields[0][0], *user + *system};
}

// Accepts only characters a kernel function's name is made of, within longest_wait_name.
// parse_wchan relies on this, so that no blank, control character or quote gets through in a name.
bool is_wait_name(std::string_view name) {
    return !name.empty() && name.size() <= longest_wait_name &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") ==
               std::string_view::npos;
}

std::string_view parse_wchan(std::string_view wchan) {
    if (!wchan.empty() && wchan.back() == '\n') {
        wchan.remove_suffix(1);
    }
    // The kernel writes "0" where it has no function to name, so that and an empty file both mean
    // no wait to report.
    if (wchan.empty() || wchan == "0") {
        return {};
    }
    // "?" keeps a wait with an unusable name apart from no wait at all. A real name is a view into
    // the argument, so it lasts only as long as that text does.
    return is_wait_name(wchan) ? wchan : std::string_view("?");
}

// Takes the cpu.stat of either cgroup version and gives nanoseconds. Version 1's throttled_time is
// in them already; version 2's throttled_usec is multiplied by 1000, so 250 becomes 250000.
std::optional<std::uint64_t> parse_throttled_ns(std::string_view cpu_stat) {
    for (const std::string_view line : lines(cpu_stat)) {
        const std::vector<std::string_view> fields = words(line);
        if (fields.size() != 2) {
            continue;
        }
        if (fields[0] == "throttled_time") {
            return to_number(fields[1]);
        }
        if (fields[0] == "throttled_usec") {
            return scaled(to_number(fields[1]), 1000);
        }
    }
    return std::nullopt;
}

// Dirty, write-back and background figures are needed together, so a text without one of them is
// refused. The dirty threshold and the written total are extras and may be empty. All are in
// bytes.
std::optional<BdiStats> parse_bdi_stats(std::string_view stats) {
    const auto dirty = kilobytes(stats, "BdiReclaimable");
    const auto writeback = kilobytes(stats, "BdiWriteback");
    const auto background = kilobytes(stats, "BackgroundThresh");
    if (!dirty || !writeback || !background) {
        return std::nullopt;
    }
    return BdiStats{*dirty, *writeback, *background, kilobytes(stats, "DirtyThresh"), kilobytes(stats, "BdiWritten")};
}

// These are the whole machine's dirty and write-back bytes, not one drive's, so other programs'
// writes are in them too.
std::optional<Backlog> parse_backlog(std::string_view meminfo) {
    const auto dirty = kilobytes(meminfo, "Dirty");
    const auto writeback = kilobytes(meminfo, "Writeback");
    if (!dirty || !writeback) {
        return std::nullopt;
    }
    return Backlog{*dirty, *writeback};
}

namespace {

// mountinfo writes a space, tab, newline and backslash in a field as \040, \011, \012, \134.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        // The length test comes first, so that a backslash near the end is copied as it stands
        // instead of being read past. A first digit of at most 3 keeps the value within one byte,
        // 255 being \377.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && octal(i + 1) &&
            octal(i + 2) && octal(i + 3)) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space. The loop's own step passes the
            // backslash and the line below passes the three digits.
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// The mount's id is what tells apart mounts that share a device number, such as bind mounts.
std::optional<std::uint64_t> mount_id_of(const std::string& path) {
    struct statx place {};
    // statx can succeed on a kernel that does not know this field, so the mask must also say that
    // the id was filled in.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &place) != 0 || (place.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return place.stx_mnt_id;
}

}  // namespace

// Finds the mount's line by its id and gives its type, source and mount point, unescaped, since a
// path with a space in it would otherwise not be found on disk.
std::optional<Mount> mount_by_id(std::string_view mountinfo, std::uint64_t mount_id) {
    const std::string id = std::to_string(mount_id);
    for (const std::string_view line : lines(mountinfo)) {
        const std::vector<std::string_view> fields = words(line);
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
        if (fields.empty() || fields[0] != id) {
            continue;
        }
        // Any number of tags, even none, may stand before the lone "-", so the type and source
        // have no fixed index. The search starts at 6, the first place the "-" can be, and the
        // bound keeps both fields after it within the line.
        for (std::size_t i = 6; i + 2 < fields.size(); ++i) {
            if (fields[i] == "-") {
                return Mount{unescaped(fields[i + 1]), unescaped(fields[i + 2]), unescaped(fields[4])};
            }
        }
    }
    return std::nullopt;
}

namespace {

// A Drive without a stat_path, and with the reason in words. The mount is passed along where it is
// known, so that it can still be reported.
Drive unseen(const std::string& why, std::optional<Mount> mount = std::nullopt) {
    Drive drive;
    drive.why_not = why;
    drive.mount = std::move(mount);
    return drive;
}

// stat_path stays empty where /sys has no counters for the device. find_drive mostly checks for
// them before it calls this, but not for a "messages" device, where it adds the reason itself.
Drive on_device(dev_t device, std::optional<Mount> mount) {
    Drive drive;
    drive.stat_path = stat_path_of(device);
    drive.major = major(device);
    drive.minor = minor(device);
    drive.mount = std::move(mount);
    // The mount has been moved from by now, so its type is read from drive.mount.
    if (drive.stat_path) {
        drive.bdi_stats = find_bdi_stats("/sys", "/sys/kernel/debug", drive.major, drive.minor,
                                         drive.mount && drive.mount->type == "btrfs");
    }
    return drive;
}

}  // namespace

// Tries the most direct evidence first: a "messages" that is itself a block device, then the
// device number of the file system, then the source named in mountinfo. Each failure returns a
// Drive with its why_not set, so a caller never has to deal with an error of another kind.
Drive find_drive(const std::string& directory) {
    if (access("/sys/dev/block", F_OK) != 0) {
        return unseen("/sys is not mounted");
    }
    const std::string messages = directory + "/messages";
    // stat follows links, so a "messages" that links to a device or to a file elsewhere is judged
    // by its target.
    struct stat target {};
    const bool exists = stat(messages.c_str(), &target) == 0;
    if (exists && S_ISBLK(target.st_mode)) {
        Drive drive = on_device(target.st_rdev, std::nullopt);
        if (!drive.stat_path) {
            drive.why_not = "the block device \"messages\" has no counters in /sys";
        }
        return drive;
    }
    // The file a link leads to may be on another file system than the directory.
    const std::string place = exists && S_ISREG(target.st_mode) ? messages : directory;
    struct stat file_system {};
    if (stat(place.c_str(), &file_system) != 0) {
        return unseen("there is no block device under this directory");
    }
    const auto mount_id = mount_id_of(place);
    const auto mountinfo = read_file("/proc/self/mountinfo");
    const auto mount = mount_id && mountinfo ? mount_by_id(*mountinfo, *mount_id) : std::nullopt;
    // Holds for a file system that lies on one block device. Others, btrfs among them, report a
    // number of their own that has no entry in /sys/dev/block, and go on to the mount's source.
    if (stat_path_of(file_system.st_dev)) {
        return on_device(file_system.st_dev, mount);
    }
    if (!mount) {
        return unseen("there is no block device under this directory");
    }
    // Asked before the source is looked at, since an overlay's source is only a label and names no
    // device.
    if (mount->type == "overlay") {
        return unseen("on overlayfs, the drive under it is not watched", mount);
    }
    struct stat source {};
    if (stat(mount->source.c_str(), &source) == 0 && S_ISBLK(source.st_mode) && stat_path_of(source.st_rdev)) {
        return on_device(source.st_rdev, mount);
    }
    return unseen("there is no block device under this directory (it is on " + mount->type + ", which has none)",
                  mount);
}

// For sysfs files of one value: takes off the newline and the padding around it, and keeps blanks
// within, as a model name has them. A file of blanks alone counts as absent, so a result is never
// an empty string.
std::optional<std::string> attribute(const std::string& path) {
    const auto text = read_file(path);
    if (!text) {
        return std::nullopt;
    }
    const std::size_t begin = text->find_first_not_of(" \t\n");
    if (begin == std::string::npos) {
        return std::nullopt;
    }
    return text->substr(begin, text->find_last_not_of(" \t\n") - begin + 1);
}

namespace {

// Follows every link, and fails where any component does not exist, so a result also shows that
// the path was there.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// The sysfs directory of the disk of block device MAJ:MIN: a partition's parent.
std::optional<std::string> disk_directory(const std::string& sys, unsigned major_number, unsigned minor_number) {
    auto directory = resolved(sys + "/dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number));
    // Only a partition's directory has a file named "partition". With the links resolved, the disk
    // is the directory above: ".../sda/sda1" becomes ".../sda". On the unresolved path that cut
    // would give /sys/dev/block instead.
    if (directory && access((*directory + "/partition").c_str(), F_OK) == 0) {
        directory = directory->substr(0, directory->rfind('/'));
    }
    return directory;
}

}  // namespace

namespace {

// btrfs writes back through a bdi of its own: the one of the file system whose devices hold
// this one, /sys/fs/btrfs/FSID/bdi.
std::optional<std::string> btrfs_bdi(const std::string& sys, unsigned major_number, unsigned minor_number) {
    const auto device = resolved(sys + "/dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number));
    DIR* file_systems = device ? opendir((sys + "/fs/btrfs").c_str()) : nullptr;
    if (file_systems == nullptr) {
        return std::nullopt;
    }
    // The device's own name, not its disk's: a file system made on a partition lists "sda1" among
    // its devices, not "sda".
    const std::string name = device->substr(device->rfind('/') + 1);
    std::optional<std::string> bdi;
    while (const dirent* entry = readdir(file_systems)) {
        const std::string file_system = sys + "/fs/btrfs/" + entry->d_name;
        // Skips "." and ".."; an entry that is no file system has no devices directory and so does
        // not match. The loop leaves by break, not return, so that closedir is reached.
        if (entry->d_name[0] != '.' && access((file_system + "/devices/" + name).c_str(), F_OK) == 0) {
            bdi = resolved(file_system + "/bdi");
            break;
        }
    }
    closedir(file_systems);
    return bdi;
}

}  // namespace

// Serves for the background limit and, in writeback_threshold, for the dirty limit, whose two
// settings work the same way.
std::optional<WritebackThreshold> approximate_threshold(std::string_view meminfo, std::string_view background_bytes,
                                                        std::string_view background_ratio) {
    // A /proc/sys value ends in a newline, which to_number would refuse.
    const auto trimmed = [](std::string_view text) { return text.substr(0, text.find_first_of(" \n")); };
    // The kernel uses the byte setting where it is not zero, and the ratio otherwise, so the order
    // of these two steps is its own.
    if (const auto bytes = to_number(trimmed(background_bytes)); bytes && *bytes > 0) {
        return WritebackThreshold{*bytes, true};
    }
    const auto ratio = to_number(trimmed(background_ratio));
    const auto free = kilobytes(meminfo, "MemFree");
    const auto active = kilobytes(meminfo, "Active(file)");
    const auto inactive = kilobytes(meminfo, "Inactive(file)");
    if (!ratio || *ratio > 100 || !free || !active || !inactive) {
        return std::nullopt;
    }
    // Free memory and the file cache stand in for what the kernel counts as dirtyable. With
    // 2000000, 500000 and 1500000 kB and a ratio of 10, the result is 400000 kB, or 409600000
    // bytes. Doubles avoid the wrapping that a product of integers could meet.
    const double dirtyable = static_cast<double>(*free) + static_cast<double>(*active) + static_cast<double>(*inactive);
    return WritebackThreshold{static_cast<std::uint64_t>(dirtyable * static_cast<double>(*ratio) / 100), true};
}

// The bdi's own figures come first, as they are the kernel's and not an estimate. An unreadable or
// malformed stats file falls through to the estimate instead of failing.
std::optional<WritebackThreshold> writeback_threshold(const std::optional<std::string>& bdi_stats) {
    if (bdi_stats) {
        if (const auto stats = read_bdi_stats(*bdi_stats)) {
            return WritebackThreshold{stats->background_threshold, false, stats->dirty_threshold};
        }
    }
    const auto meminfo = read_file("/proc/meminfo");
    const auto bytes = read_file("/proc/sys/vm/dirty_background_bytes");
    const auto ratio = read_file("/proc/sys/vm/dirty_background_ratio");
    if (!meminfo || !bytes || !ratio) {
        return std::nullopt;
    }
    auto threshold = approximate_threshold(*meminfo, *bytes, *ratio);
    // The dirty limit is optional: where its settings cannot be read, the background threshold is
    // still returned, without it.
    const auto dirty_bytes = read_file("/proc/sys/vm/dirty_bytes");
    const auto dirty_ratio = read_file("/proc/sys/vm/dirty_ratio");
    if (threshold && dirty_bytes && dirty_ratio) {
        if (const auto dirty = approximate_threshold(*meminfo, *dirty_bytes, *dirty_ratio)) {
            threshold->dirty_bytes = dirty->bytes;
        }
    }
    return threshold;
}

// True only on a kernel older than 6.10 and for a process outside the root cgroup of cgroup v2. A
// release that does not parse gives false, as does a text without a "0::" line.
bool bdi_may_miss_this_cgroup(const std::string& release, const std::string& proc_cgroup) {
    unsigned major_version = 0;
    unsigned minor_version = 0;
    // Compares the two numbers separately, since as text or as a decimal "6.9" would come after
    // "6.10". A tail such as "-amd64" is ignored.
    if (std::sscanf(release.c_str(), "%u.%u", &major_version, &minor_version) != 2 ||
        major_version > 6 || (major_version == 6 && minor_version >= 10)) {
        return false;
    }
    for (std::size_t start = 0; start < proc_cgroup.size();) {
        const std::size_t end = std::min(proc_cgroup.find('\n', start), proc_cgroup.size());
        const std::string line = proc_cgroup.substr(start, end - start);
        // cgroup v2's line, "0::PATH"; v1 has no cgroup write-back of its own.
        if (line.rfind("0::", 0) == 0 && line != "0::/") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::optional<std::string> find_bdi_stats(const std::string& sys, const std::string& debug, unsigned major_number,
                                          unsigned minor_number, bool btrfs) {
    const auto disk = disk_directory(sys, major_number, minor_number);
    // btrfs has no fallback to the disk's bdi: its write-back does not go through that one, so its
    // figures would be another's.
    const auto bdi = btrfs ? btrfs_bdi(sys, major_number, minor_number) : disk ? resolved(*disk + "/bdi") : std::nullopt;
    if (!bdi) {
        return std::nullopt;
    }
    // The bdi's name is its link's last component, never built from the device's.
    const std::string stats = debug + "/bdi/" + bdi->substr(bdi->rfind('/') + 1) + "/stats";
    // The path is returned only if the file could be read and parsed just now. debugfs is often
    // closed to ordinary users, and they get nothing here.
    const auto text = read_file(stats);
    return text && parse_bdi_stats(*text) ? std::optional(stats) : std::nullopt;
}

// Block throttling rules name the whole disk while a file system often lies on a partition, so
// find_throttle needs both: for partition 8:1 of disk 8:0 this gives "8:1" and "8:0". The device
// itself is always first, and a whole disk appears once.
std::vector<std::string> device_and_disk(const std::string& sys, unsigned major_number, unsigned minor_number) {
    std::vector<std::string> devices{std::to_string(major_number) + ":" + std::to_string(minor_number)};
    const auto disk = disk_directory(sys, major_number, minor_number);
    const auto number = disk ? attribute(*disk + "/dev") : std::nullopt;
    // The text is taken only if it looks like a device number, since find_throttle compares it
    // word for word with the entries of a cgroup's file.
    if (number && *number != devices.front() && number->size() < 24 &&
        number->find_first_not_of("0123456789:") == std::string::npos) {
        devices.push_back(*number);
    }
    return devices;
}

// Describes the whole disk, even when given a partition's number. Only a missing directory fails
// the call; any single attribute that is absent just stays empty.
std::optional<Device> describe_device(const std::string& sys, unsigned major_number, unsigned minor_number) {
    const std::optional<std::string> directory = disk_directory(sys, major_number, minor_number);
    if (!directory) {
        return std::nullopt;
    }
    const std::string& disk = *directory;
    Device device;
    device.name = "/dev/" + disk.substr(disk.rfind('/') + 1);
    device.model = attribute(disk + "/device/model");
    // NVMe names it firmware_rev; SCSI and SATA, rev.
    device.firmware = attribute(disk + "/device/firmware_rev");
    if (!device.firmware) {
        device.firmware = attribute(disk + "/device/rev");
    }
    // NVMe's controller and virtio name it serial; SCSI and SATA give it only in a binary VPD page.
    device.serial = attribute(disk + "/device/serial");
    if (!device.serial) {
        device.serial = attribute(disk + "/serial");
    }
    if (!device.serial) {
        // Read with read_file because the page is binary: attribute would trim bytes that can
        // belong to its header.
        if (const auto page = read_file(disk + "/device/vpd_pg80")) {
            device.serial = serial_from_vpd_page(*page);
        }
    }
    // sysfs gives the size in units of 512 bytes, also for a drive with 4096-byte sectors.
    if (const auto sectors = attribute(disk + "/size")) {
        device.size_bytes = scaled(to_number(*sectors), 512);
    }
    return device;
}

namespace {

std::optional<double> millidegrees(const std::string& path) {
    const auto text = attribute(path);
    if (!text) {
        return std::nullopt;
    }
    // The sign is taken off by hand because to_number accepts digits only. "-5000" becomes -5.0
    // degrees and "45850" becomes 45.85; "--5" and a lone "-" are refused.
    const bool negative = !text->empty() && text->front() == '-';
    const auto value = to_number(negative ? std::string_view(*text).substr(1) : std::string_view(*text));
    if (!value) {
        return std::nullopt;
    }
    return (negative ? -1.0 : 1.0) * static_cast<double>(*value) / 1000;
}

Thermometer thermometer_of(const std::string& hwmon) {
    Thermometer thermometer;
    thermometer.name = attribute(hwmon + "/name").value_or("hwmon");
    // Every number is tried, as hwmon may leave gaps between its sensors. Only inputs that can be
    // read are kept, so the list may end up empty, which find_thermometer checks.
    for (int number = 1; number <= 16; ++number) {
        const std::string prefix = hwmon + "/temp" + std::to_string(number);
        if (access((prefix + "_input").c_str(), R_OK) == 0) {
            thermometer.sensors.push_back({prefix + "_input", attribute(prefix + "_label")});
        }
    }
    // Both limits come from the first sensor's files, whatever other sensors there are.
    for (auto [threshold, file] : {std::pair{&thermometer.warning, "/temp1_max"}, {&thermometer.critical, "/temp1_crit"}}) {
        *threshold = millidegrees(hwmon + file);
        // A limit outside the plausible range is dropped, and the flag records that there was one,
        // so that it can be told from a drive that gives no limit.
        if (*threshold && !plausible_celsius(**threshold)) {
            threshold->reset();
            thermometer.impossible = true;
        }
    }
    return thermometer;
}

}  // namespace

// Matches each hwmon's device link against the drive's directory and those above it. The sensor
// may belong to the controller or to the SCSI device and not to the disk itself.
std::optional<Thermometer> find_thermometer(const std::string& sys, unsigned major_number, unsigned minor_number) {
    const auto disk = disk_directory(sys, major_number, minor_number);
    if (!disk) {
        return std::nullopt;
    }
    // The drive and its parents; a multipath namespace's controllers are listed in its subsystem.
    std::vector<std::string> candidates;
    // Cuts one component at a time, so the candidates run from the disk outwards; the order
    // matters in the search below.
    for (std::string place = *disk; place.size() > 1; place = place.substr(0, place.rfind('/'))) {
        candidates.push_back(place);
        if (place.find("/nvme-subsystem/") != std::string::npos && place.rfind('/') > 0 &&
            place.substr(place.rfind('/') + 1).rfind("nvme-subsys", 0) == 0) {
            DIR* subsystem = opendir(place.c_str());
            for (const dirent* entry = subsystem != nullptr ? readdir(subsystem) : nullptr; entry != nullptr;
                 entry = readdir(subsystem)) {
                const std::string name = entry->d_name;
                // Takes controllers such as "nvme0" and leaves out "nvme0n1". The size test is
                // needed because a bare "nvme" has no character after the fourth and would pass
                // the digit test.
                if (name.rfind("nvme", 0) == 0 && name.find_first_not_of("0123456789", 4) == std::string::npos &&
                    name.size() > 4) {
                    if (const auto controller = resolved(place + "/" + name)) {
                        candidates.push_back(*controller);
                    }
                }
            }
            if (subsystem != nullptr) {
                closedir(subsystem);
            }
        }
    }
    DIR* hwmons = opendir((sys + "/class/hwmon").c_str());
    if (hwmons == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const dirent* entry = readdir(hwmons); entry != nullptr; entry = readdir(hwmons)) {
        if (std::string(entry->d_name).rfind("hwmon", 0) == 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(hwmons);
    // readdir gives no fixed order; sorting makes the choice the same on each run where several
    // entries match one candidate.
    std::sort(names.begin(), names.end());
    // Candidates are the outer loop so that the sensor nearest the drive wins over one further up,
    // whatever their hwmon numbers.
    for (const std::string& candidate : candidates) {
        for (const std::string& name : names) {
            const std::string hwmon = sys + "/class/hwmon/" + name;
            // An entry whose device link is missing gives an empty optional, which equals no
            // candidate.
            if (resolved(hwmon + "/device") == candidate) {
                Thermometer thermometer = thermometer_of(hwmon);
                // An entry without a readable sensor does not end the search: a later one may
                // still have some.
                if (!thermometer.sensors.empty()) {
                    return thermometer;
                }
            }
        }
    }
    return std::nullopt;
}

// Linux presents SATA drives as SCSI disks with the vendor "ATA", padded with blanks that
// attribute trims. A drive without a vendor file, as NVMe has none, gives false.
bool is_sata(const std::string& sys, unsigned major_number, unsigned minor_number) {
    const auto disk = disk_directory(sys, major_number, minor_number);
    return disk && attribute(*disk + "/device/vendor") == std::optional<std::string>("ATA");
}

bool module_loaded(const std::string& sys, const std::string& name) {
    return access((sys + "/module/" + name).c_str(), F_OK) == 0;
}

// The page is a header of four bytes and then the serial as text. The second byte is the page's
// code, 0x80, and the last two hold the text's length.
std::optional<std::string> serial_from_vpd_page(std::string_view page) {
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) {
        return std::nullopt;
    }
    // High byte first: 0x00 and 0x14 give 20. Without the casts to unsigned char a byte of 0x80 or
    // more could be extended with its sign and spoil the sum.
    const std::size_t length =
        static_cast<std::size_t>(static_cast<unsigned char>(page[2])) << 8 | static_cast<unsigned char>(page[3]);
    std::string_view text = page.substr(4, length);
    // A text shorter than its stated length means the page was cut, and a cut serial would be a
    // wrong one. Bytes beyond the length are ignored. Anything but printable ASCII refuses the
    // whole serial.
    if (text.size() != length ||
        std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7e; })) {
        return std::nullopt;
    }
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// Both bounds are included. The isfinite test states plainly that NaN and infinity are refused.
bool plausible_celsius(double celsius) {
    return std::isfinite(celsius) && celsius >= coldest_celsius && celsius <= hottest_celsius;
}

// Gives the reading as the sensor states it, in degrees; plausible_celsius is not applied here.
std::optional<double> read_celsius(const std::string& input) {
    return millidegrees(input);
}

Machine describe_machine() {
    Machine machine;
    char host[256] = {};
    // The buffer starts as zeros and its last byte is not offered, so the name is terminated even
    // where gethostname cuts it without a zero.
    if (gethostname(host, sizeof host - 1) == 0) {
        machine.host = host;
    }
    utsname system{};
    if (uname(&system) == 0) {
        machine.kernel = system.release;
    }
    // The clock is read once, so the seconds and the written date are the same moment.
    const std::time_t now = std::time(nullptr);
    machine.epoch_seconds = static_cast<std::int64_t>(now);
    machine.date = rfc3339_date(now);
    return machine;
}

// Gives local time with its offset, or an empty string where the time cannot be converted or the
// year has not four digits.
std::string rfc3339_date(std::time_t when) {
    std::tm time{};
    if (localtime_r(&when, &time) == nullptr) {
        return "";
    }
    // RFC 3339's offset is whole minutes up to 23:59: any other TZ gives (TZ="XYZ+99:59") is
    // written as UTC.
    constexpr long largest_offset = 23 * 3600 + 59 * 60;
    if (time.tm_gmtoff % 60 != 0 || time.tm_gmtoff > largest_offset || time.tm_gmtoff < -largest_offset) {
        // Fills time anew, with an offset of 0, so the date and the "+00:00" written below agree.
        if (gmtime_r(&when, &time) == nullptr) {
            return "";
        }
    }
    char text[64] = {};
    // Four digits of year, as RFC 3339 has them.
    if (time.tm_year + 1900 < 1000 || time.tm_year + 1900 > 9999 ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &time) == 0) {
        return "";
    }
    // The sign is taken off before dividing and written by itself. An offset of -19800 seconds is
    // 330 minutes, so "-05:30"; with the sign left in, both parts would carry it.
    const long minutes = std::labs(time.tm_gmtoff) / 60;
    char offset[48] = {};
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", time.tm_gmtoff < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + offset;
}

// Empty where the process is gone or the kernel does not let this one read its io file.
std::optional<std::uint64_t> read_handed(pid_t pid) {
    const auto text = read_file("/proc/" + std::to_string(pid) + "/io");
    return text ? parse_handed(*text) : std::nullopt;
}

namespace {

// The counts of a multipath NVMe namespace's paths, summed: the head device (nvmeSnN in the
// subsystem's directory) counts nothing where its iostats are off, as Linux before 6.2 has them;
// its paths, nvmeScCnN, one under each controller the subsystem lists, count what it wrote. The
// busy time is the paths' sum, which overstates it only where both carry requests at once.
std::optional<DriveCounts> multipath_counts(const std::string& device) {
    const auto head = resolved(device);
    // The paths are summed only where the head has its own counting turned off; otherwise its stat
    // is complete. A partition has no queue directory, so it fails here and its own stat is read.
    if (!head || attribute(*head + "/queue/iostats") != std::optional<std::string>("0") ||
        head->find("/nvme-subsystem/") == std::string::npos) {
        return std::nullopt;
    }
    const std::string subsystem = head->substr(0, head->rfind('/'));
    const std::string name = head->substr(head->rfind('/') + 1);
    // For "nvme0n1" this is index 5, which gives the prefix "nvme0c" and the suffix "n1", so that
    // "nvme0c1n1" is one of its paths. An index of 4 or less would leave no subsystem number
    // before it.
    const std::size_t n = name.rfind('n');
    if (name.rfind("nvme", 0) != 0 || n == std::string::npos || n <= 4) {
        return std::nullopt;
    }
    const std::string path_prefix = name.substr(0, n) + "c";  // nvmeSc
    const std::string path_suffix = name.substr(n);           // nN
    const auto is_number = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::vector<std::string> stats;
    if (DIR* controllers = opendir(subsystem.c_str())) {
        for (const dirent* entry = readdir(controllers); entry != nullptr; entry = readdir(controllers)) {
            const std::string controller = entry->d_name;
            if (controller.rfind("nvme", 0) != 0 || !is_number(std::string_view(controller).substr(4))) {
                continue;
            }
            if (DIR* disks = opendir((subsystem + "/" + controller).c_str())) {
                for (const dirent* disk = readdir(disks); disk != nullptr; disk = readdir(disks)) {
                    const std::string_view path = disk->d_name;
                    // The size test requires at least one character between prefix and suffix, and
                    // keeps the length passed to the last substr from wrapping below zero.
                    if (path.size() > path_prefix.size() + path_suffix.size() && path.rfind(path_prefix, 0) == 0 &&
                        path.substr(path.size() - path_suffix.size()) == path_suffix &&
                        is_number(path.substr(path_prefix.size(), path.size() - path_prefix.size() - path_suffix.size()))) {
                        stats.push_back(subsystem + "/" + controller + "/" + std::string(path) + "/stat");
                    }
                }
                closedir(disks);
            }
        }
        closedir(controllers);
    }
    std::optional<DriveCounts> sum;
    bool flushes = true;
    bool discards = true;
    for (const std::string& stat : stats) {
        const auto text = read_file(stat);
        const auto counts = text ? parse_drive_counts(*text) : std::nullopt;
        // A path that cannot be read is left out, and the others still count. If none can be read,
        // sum stays empty and read_drive_counts turns to the head's stat.
        if (!counts) {
            continue;
        }
        // The first readable path creates the total, so an empty sum means no path and not a drive
        // that wrote nothing.
        DriveCounts& total = sum ? *sum : sum.emplace();
        total.written += counts->written;
        total.writes += counts->writes;
        total.write_ms += counts->write_ms;
        total.in_flight += counts->in_flight;
        total.busy_ms += counts->busy_ms;
        total.read_bytes += counts->read_bytes;
        total.read_ms += counts->read_ms;
        // Once one path lacks the count, the flag stays false and nothing more is added. The
        // partial total is cleared after the loop, since it would understate what the drive did.
        // Flushes go the same way.
        discards = discards && counts->discarded && counts->discard_ms;
        if (discards) {
            total.discarded = total.discarded.value_or(0) + *counts->discarded;
            total.discard_ms = total.discard_ms.value_or(0) + *counts->discard_ms;
        }
        flushes = flushes && counts->flushes && counts->flush_ms;
        if (flushes) {
            total.flushes = total.flushes.value_or(0) + *counts->flushes;
            total.flush_ms = total.flush_ms.value_or(0) + *counts->flush_ms;
        }
    }
    if (sum && !flushes) {
        sum->flushes.reset();
        sum->flush_ms.reset();
    }
    if (sum && !discards) {
        sum->discarded.reset();
        sum->discard_ms.reset();
    }
    return sum;
}

}  // namespace

std::optional<DriveCounts> read_drive_counts(const std::string& stat_path) {
    // Cutting off "/stat" leaves the device's directory, which multipath_counts needs to resolve.
    // For an ordinary drive it gives nothing and the stat file is read as it is.
    if (auto paths = multipath_counts(stat_path.substr(0, stat_path.rfind('/')))) {
        return paths;
    }
    const auto text = read_file(stat_path);
    return text ? parse_drive_counts(*text) : std::nullopt;
}

std::optional<BdiStats> read_bdi_stats(const std::string& stats_path) {
    const auto text = read_file(stats_path);
    return text ? parse_bdi_stats(*text) : std::nullopt;
}

std::optional<Backlog> read_backlog() {
    const auto text = read_file("/proc/meminfo");
    return text ? parse_backlog(*text) : std::nullopt;
}

}  // namespace watch

namespace watch {

namespace {

// A cgroup's file, read whole where it is small as the kernel's are: a fake or hostile tree's
// larger one is none.
constexpr std::size_t largest_cgroup_file = 64 * 1024;
std::optional<std::string> small_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        // The global read is named outright. A call broken off by a signal is tried again and not
        // taken for the end of the file.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End, error and excess all leave here, so the descriptor is closed on each path. Only a
        // true end gives the text; exactly 64 KiB is still accepted, one byte more is not.
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > largest_cgroup_file) {
            close(fd);
            return n == 0 ? std::optional(text) : std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A line of /proc/PID/cgroup, "ID:CONTROLLERS:PATH": cgroup v2's has no controllers.
struct CgroupLine {
    std::string controllers;
    std::string path;
};

// A cgroup's path as the kernel writes it: absolute, without a step up or a doubled slash.
bool is_cgroup_path(std::string_view path) {
    // These paths are appended to the cgroup root, so a step up would lead out of the tree. Only
    // whole components count: "/a..b" passes, "/a/.." does not. A process outside the reader's
    // cgroup namespace is shown with "/..", and is refused too.
    return !path.empty() && path.front() == '/' && path.size() < PATH_MAX && path.find("//") == std::string_view::npos &&
           path.find("/../") == std::string_view::npos && path.find("/./") == std::string_view::npos &&
           (path.size() < 3 || path.substr(path.size() - 3) != "/..") &&
           (path.size() < 2 || path.substr(path.size() - 2) != "/.");
}

std::vector<CgroupLine> cgroups_of(pid_t pid, const std::string& proc_root) {
    std::vector<CgroupLine> result;
    const auto text = small_file(proc_root + "/" + std::to_string(pid) + "/cgroup");
    if (!text) {
        return result;
    }
    for (const std::string_view line : lines(*text)) {
        const std::size_t first = line.find(':');
        // Only the first two colons divide the line, so a path may contain more of them. A
        // malformed line is skipped and the rest still read.
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos || !is_cgroup_path(line.substr(second + 1))) {
            continue;
        }
        result.push_back({std::string(line.substr(first + 1, second - first - 1)), std::string(line.substr(second + 1))});
    }
    return result;
}

// Compares whole names, so "cpu" is not found in "cpuset,memory". The separator is a comma in
// /proc/PID/cgroup and a blank in cgroup.controllers.
bool lists(std::string_view controllers, std::string_view name, char separator) {
    for (std::size_t start = 0; start <= controllers.size();) {
        const std::size_t end = std::min(controllers.find(separator, start), controllers.size());
        if (controllers.substr(start, end - start) == name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The cgroup and each of its ancestors, nearest first, the root last: "/a/b", "/a", "".
std::vector<std::string> levels_of(const std::string& path) {
    std::vector<std::string> levels;
    // The path must begin with a slash, which is_cgroup_path ensures: without one, rfind would
    // find nothing, the level would never shrink and the loop would not end. The root is "" and
    // not "/", so that joining it to a file name gives no double slash.
    for (std::string level = path == "/" ? "" : path;; level = level.substr(0, level.rfind('/'))) {
        levels.push_back(level);
        if (level.empty()) {
            return levels;
        }
    }
}

// The root of a cgroup v2 mount has this file. A mixed setup, with v2 mounted in a subdirectory,
// is treated as v1.
bool is_unified(const std::string& cgroup_root) {
    return access((cgroup_root + "/cgroup.controllers").c_str(), F_OK) == 0;
}

// Where cgroup v1's hierarchy of `controller` is mounted, and `pid`'s path in it: under its own
// name (cpu, blkio, a link to a combined mount) or the combined name (cpu,cpuacct).
std::optional<std::pair<std::string, std::string>> v1_hierarchy(const std::string& controller, pid_t pid,
                                                                const std::string& cgroup_root,
                                                                const std::string& proc_root) {
    for (const CgroupLine& line : cgroups_of(pid, proc_root)) {
        if (!lists(line.controllers, controller, ',')) {
            continue;
        }
        for (const std::string& name : {controller, line.controllers}) {
            const std::string mount = cgroup_root + "/" + name;
            // The combined name comes from a file, so one with a slash is refused: it must be a
            // single directory under the root.
            if (name.find('/') == std::string::npos && access(mount.c_str(), F_OK) == 0) {
                return std::pair{mount, line.path};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> v2_path(pid_t pid, const std::string& proc_root) {
    for (const CgroupLine& line : cgroups_of(pid, proc_root)) {
        // A named v1 hierarchy has "name=..." in this place, so an empty list marks the v2 line
        // alone.
        if (line.controllers.empty()) {
            return line.path;
        }
    }
    return std::nullopt;
}

// The lowest write limit of `text`'s lines on one of `devices`: v1's "MAJ:MIN BPS", or v2's
// "MAJ:MIN rbps=max wbps=BPS riops=max wiops=max".
std::optional<std::pair<std::uint64_t, std::string>> lowest_write_limit(std::string_view text,
                                                                        const std::vector<std::string>& devices,
                                                                        bool unified) {
    std::optional<std::pair<std::uint64_t, std::string>> lowest;
    for (const std::string_view line : lines(text)) {
        const std::vector<std::string_view> fields = words(line);
        if (fields.size() < 2 || std::find(devices.begin(), devices.end(), fields[0]) == devices.end()) {
            continue;
        }
        std::optional<std::uint64_t> rate;
        if (!unified && fields.size() == 2) {
            // Version 1 has one number after the device; a line of any other length gives no rate.
            rate = to_number(fields[1]);
        }
        for (std::size_t i = 1; unified && i < fields.size(); ++i) {
            // The keys are looked for by name, so their order does not matter. "8:0 rbps=max
            // wbps=1048576" gives 1048576, while "max" is not a number and leaves the rate empty.
            if (fields[i].rfind("wbps=", 0) == 0) {
                rate = to_number(fields[i].substr(5));  // "max" is no limit
            }
        }
        // Zero is not taken as a limit. Of two equal rates the first stays.
        if (rate && *rate > 0 && (!lowest || *rate < lowest->first)) {
            lowest = std::pair{*rate, std::string(fields[0])};
        }
    }
    return lowest;
}

}  // namespace

// A process is held by the limits of its own cgroup and of those above it, so the lowest over all
// levels is the one that counts. The result names the device, and the file with a note on which
// writes the limit holds.
std::optional<Throttle> find_throttle(const std::vector<std::string>& devices, pid_t pid,
                                      const std::string& cgroup_root, const std::string& proc_root) {
    std::optional<Throttle> lowest;
    const auto consider = [&](const std::string& file, bool unified, const std::string& why) {
        const auto text = small_file(file);
        const auto limit = text ? lowest_write_limit(*text, devices, unified) : std::nullopt;
        // Levels are visited nearest first and only a lower rate replaces the one held, so on a
        // tie the nearest cgroup's file is named.
        if (limit && (!lowest || limit->first < lowest->bytes_per_second)) {
            lowest = Throttle{limit->first, limit->second, file + why};
        }
    };
    if (is_unified(cgroup_root)) {
        const auto path = v2_path(pid, proc_root);
        if (!path) {
            return std::nullopt;
        }
        // Write-back is charged to the writer's cgroup only where the memory and io controllers
        // are both enabled for it; whether its file system supports that is not checked.
        const auto controllers = small_file(cgroup_root + *path + "/cgroup.controllers").value_or("");
        // The file is one line of names; its newline must go, or the last name would not match in
        // lists.
        const std::string enabled = controllers.substr(0, controllers.find('\n'));
        const bool writeback_charged = lists(enabled, "memory", ' ') && lists(enabled, "io", ' ');
        for (const std::string& level : levels_of(*path)) {
            if (level.empty()) {
                break;  // the root cgroup has no io.max
            }
            consider(cgroup_root + level + "/io.max", true,
                     writeback_charged ? " (cgroup v2)"
                                       : " (cgroup v2): only what the benchmark submits itself, since without memory "
                                         "and io both enabled for its cgroup its write-back is the root cgroup's, "
                                         "which io.max cannot limit");
        }
        return lowest;
    }
    const auto hierarchy = v1_hierarchy("blkio", pid, cgroup_root, proc_root);
    if (!hierarchy) {
        return std::nullopt;
    }
    const auto& [mount, path] = *hierarchy;
    // Unlike version 2, the root level is read as well, since version 1 has the throttle files
    // there too.
    for (const std::string& level : levels_of(path)) {
        consider(mount + level + "/blkio.throttle.write_bps_device", false,
                 level.empty() ? " (cgroup v1, the root cgroup's: it holds the kernel's write-back)"
                               : " (cgroup v1: it holds what the benchmark submits itself, not the kernel's write-back)");
    }
    return lowest;
}

std::optional<std::string> cpu_quota_stat(pid_t pid, const std::string& cgroup_root, const std::string& proc_root) {
    // The nearest cgroup with a quota: its throttling holds every process below it.
    if (is_unified(cgroup_root)) {
        const auto path = v2_path(pid, proc_root);
        // Without a v2 path there is no level to try, and the result is empty.
        for (const std::string& level : path ? levels_of(*path) : std::vector<std::string>{}) {
            const auto max = small_file(cgroup_root + level + "/cpu.max");
            // cpu.max reads "max 100000" without a quota and "50000 100000" with one, so only its
            // start is looked at. The root level is passed over, and a cgroup whose cpu.stat
            // cannot be read gives way to the next one up.
            if (!level.empty() && max && max->rfind("max", 0) != 0 && access((cgroup_root + level + "/cpu.stat").c_str(), R_OK) == 0) {
                return cgroup_root + level + "/cpu.stat";
            }
        }
        return std::nullopt;
    }
    const auto hierarchy = v1_hierarchy("cpu", pid, cgroup_root, proc_root);
    if (!hierarchy) {
        return std::nullopt;
    }
    const auto& [mount, path] = *hierarchy;
    for (const std::string& level : levels_of(path)) {
        const auto quota = small_file(mount + level + "/cpu.cfs_quota_us");
        const std::string_view value = quota ? std::string_view(*quota).substr(0, quota->find('\n')) : "";
        // Version 1 writes -1 for no quota, which to_number refuses because of its sign; an
        // unreadable file leaves an empty value and is refused likewise.
        if (to_number(value) && access((mount + level + "/cpu.stat").c_str(), R_OK) == 0) {
            return mount + level + "/cpu.stat";
        }
    }
    return std::nullopt;
}

}  // namespace watch
