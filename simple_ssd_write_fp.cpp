// Sequential write benchmark: writes one large file through buffered stdio, times the writes
// with the realtime clock and prints the rate in bits per nanosecond (= Gbit/s).

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#ifndef SIMPLE_SSD_BUFFER_SIZE
#define SIMPLE_SSD_BUFFER_SIZE 10000000
#endif
#ifndef SIMPLE_SSD_WRITE_COUNT
#define SIMPLE_SSD_WRITE_COUNT 4000
#endif
#ifndef SIMPLE_SSD_TIMED_SYNC
#define SIMPLE_SSD_TIMED_SYNC 0
#endif

namespace {

constexpr const char* program_name = "simple_ssd_write_fp";
constexpr const char* output_path = "messages";
constexpr std::int64_t ns_per_s = 1'000'000'000;

// "what: the system's reason", the form of every failure that has one.
std::string because(const std::string& what, int error_number) {
    return error_number == 0 ? what : what + ": " + std::strerror(error_number);
}

// The one way a run ends in failure: a line on standard error, status 1. The line goes out in
// one write, so that runs sharing a standard error do not interleave their lines.
int fail(const std::string& message) {
    const std::string line = std::string(program_name) + ": " + message + '\n';
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = write(STDERR_FILENO, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // Nowhere left to say it; the status still tells.
        }
        sent += static_cast<std::size_t>(n);
    }
    return EXIT_FAILURE;
}

// By default a file-size limit and a reader that has gone away end the run by a signal, with no
// message; ignored, they come back from the write as EFBIG and EPIPE, and are reported.
void let_write_errors_come_back_as_errors() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

// The file system's own records (block maps, extent trees) take blocks beside the data. A block
// map of 4-byte pointers at ext4's smallest block size, 1 KiB, costs one block for every 255 of
// data, counting its upper levels; the MiB covers extent trees and allocation slack.
std::uint64_t metadata_margin(std::uint64_t total_bytes) {
    return total_bytes / 255 + (std::uint64_t{1} << 20);
}

// Saturates: a file system may report sizes whose product does not fit in 64 bits.
std::optional<std::uint64_t> free_bytes(int fd) {
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0) {
        return std::nullopt;
    }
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

// Copy-on-write file systems count the space of the file the open has just truncated as used
// until they commit, so a short figure is read again once the file system has committed.
std::optional<std::string> why_there_is_no_room(int fd, std::uint64_t total_bytes) {
    const std::uint64_t needed = total_bytes + metadata_margin(total_bytes);
    std::optional<std::uint64_t> available = free_bytes(fd);
    if (available && *available < needed && syncfs(fd) == 0) {
        available = free_bytes(fd);
    }
    if (available && *available < needed) {
        return no_room(needed, *available);
    }
    return std::nullopt;
}

std::optional<std::string> why_the_file_size_limit_is_too_small(std::uint64_t total_bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= total_bytes) {
        return std::nullopt;
    }
    return "the file-size limit is too small for \"messages\": " + std::to_string(total_bytes) +
           " bytes needed, " + std::to_string(limit.rlim_cur) + " allowed";
}

std::optional<std::string> why_the_device_is_too_small(int fd, std::uint64_t total_bytes) {
    std::uint64_t device_size = 0;
    if (ioctl(fd, BLKGETSIZE64, &device_size) != 0 || device_size >= total_bytes) {
        return std::nullopt;
    }
    return no_room(total_bytes, device_size);
}

// Checked after the open, whose truncation frees what an earlier run left, and before the clock
// starts: filling a drive or a device to the last byte only to fail helps nobody. A character
// device or a pipe has no size to check against.
std::optional<std::string> why_the_run_does_not_fit(int fd, std::uint64_t total_bytes) {
    struct stat target {};
    if (fstat(fd, &target) != 0) {
        return std::nullopt;
    }
    if (S_ISBLK(target.st_mode)) {
        return why_the_device_is_too_small(fd, total_bytes);
    }
    if (!S_ISREG(target.st_mode)) {
        return std::nullopt;
    }
    if (auto no_room_for_it = why_there_is_no_room(fd, total_bytes)) {
        return no_room_for_it;
    }
    return why_the_file_size_limit_is_too_small(total_bytes);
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

// A write-back error reaches neither fwrite nor fclose: only a sync reports it. Devices such as
// /dev/null, pipes and FIFOs cannot be synced, and have nothing to lose.
std::optional<std::string> sync_failure(int fd) {
    if (fdatasync(fd) == 0) {
        return std::nullopt;
    }
    const int sync_error = errno;
    if (sync_error == EINVAL || sync_error == EROFS) {
        return std::nullopt;
    }
    return because("syncing \"messages\" to the device failed", sync_error);
}

// Writes out what the stream still buffers, then waits until the device holds the file.
std::optional<std::string> flush_and_sync(std::FILE* out, std::uint64_t total_bytes) {
    if (std::fflush(out) != 0) {
        return write_failure(out, total_bytes, errno);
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

int main() {
    constexpr std::uint64_t buffer_size = SIMPLE_SSD_BUFFER_SIZE;
    constexpr std::int64_t write_count = SIMPLE_SSD_WRITE_COUNT;
    // Whether the interval ends only once the data is on the device, not when the last fwrite
    // returns: the drive's figure rather than the page cache's.
    constexpr bool timed_sync = SIMPLE_SSD_TIMED_SYNC;
    static_assert(buffer_size > 0 && write_count > 0, "the run must write something");
    static_assert(static_cast<std::uint64_t>(write_count) <=
                      std::numeric_limits<std::uint64_t>::max() / 8 / buffer_size,
                  "the total in bits must fit in 64 bits");
    constexpr std::uint64_t total_bytes = static_cast<std::uint64_t>(write_count) * buffer_size;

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

    std::FILE* const out = std::fopen(output_path, "wb");
    if (out == nullptr) {
        const int open_error = errno;
        return fail(because("cannot open \"messages\" for writing", open_error));
    }
    if (const auto refusal = why_the_run_does_not_fit(fileno(out), total_bytes)) {
        std::fclose(out);
        return fail(*refusal);
    }

    timespec start_ts{};
    if (const auto start_unread = read_realtime_clock(start_ts)) {
        std::fclose(out);
        return fail(*start_unread);
    }
    std::optional<std::string> failure;
    for (std::int64_t i = 0; i < write_count; ++i) {
        if (std::fwrite(payload.get(), 1, buffer_size, out) != buffer_size) {
            failure = write_failure(out, total_bytes, errno);
            break;
        }
    }
    if (timed_sync && !failure) {
        failure = flush_and_sync(out, total_bytes);
    }
    timespec end_ts{};
    const std::optional<std::string> end_unread = read_realtime_clock(end_ts);

    // Otherwise outside the interval: the figure is that of the writes, but the run only claims
    // success once the data is on the device.
    if (!timed_sync && !failure) {
        failure = flush_and_sync(out, total_bytes);
    }
    if (std::fclose(out) != 0 && !failure) {
        const int close_error = errno;
        failure = because("closing \"messages\" failed", close_error);
    }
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

    std::cout << bits_per_ns << std::endl;
    if (!std::cout) {
        const int output_error = errno;
        return fail(because("cannot write the result to standard output", output_error));
    }
    return EXIT_SUCCESS;
}
