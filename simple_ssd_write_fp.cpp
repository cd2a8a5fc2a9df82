// Sequential write benchmark: writes one large file through buffered stdio, times the writes
// with the realtime clock and prints the rate in bits per nanosecond (= Gbit/s).

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_text.hpp"

#ifndef SIMPLE_SSD_BUFFER_SIZE
#define SIMPLE_SSD_BUFFER_SIZE 10000000
#endif
#ifndef SIMPLE_SSD_WRITE_COUNT
#define SIMPLE_SSD_WRITE_COUNT 4000
#endif
#ifndef SIMPLE_SSD_TIMED_SYNC
#define SIMPLE_SSD_TIMED_SYNC 0
#endif
#ifndef SIMPLE_SSD_VERSION
#define SIMPLE_SSD_VERSION "unknown"
#endif

namespace {

// Whether the interval ends only once the data is on the device, not when the last fwrite
// returns: the drive's figure rather than the page cache's. Each kind is a binary of its own.
constexpr bool timed_sync = SIMPLE_SSD_TIMED_SYNC;
constexpr const char* program_name =
    timed_sync ? "simple_ssd_write_fp_timed_sync" : "simple_ssd_write_fp";
constexpr const char* output_path = "messages";
constexpr std::int64_t ns_per_s = 1'000'000'000;

// "what: the system's reason", the form of every failure that has one.
std::string because(const std::string& what, int error_number) {
    return error_number == 0 ? what : what + ": " + std::strerror(error_number);
}

// A signal may interrupt a call any number of times; a fault injector can do it forever. Past
// this many interruptions in a row without progress, the interruption is the call's failure.
constexpr int interruptions_allowed = 10000;

// Calls `call` (a system call's 0 or -1) again while a signal interrupts it.
template <typename Call>
int retrying_interruptions(Call call) {
    int result = -1;
    for (int interruptions = 0; interruptions < interruptions_allowed; ++interruptions) {
        result = call();
        if (result == 0 || errno != EINTR) {
            break;
        }
    }
    return result;
}

// All of `text` to `fd`, however many writes that takes: 0, or the error that stopped it.
int write_whole(int fd, const std::string& text) {
    int interruptions = 0;
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR && ++interruptions < interruptions_allowed) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        sent += static_cast<std::size_t>(n);
        interruptions = 0;
    }
    return 0;
}

// A command line it does not take, refused before anything is opened.
constexpr int usage_status = 2;

// Names from outside (a link's target, a mount point) may hold a newline, a terminal's control
// codes or characters that reorder the line: each such byte, and a backslash, is written as an
// octal escape (\012), as the kernel's own tables write them, so that the message stays one line
// that says what it says.
std::string one_line(const std::string& message) {
    return terminal_text::escaped(message);
}

// The one way a run ends in failure: a line on standard error, status 1 (2 for a command line it
// does not take). The line goes out in one write, so that runs sharing a standard error do not
// interleave their lines.
int fail(const std::string& message, int status = EXIT_FAILURE) {
    // Nowhere left to say it, where this fails; the status still tells.
    write_whole(STDERR_FILENO, std::string(program_name) + ": " + one_line(message) + '\n');
    return status;
}

// Scripts read standard output: what could not be written there is the run's failure.
int print(const std::string& text, const std::string& what) {
    if (const int output_error = write_whole(STDOUT_FILENO, text)) {
        return fail(because("cannot write the " + what + " to standard output", output_error));
    }
    return EXIT_SUCCESS;
}

// The file system's own records (block maps, extent trees) take blocks beside the data. A block
// map of 4-byte pointers at ext4's smallest block size, 1 KiB, costs one block for every 255 of
// data, counting its upper levels; the MiB covers extent trees and allocation slack.
std::uint64_t metadata_margin(std::uint64_t total_bytes) {
    return total_bytes / 255 + (std::uint64_t{1} << 20);
}

std::string roughly(double seconds) {
    if (seconds < 1) {
        return "under a second";
    }
    if (seconds < 100) {
        return "about " + std::to_string(static_cast<long long>(seconds + 0.5)) + " s";
    }
    return "about " + std::to_string(static_cast<long long>(seconds / 60 + 0.5)) + " min";
}

// A newcomer's first command must not start a run that writes gigabytes where it stands.
std::string usage(std::uint64_t buffer_size, std::int64_t write_count, std::uint64_t total_bytes) {
    const double total = static_cast<double>(total_bytes);
    const std::string other = timed_sync ? "simple_ssd_write_fp" : "simple_ssd_write_fp_timed_sync";
    return std::string("Usage: ") + program_name + " [--help | --version]\n\n" +
           "Measures how fast the drive under the current directory takes a long run of\n"
           "sequential writes, and prints one number: the rate in bits per nanosecond,\n"
           "which is gigabits per second (times 125 for MB/s).\n\n"
           "It writes the file \"messages\" in the current directory, replacing any file\n"
           "of that name, and leaves it there: cd to a directory on the drive to be\n"
           "measured first. A link \"messages\" of yours or root's to a device aims it\n"
           "there, overwriting the device; a device in use, or the image file behind\n"
           "a loop device, is refused.\n"
           "  size:        " + std::to_string(total_bytes) + " bytes, " + std::to_string(write_count) +
           " writes of " + std::to_string(buffer_size) + " bytes\n" +
           "  room needed: " + std::to_string(total_bytes + metadata_margin(total_bytes)) +
           " bytes\n" + "  time taken:  " + roughly(total / 700e6) + " at 700 MB/s, " +
           roughly(total / 150e6) + " at 150 MB/s\n" +
           "Ctrl-C stops the run and leaves a partial \"messages\".\n\n" +
           (timed_sync ? "The clock stops once the file is synced to the drive: the drive's own figure.\n" +
                             other + " stops it when the last write returns.\n\n"
                       : "The clock stops when the last write returns, and the file is then synced.\n" +
                             other + " times the sync too: the drive's own figure.\n\n") +
           "  -h, --help  show this text; nothing is written\n"
           "  --version   show the version and this build's parameters\n\n"
           "It takes no other argument, and refuses one (status 2) before it writes\n"
           "anything. More in: man " +
           program_name + "\n";
}

std::string version(std::uint64_t buffer_size, std::int64_t write_count, std::uint64_t total_bytes) {
    return std::string(program_name) + " " + SIMPLE_SSD_VERSION + "\npayload: " +
           std::to_string(buffer_size) + " bytes\nwrites: " + std::to_string(write_count) +
           "\ntotal: " + std::to_string(total_bytes) + " bytes\nsync: " +
           (timed_sync ? "timed, before the clock stops" : "not timed, after the clock stops") +
           "\n";
}

// These print and write nothing else, wherever they stand among the arguments.
std::optional<std::string> asked_for_text(int argc, char** argv, std::uint64_t buffer_size,
                                          std::int64_t write_count, std::uint64_t total_bytes) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            return usage(buffer_size, write_count, total_bytes);
        }
        if (argument == "--version") {
            return version(buffer_size, write_count, total_bytes);
        }
    }
    return std::nullopt;
}

// Any other argument is a mistyped option or a directory meant to be measured: ignored, the run
// would write the whole file in the current directory, perhaps on the wrong drive.
std::optional<std::string> why_the_arguments_are_refused(int argc) {
    if (argc <= 1) {
        return std::nullopt;
    }
    return std::string("takes no arguments (it writes in the current directory: cd /mnt/nvme && ") +
           program_name + "); --help says more";
}

// With standard output closed, the result line would be lost after the whole run.
std::optional<std::string> why_standard_output_is_closed() {
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
        return std::string("standard output is closed: the result would be lost");
    }
    return std::nullopt;
}

// A standard stream closed at the start would be the number the next open takes: "messages"
// opened as standard error would get a refusal. Held on /dev/null for reading, a write
// there still fails as one to a closed stream does (EBADF).
void hold_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            open("/dev/null", O_RDONLY);
        }
    }
}

// By default a file-size limit and a reader that has gone away end the run by a signal, with no
// message; ignored, they come back from the write as EFBIG and EPIPE, and are reported.
void let_write_errors_come_back_as_errors() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

// Saturates: a file system may report sizes whose product does not fit in 64 bits.
std::uint64_t free_bytes(const struct statvfs& fs) {
    const std::uint64_t blocks = fs.f_bavail;
    const std::uint64_t block_size = fs.f_frsize;
    if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * block_size;
}

std::string no_room(std::uint64_t needed, std::uint64_t available) {
    return "not enough free space for \"messages\": " + std::to_string(needed) + " bytes needed, " +
           std::to_string(available) + " available";
}

// Read only once the file system has committed: until then copy-on-write file systems (btrfs)
// still count a file truncated or removed since their last commit, and not yet what was written
// since. The commit also keeps another writer's backlog out of the timed writes. A file system
// that reports no size at all (ramfs, tmpfs with size=0) cannot be judged full. `old_bytes` is
// what the old "messages" occupies, which its truncation will give back.
std::optional<std::string> why_there_is_no_room(int fd, std::uint64_t total_bytes,
                                                std::uint64_t old_bytes) {
    retrying_interruptions([fd] { return syncfs(fd); });
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) {
        return std::nullopt;
    }
    const std::uint64_t needed = total_bytes + metadata_margin(total_bytes);
    const std::uint64_t available = free_bytes(fs);
    if (available >= needed || available + old_bytes >= needed) {
        return std::nullopt;
    }
    if (old_bytes == 0) {
        return no_room(needed, available);
    }
    return no_room(needed, available) + " (counting the " + std::to_string(old_bytes) +
           " bytes the old \"messages\" holds)";
}

// A file system has a largest file (4 GiB - 1 on FAT32, some 16 GiB on ext2 with 1 KiB blocks),
// and a seek past it fails: the kernel tells without a byte written. A file of N bytes ends at
// offset N, which the kernel accepts up to exactly the largest size.
std::optional<std::string> why_the_file_cannot_grow(int fd, std::uint64_t total_bytes) {
    const bool fits = lseek(fd, static_cast<off_t>(total_bytes), SEEK_SET) >= 0;
    const int seek_error = errno;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return because("cannot seek back to the start of \"messages\"", errno);
    }
    if (!fits && seek_error == EINVAL) {
        return "\"messages\" cannot grow to " + std::to_string(total_bytes) +
               " bytes on this file system";
    }
    return std::nullopt;
}

// The limit applies to regular files only: a device or a pipe takes any amount. Looked at before
// the open, so that a refused run creates nothing where there was no "messages".
std::optional<std::string> why_the_file_size_limit_is_too_small(std::uint64_t total_bytes) {
    struct stat target {};
    if (stat(output_path, &target) == 0 && !S_ISREG(target.st_mode)) {
        return std::nullopt;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= total_bytes) {
        return std::nullopt;
    }
    return "the file-size limit is too small for \"messages\": " + std::to_string(total_bytes) +
           " bytes needed, " + std::to_string(limit.rlim_cur) + " allowed";
}

// A pipe whose reader has gone would take all the data and lose the one line that matters. A
// reader that leaves later is met at the end, as a failed result line.
std::optional<std::string> why_standard_output_cannot_take_the_result() {
    struct stat result_file {};
    pollfd output{STDOUT_FILENO, 0, 0};
    if (fstat(STDOUT_FILENO, &result_file) == 0 && S_ISFIFO(result_file.st_mode) &&
        poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0) {
        return std::string("standard output is a pipe with no reader; the result would be lost");
    }
    return std::nullopt;
}

// Checked before the open: it neither creates nor changes anything.
std::optional<std::string> why_the_run_cannot_start(std::uint64_t total_bytes) {
    if (auto refusal = why_standard_output_cannot_take_the_result()) {
        return refusal;
    }
    return why_the_file_size_limit_is_too_small(total_bytes);
}

// "messages" opened for writing without truncating it, so that every check comes before anything
// changes it. An existing file or device is opened through a link to it, as a user who made the
// link meant, where the link may be followed; a link to nothing is refused rather than followed
// to create a file wherever it points. A FIFO without a reader is refused rather than waited on,
// and a block device in use (mounted, swap, held), or the file a loop device serves, rather than
// written.
struct Opened {
    int fd = -1;
    std::optional<std::string> failure;
};

// The kernel's own limit on the links of one path.
constexpr int most_links_followed = 40;

std::string owner_named(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return entry != nullptr ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

// The user who ran sudo, in a run as root through sudo: SUDO_UID taken only in the form sudo
// writes it, a decimal uid, and never in a set-user-ID run (secure_getenv).
std::optional<uid_t> sudo_user() {
    const char* text = geteuid() == 0 ? secure_getenv("SUDO_UID") : nullptr;
    if (text == nullptr || (text[0] == '0' && text[1] != '\0')) {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    uid_t uid = 0;
    const auto [stop, error] = std::from_chars(text, end, uid);
    if (stop == text || stop != end || error != std::errc()) {
        return std::nullopt;
    }
    return uid;
}

// A path or name as a shell word that pastes as it stands once `fail` has written it: a plain
// word bare, any other single-quoted; where a character of it is written as escapes, the word is
// bash's $'...', which reads those escapes (\134 the backslash too) back as the bytes. A quote in
// either closes the quotes, stands double-quoted, and opens them again.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789/._+-:@%,=") == std::string::npos;
    if (plain) {
        return text;
    }
    const bool escapes = one_line(text) != text;
    const std::string open = escapes ? "$'" : "'";
    std::string quoted = open;
    for (const char c : text) {
        quoted += c == '\'' ? "'\"'\"" + open : std::string(1, c);
    }
    return quoted + "'";
}

// A link is followed only where its owner is the user running the benchmark or root (and, in a
// run as root through sudo, the user who ran sudo), so that nobody else can point the run at a
// file or device of their choosing: not the directory's owner either, whom the kernel trusts
// (fs.protected_symlinks, and only in sticky world-writable directories).
std::optional<std::string> why_the_link_is_not_followed(const struct stat& link, const std::string& named,
                                                        const std::string& name, const std::string& target) {
    if (link.st_uid == geteuid() || link.st_uid == 0 || link.st_uid == sudo_user()) {
        return std::nullopt;
    }
    // A target that begins with a dash would be read by ln as its options.
    const std::string options_end = target.front() == '-' || name.front() == '-' ? "-- " : "";
    return named + " a symbolic link owned by " + owner_named(link.st_uid) +
           ", not by you or root: refusing to follow it; make the link as yourself, or as root: sudo ln -sfn " +
           options_end + shell_word(target) + " " + shell_word(name);
}

// /proc's links in a process's directory (fd/1, cwd, exe) lead to what the process has open, and
// read as text that may be no path at all ("pipe:[...]"); those at its top (self, mounts) are plain.
bool in_a_process_directory(int directory) {
    constexpr ino_t proc_root_inode = 1;
    struct statfs file_system {};
    struct stat place {};
    return fstatfs(directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC &&
           fstat(directory, &place) == 0 && place.st_ino != proc_root_inode;
}

// The path's components put first, in order; an absolute path begins with "/", and one that ends
// in "/" names a directory, as "." after it does.
void push_components(std::deque<std::string>& components, const std::string& path) {
    std::deque<std::string> ahead;
    if (!path.empty() && path.front() == '/') {
        ahead.push_back("/");
    }
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            ahead.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    if (!path.empty() && path.back() == '/') {
        ahead.push_back(".");
    }
    components.insert(components.begin(), ahead.begin(), ahead.end());
}

std::string cannot_open(int error) {
    return because("cannot open \"messages\" for writing", error);
}

// Without O_CREAT, Linux honours O_EXCL on block devices only: one that is mounted, swap, held by
// another device or opened exclusively by a program fails with EBUSY, as mkfs relies on; anything
// else opens as without it.
constexpr int write_flags = O_WRONLY | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

// The kernel's tables (/proc/self/mounts, /proc/swaps) write a space, tab, newline or backslash
// in a path as an octal escape (\040).
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

bool is_the_device(const std::string& path, dev_t device) {
    struct stat node {};
    return stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == device;
}

// The first field of a table's line that names the device, and the field after it.
std::optional<std::string> listed(const char* table, dev_t device) {
    std::ifstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string source;
        std::string next;
        if (fields >> source && is_the_device(unescaped(source), device)) {
            fields >> next;
            return unescaped(next);
        }
    }
    return std::nullopt;
}

// The names in a directory of sysfs, "." and ".." left out.
std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* entries = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(entries)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(entries);
    }
    return names;
}

// What the kernel tells of a block device's use: a mount, matched by its source's device (a
// btrfs mount's numbers in mountinfo are the volume's own), swap, or a device built on it (dm,
// md), which sysfs lists as its holder.
std::optional<std::string> use_of(const std::string& name, dev_t device) {
    if (const auto mount_point = listed("/proc/self/mounts", device)) {
        return "mounted on " + *mount_point;
    }
    if (listed("/proc/swaps", device)) {
        return std::string("used as swap");
    }
    const std::vector<std::string> holders = names_in("/sys/class/block/" + name + "/holders");
    if (!holders.empty()) {
        return "held by " + holders.front();
    }
    return std::nullopt;
}

// A block device's numbers, as sysfs gives them in its directory ("7:3").
// A sysfs attribute's text, a page at most, in one read; plain read(2) rather than a stream, which
// each run meets for every loop device.
std::optional<std::string> attribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(n));
}

std::optional<dev_t> numbers_of(const std::string& directory) {
    const std::optional<std::string> text = attribute(directory + "/dev");
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const char* const end = text ? text->data() + text->size() : nullptr;
    const auto major_read = text ? std::from_chars(text->data(), end, major_number) : std::from_chars_result{};
    if (!text || major_read.ec != std::errc() || major_read.ptr == end || *major_read.ptr != ':' ||
        std::from_chars(major_read.ptr + 1, end, minor_number).ec != std::errc()) {
        return std::nullopt;
    }
    return makedev(major_number, minor_number);
}

// A whole disk is in use where any of its partitions is; sysfs lists them under the disk.
std::optional<std::string> use_of_a_partition(const std::string& disk) {
    const std::string directory = "/sys/class/block/" + disk + "/";
    for (const std::string& partition : names_in(directory)) {
        const std::optional<dev_t> numbers = numbers_of(directory + partition);
        if (access((directory + partition + "/partition").c_str(), F_OK) != 0 || !numbers) {
            continue;
        }
        if (const auto use = use_of(partition, *numbers)) {
            return "its partition " + partition + " is " + *use;
        }
    }
    return std::nullopt;
}

// The kernel's name of a block device (sda, sda1, loop0p1): the last part of its path in sysfs.
std::optional<std::string> kernel_name(dev_t device) {
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char path[4096];
    const ssize_t n = readlinkat(AT_FDCWD, ("/sys/dev/block/" + numbers).c_str(), path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof path) {
        return std::nullopt;
    }
    const std::string text(path, static_cast<std::size_t>(n));
    return text.substr(text.rfind('/') + 1);
}

// The block device `name` leads to, which O_EXCL found claimed: named with what holds it, where
// the kernel tells.
std::string in_use(int directory, const std::string& name) {
    struct stat node {};
    const bool device = fstatat(directory, name.c_str(), &node, AT_SYMLINK_NOFOLLOW) == 0 && S_ISBLK(node.st_mode);
    const std::optional<std::string> device_name = device ? kernel_name(node.st_rdev) : std::nullopt;
    if (!device_name) {
        return cannot_open(EBUSY);
    }
    std::optional<std::string> use = use_of(*device_name, node.st_rdev);
    if (!use) {
        use = use_of_a_partition(*device_name);
    }
    return "\"messages\" leads to /dev/" + *device_name + ", which is in use (" +
           use.value_or("mounted, swap, held by a device, or opened exclusively by another program") +
           "): refusing to write it";
}

// Whether the block device `name` (its numbers `numbers`) is a loop device that serves `file`,
// told by identity, never by path: by the device's own record of its file where the device can be
// opened (it takes root), else by a stat of the path sysfs gives, which may have been removed
// since. Where neither can be read, it cannot be told.
bool is_the_file_behind(const std::string& name, dev_t numbers, const struct stat& file) {
    const std::optional<std::string> backing = attribute("/sys/block/" + name + "/loop/backing_file");
    if (!backing) {
        return false;  // no loop device, or one with no file: no other device is opened
    }
    const std::string node_path = "/dev/" + name;
    struct stat node {};
    const int device = stat(node_path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) && node.st_rdev == numbers
                           ? open(node_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    loop_info64 status {};
    const bool told = device >= 0 && ioctl(device, LOOP_GET_STATUS64, &status) == 0;
    if (device >= 0) {
        close(device);
    }
    if (told) {
        return status.lo_device == file.st_dev && status.lo_inode == file.st_ino;
    }
    std::string path = *backing;
    if (!path.empty() && path.back() == '\n') {
        path.pop_back();
    }
    // A name removed since it was attached: it may lead to the file again, or to another.
    const std::string removed = " (deleted)";
    if (path.size() > removed.size() && path.compare(path.size() - removed.size(), removed.size(), removed) == 0) {
        path.resize(path.size() - removed.size());
    }
    struct stat named {};
    return stat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// A regular file that a loop device serves is in use as the device is, mounted or not: what the
// run wrote would land under the device's users. Named with the device and its use.
std::optional<std::string> why_a_loop_device_holds_the_file(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        return std::nullopt;
    }
    for (const std::string& name : names_in("/sys/block")) {
        const std::optional<dev_t> numbers = numbers_of("/sys/block/" + name);
        if (!numbers || !is_the_file_behind(name, *numbers, file)) {
            continue;
        }
        std::optional<std::string> use = use_of(name, *numbers);
        if (!use) {
            use = use_of_a_partition(name);
        }
        return "\"messages\" is the file behind /dev/" + name + (use ? ", " + *use : "") +
               ": refusing to write it";
    }
    return std::nullopt;
}

// Where "messages" leads: its components are walked one at a time, each opened without following
// a link (O_NOFOLLOW). A link met is checked on the descriptor of the link itself and read from
// it, so that a link swapped in after a check is met by the next open, not followed.
struct Walk {
    int directory = -1;  // where the walk has got to
    std::deque<std::string> components;  // what is left of the path, a link's target put first
    int followed = 0;  // links
    std::string first_target;
    bool created_again = false;
};

Opened open_for_writing(Walk& walk);

std::optional<std::string> enter(Walk& walk, int directory) {
    if (directory < 0) {
        return cannot_open(errno);
    }
    close(walk.directory);
    walk.directory = directory;
    return std::nullopt;
}

// `name`, met on the way after a link, is not there: the first link's target where that is all
// there was to follow, else the name itself, which a later link led to.
std::string dangling(const Walk& walk, const std::string& name) {
    if (walk.followed == 1) {
        return "\"messages\" is a symbolic link to \"" + walk.first_target + "\", which does not exist";
    }
    return "\"messages\" leads to \"" + name + "\", which does not exist";
}

// Opened without waiting (for a FIFO's reader); the writes then block as ever.
Opened blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int error = errno;
        close(fd);
        return {-1, cannot_open(error)};
    }
    return {fd, std::nullopt};
}

// An existing file or device, opened: refused where it is in use.
Opened unless_in_use(int fd) {
    if (auto refusal = why_a_loop_device_holds_the_file(fd)) {
        close(fd);
        return {-1, refusal};
    }
    return blocking(fd);
}

// `name` in the current directory itself, a link not followed, and what it is: its O_PATH
// descriptor, or -1 with errno.
int look_at(const Walk& walk, const std::string& name, struct stat& kind) {
    const int fd = openat(walk.directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &kind) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The link `name` in the current directory, read in its place where it may be followed.
std::optional<std::string> follow(Walk& walk, const std::string& name) {
    struct stat kind {};
    const int link = look_at(walk, name, kind);
    if (link < 0) {
        return cannot_open(errno);
    }
    if (!S_ISLNK(kind.st_mode)) {
        // Replaced since the open: it is opened again as it is now.
        close(link);
        walk.components.push_front(name);
        return std::nullopt;
    }
    char target[4096];
    const ssize_t n = readlinkat(link, "", target, sizeof target);
    const int read_error = errno;
    close(link);
    const std::string named = walk.followed == 0 ? "\"messages\" is" : "\"messages\" leads to \"" + name + "\",";
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) {
        return because(named + " a link that cannot be read", n < 0 ? read_error : ENAMETOOLONG);
    }
    const std::string where(target, static_cast<std::size_t>(n));
    if (++walk.followed > most_links_followed) {
        return cannot_open(ELOOP);
    }
    if (in_a_process_directory(walk.directory)) {
        return named + " a link of /proc to what a process has open (\"" + where +
               "\"): refusing to follow it";
    }
    if (auto refusal = why_the_link_is_not_followed(kind, named, name, where)) {
        return refusal;
    }
    if (walk.followed == 1) {
        walk.first_target = where;
    }
    push_components(walk.components, where);
    return std::nullopt;
}

// A directory on the way, or a link to one.
std::optional<std::string> pass_through(Walk& walk, const std::string& name) {
    struct stat kind {};
    const int next = look_at(walk, name, kind);
    if (next < 0) {
        const int error = errno;
        return error == ENOENT && walk.followed > 0 ? dangling(walk, name) : cannot_open(error);
    }
    if (S_ISLNK(kind.st_mode)) {
        close(next);
        return follow(walk, name);
    }
    if (!S_ISDIR(kind.st_mode)) {
        close(next);
        return cannot_open(ENOTDIR);
    }
    return enter(walk, next);
}

// What ENXIO means here: a FIFO with no reader, a socket, or a device node with no driver.
std::string not_open(const Walk& walk, const std::string& name) {
    struct stat node {};
    const bool known = fstatat(walk.directory, name.c_str(), &node, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISFIFO(node.st_mode)) {
        return "\"messages\" is a FIFO with no reader: start its reader first";
    }
    if (known && S_ISSOCK(node.st_mode)) {
        return "\"messages\" is a socket, which cannot be opened for writing";
    }
    return cannot_open(ENXIO);
}

// Nothing of that name: a new file; O_EXCL never follows a link. Where another process made
// one in between, the open starts again, once.
Opened create(Walk& walk, const std::string& name) {
    const int fd = openat(walk.directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        return {fd, std::nullopt};
    }
    if (errno == EEXIST && !walk.created_again) {
        walk.created_again = true;
        walk.components.push_front(name);
        return open_for_writing(walk);
    }
    return {-1, cannot_open(errno)};
}

Opened open_failed(Walk& walk, const std::string& name, int error) {
    if (error == EBUSY) {
        return {-1, in_use(walk.directory, name)};
    }
    if (error == ENXIO) {
        return {-1, not_open(walk, name)};
    }
    if (error == EWOULDBLOCK) {
        // A file under another's lease: a non-blocking open cannot wait for it to be broken.
        const int fd = openat(walk.directory, name.c_str(), write_flags);
        return fd >= 0 ? unless_in_use(fd) : Opened{-1, cannot_open(errno)};
    }
    if (error == ENOENT && walk.followed > 0) {
        return {-1, dangling(walk, name)};
    }
    if (error == ENOENT) {
        return create(walk, name);
    }
    return {-1, cannot_open(error)};
}

// The walk from where it has got to: the file opened, or why not.
Opened open_for_writing(Walk& walk) {
    while (!walk.components.empty()) {
        const std::string name = walk.components.front();
        walk.components.pop_front();
        std::optional<std::string> failure;
        if (name == "/") {
            failure = enter(walk, open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        } else if (!walk.components.empty()) {
            failure = pass_through(walk, name);
        } else {
            const int fd = openat(walk.directory, name.c_str(), write_flags | O_NONBLOCK);
            if (fd >= 0) {
                return unless_in_use(fd);
            }
            if (errno != ELOOP) {
                return open_failed(walk, name, errno);
            }
            failure = follow(walk, name);
        }
        if (failure) {
            return {-1, failure};
        }
    }
    return {-1, cannot_open(EISDIR)};
}

Opened open_messages() {
    Walk walk;
    walk.directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walk.directory < 0) {
        return {-1, cannot_open(errno)};
    }
    push_components(walk.components, output_path);
    const Opened opened = open_for_writing(walk);
    close(walk.directory);
    return opened;
}

// The result line would land in the data: the same file, or the same block device. A character
// device such as /dev/null may well be both.
bool standard_output_is(const struct stat& messages) {
    struct stat result_file {};
    if (fstat(STDOUT_FILENO, &result_file) != 0) {
        return false;
    }
    if (S_ISREG(messages.st_mode)) {
        return S_ISREG(result_file.st_mode) && result_file.st_dev == messages.st_dev &&
               result_file.st_ino == messages.st_ino;
    }
    return S_ISBLK(messages.st_mode) && S_ISBLK(result_file.st_mode) &&
           result_file.st_rdev == messages.st_rdev;
}

// Only a regular file is locked: devices such as /dev/null are shared by every process. Where the
// file system cannot lock at all (some network and FUSE file systems), runs are not kept apart.
std::optional<std::string> why_the_file_is_not_ours(int fd, const struct stat& messages) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != EOPNOTSUPP && errno != ENOLCK) {
        if (errno == EWOULDBLOCK) {
            return std::string("another run is writing \"messages\"");
        }
        return because("cannot lock \"messages\"", errno);
    }
    if (messages.st_nlink > 1) {
        const auto others = messages.st_nlink - 1;
        return "\"messages\" has " + std::to_string(others) +
               (others == 1 ? " other name (hard link)" : " other names (hard links)") +
               "; remove it or its other names first";
    }
    return std::nullopt;
}

std::optional<std::string> why_the_device_cannot_take_it(int fd, std::uint64_t total_bytes) {
    int read_only = 0;
    if (ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0) {
        return "\"messages\" is a read-only device";
    }
    std::uint64_t device_size = 0;
    if (ioctl(fd, BLKGETSIZE64, &device_size) != 0 || device_size >= total_bytes) {
        return std::nullopt;
    }
    return no_room(total_bytes, device_size);
}

// Checked on the open file, before it is truncated, so that a run refused here leaves an existing
// "messages" as it was; the lock taken here is held until the close. Filling a drive or a device
// to the last byte only to fail helps nobody. A character device or a pipe has no size to check.
std::optional<std::string> why_the_run_does_not_fit(int fd, std::uint64_t total_bytes) {
    struct stat messages {};
    if (fstat(fd, &messages) != 0) {
        return std::nullopt;
    }
    if (standard_output_is(messages)) {
        return std::string("standard output is \"messages\" itself; the result line would "
                           "overwrite the data");
    }
    if (S_ISBLK(messages.st_mode)) {
        return why_the_device_cannot_take_it(fd, total_bytes);
    }
    if (!S_ISREG(messages.st_mode)) {
        return std::nullopt;
    }
    if (auto refusal = why_the_file_is_not_ours(fd, messages)) {
        return refusal;
    }
    if (auto cannot_grow = why_the_file_cannot_grow(fd, total_bytes)) {
        return cannot_grow;
    }
    return why_there_is_no_room(fd, total_bytes, static_cast<std::uint64_t>(messages.st_blocks) * 512);
}

// The old contents go only now. Their blocks come back to the file system at its next commit,
// which the room check makes, so the check is made again where there were any; a run refused
// there has emptied the file. Devices and pipes are never truncated.
std::optional<std::string> why_emptying_the_file_failed(int fd, std::uint64_t total_bytes) {
    struct stat messages {};
    if (fstat(fd, &messages) != 0 || !S_ISREG(messages.st_mode)) {
        return std::nullopt;
    }
    if (retrying_interruptions([fd] { return ftruncate(fd, 0); }) != 0) {
        return because("cannot truncate \"messages\"", errno);
    }
    if (messages.st_blocks == 0) {
        return std::nullopt;
    }
    return why_there_is_no_room(fd, total_bytes, 0);
}

// Only once the stream is flushed does the file show what reached it: stdio may have held, or
// dropped, part of what fwrite accepted. A device or pipe cannot tell us at all. Read from the
// descriptor, since the path may name another file by now.
std::string write_failure(std::FILE* out, std::uint64_t total_bytes, int error_number) {
    std::fflush(out);
    struct stat written {};
    if (fstat(fileno(out), &written) != 0 || !S_ISREG(written.st_mode)) {
        return because("writing \"messages\" failed", error_number);
    }
    return because("writing \"messages\" failed after " + std::to_string(written.st_size) + " of " +
                       std::to_string(total_bytes) + " bytes reached the file",
                   error_number);
}

// A regular file or a block device keeps what is written to it, at a position; /dev/null, a pipe
// or a socket does neither. Where that cannot be told, the run assumes the data is kept.
bool keeps_what_is_written(int fd) {
    struct stat target {};
    return fstat(fd, &target) != 0 || S_ISREG(target.st_mode) || S_ISBLK(target.st_mode);
}

// A write-back error reaches neither fwrite nor fclose: only a sync reports it. Character
// devices such as /dev/null, pipes and sockets cannot be synced, and have nothing to lose; from
// a file or a block device every sync error means the data may not be on the device.
std::optional<std::string> sync_failure(int fd) {
    if (retrying_interruptions([fd] { return fdatasync(fd); }) == 0) {
        return std::nullopt;
    }
    const int sync_error = errno;
    if (!keeps_what_is_written(fd) && (sync_error == EINVAL || sync_error == EROFS)) {
        return std::nullopt;
    }
    return because("syncing \"messages\" to the device failed", sync_error);
}

// How far the writes have got: the bytes handed over, and how often in a row a signal has
// interrupted them without their getting further.
struct Progress {
    std::uint64_t handed = 0;
    std::uint64_t furthest = 0;
    int interruptions = 0;
};

// A signal that interrupts a write fails nothing, unless it does so forever. Where the target
// keeps what is written, the stream's position says where to go on: stdio may have dropped part
// of what it had already accepted. Elsewhere a position means nothing (it stays 0 on /dev/null),
// and the run goes on from what the write took. False where the run cannot go on.
bool go_on_after(std::FILE* out, int error_number, bool kept, Progress& progress) {
    if (error_number != EINTR) {
        return false;
    }
    if (kept) {
        const off_t position = ftello(out);
        if (position < 0) {
            return false;
        }
        progress.handed = static_cast<std::uint64_t>(position);
    }
    std::clearerr(out);
    if (progress.handed > progress.furthest) {
        progress.furthest = progress.handed;
        progress.interruptions = 0;
    }
    return ++progress.interruptions < interruptions_allowed;
}

// The payload, back to back from where the writes stand until the planned total is handed over:
// each call the whole payload, unless a signal interrupted the one before.
std::optional<std::string> write_copies(std::FILE* out, const char* payload,
                                        std::uint64_t buffer_size, std::uint64_t total_bytes,
                                        bool kept, Progress& progress) {
    while (progress.handed < total_bytes) {
        const std::uint64_t offset = progress.handed % buffer_size;
        const std::size_t asked = buffer_size - offset;
        const std::size_t taken = std::fwrite(payload + offset, 1, asked, out);
        progress.handed += taken;
        if (taken != asked) {
            const int write_error = errno;
            if (!go_on_after(out, write_error, kept, progress)) {
                return write_failure(out, total_bytes, write_error);
            }
        }
    }
    return std::nullopt;
}

// Writes out what the stream still buffers, then waits until the device holds the file. After an
// interrupted flush the writes go on from where the file stands; on a target without a position
// what stdio dropped cannot be told, and the flush is only made again.
std::optional<std::string> flush_and_sync(std::FILE* out, const char* payload,
                                          std::uint64_t buffer_size, std::uint64_t total_bytes,
                                          bool kept, Progress& progress) {
    while (std::fflush(out) != 0) {
        const int flush_error = errno;
        if (!go_on_after(out, flush_error, kept, progress)) {
            return write_failure(out, total_bytes, flush_error);
        }
        if (auto failure = write_copies(out, payload, buffer_size, total_bytes, kept, progress)) {
            return failure;
        }
    }
    return sync_failure(fileno(out));
}

// A failed reading would leave the interval, and so the rate, meaningless.
std::optional<std::string> read_realtime_clock(timespec& ts) {
    if (clock_gettime(CLOCK_REALTIME, &ts) == 0) {
        return std::nullopt;
    }
    const int clock_error = errno;
    return because("cannot read the realtime clock", clock_error);
}

// The interval in nanoseconds, or nothing where it does not fit in 64 bits (a clock stepped by
// some 292 years). The seconds and nanoseconds are first given the same sign, so that scaling
// the seconds overflows only where the whole interval would.
std::optional<std::int64_t> interval_ns(const timespec& start, const timespec& end) {
    std::int64_t seconds = 0;
    if (__builtin_sub_overflow(end.tv_sec, start.tv_sec, &seconds)) {
        return std::nullopt;
    }
    std::int64_t nanoseconds = end.tv_nsec - start.tv_nsec;
    if (seconds > 0 && nanoseconds < 0) {
        --seconds;
        nanoseconds += ns_per_s;
    } else if (seconds < 0 && nanoseconds > 0) {
        ++seconds;
        nanoseconds -= ns_per_s;
    }
    std::int64_t elapsed_ns = 0;
    if (__builtin_mul_overflow(seconds, ns_per_s, &elapsed_ns) ||
        __builtin_add_overflow(elapsed_ns, nanoseconds, &elapsed_ns)) {
        return std::nullopt;
    }
    return elapsed_ns;
}

// The realtime clock can be stepped; a rate over no time, or negative time, means nothing.
std::optional<std::string> why_the_interval_is_unusable(std::optional<std::int64_t> elapsed_ns) {
    if (!elapsed_ns) {
        return "the realtime clock was stepped by 2^63 ns or more during the writes; no rate "
               "can be given";
    }
    if (*elapsed_ns <= 0) {
        return "the realtime clock did not advance during the writes (measured " +
               std::to_string(*elapsed_ns) + " ns); no rate can be given";
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::uint64_t buffer_size = SIMPLE_SSD_BUFFER_SIZE;
    constexpr std::int64_t write_count = SIMPLE_SSD_WRITE_COUNT;
    static_assert(buffer_size > 0 && write_count > 0, "the run must write something");
    static_assert(static_cast<std::uint64_t>(write_count) <=
                      std::numeric_limits<std::uint64_t>::max() / 8 / buffer_size,
                  "the total in bits must fit in 64 bits");
    constexpr std::uint64_t total_bytes = static_cast<std::uint64_t>(write_count) * buffer_size;

    if (const auto text = asked_for_text(argc, argv, buffer_size, write_count, total_bytes)) {
        return print(*text, "text");
    }
    if (const auto refusal = why_the_arguments_are_refused(argc)) {
        return fail(*refusal, usage_status);
    }
    if (const auto refusal = why_standard_output_is_closed()) {
        return fail(*refusal);
    }
    hold_closed_standard_streams();
    let_write_errors_come_back_as_errors();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::unique_ptr<char[]> payload(new (std::nothrow) char[buffer_size]);
    if (!payload) {
        return fail(because("cannot allocate the " + std::to_string(buffer_size) + "-byte payload",
                            ENOMEM));
    }
    for (std::uint64_t i = 0; i < buffer_size; ++i) {
        payload[i] = static_cast<char>(std::rand() % 26 + 97);
    }

    if (const auto refusal = why_the_run_cannot_start(total_bytes)) {
        return fail(*refusal);
    }
    const Opened messages = open_messages();
    if (messages.failure) {
        return fail(*messages.failure);
    }
    if (const auto refusal = why_the_run_does_not_fit(messages.fd, total_bytes)) {
        close(messages.fd);
        return fail(*refusal);
    }
    if (const auto refusal = why_emptying_the_file_failed(messages.fd, total_bytes)) {
        close(messages.fd);
        return fail(*refusal);
    }
    // The stream keeps its default buffering; "w" does not truncate a descriptor.
    std::FILE* const out = fdopen(messages.fd, "wb");
    if (out == nullptr) {
        const int open_error = errno;
        close(messages.fd);
        return fail(because("cannot open \"messages\" for writing", open_error));
    }
    const bool kept = keeps_what_is_written(messages.fd);
    Progress progress;

    timespec start_ts{};
    if (const auto start_unread = read_realtime_clock(start_ts)) {
        std::fclose(out);
        return fail(*start_unread);
    }
    std::optional<std::string> failure =
        write_copies(out, payload.get(), buffer_size, total_bytes, kept, progress);
    if (timed_sync && !failure) {
        failure = flush_and_sync(out, payload.get(), buffer_size, total_bytes, kept, progress);
    }
    timespec end_ts{};
    const std::optional<std::string> end_unread = read_realtime_clock(end_ts);

    // Otherwise outside the interval: the figure is that of the writes, but the run only claims
    // success once the data is on the device.
    if (!timed_sync && !failure) {
        failure = flush_and_sync(out, payload.get(), buffer_size, total_bytes, kept, progress);
    }
    if (std::fclose(out) != 0 && !failure) {
        const int close_error = errno;
        failure = because("closing \"messages\" failed", close_error);
    }
    // Where two things fail, the first in the run's order is the one reported.
    if (failure) {
        return fail(*failure);
    }
    if (end_unread) {
        return fail(*end_unread);
    }

    const std::optional<std::int64_t> elapsed_ns = interval_ns(start_ts, end_ts);
    if (const auto clock_failure = why_the_interval_is_unusable(elapsed_ns)) {
        return fail(*clock_failure);
    }
    const std::uint64_t total_bits = total_bytes * 8;
    const double bits_per_ns = static_cast<double>(total_bits) / static_cast<double>(*elapsed_ns);

    // The stream's default formatting, written whole even where a signal interrupts the write.
    std::ostringstream result;
    result << bits_per_ns << '\n';
    return print(result.str(), "result");
}
