// Sequential write benchmark: writes one large file through buffered stdio, times the writes
// with the realtime clock and prints the rate in bits per nanosecond (= Gbit/s).

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <string>

#ifndef SIMPLE_SSD_BUFFER_SIZE
#define SIMPLE_SSD_BUFFER_SIZE 10000000
#endif
#ifndef SIMPLE_SSD_WRITE_COUNT
#define SIMPLE_SSD_WRITE_COUNT 4000
#endif

namespace {

constexpr const char* program_name = "simple_ssd_write_fp";
constexpr const char* output_path = "messages";

// The one way a run ends in failure: a line on standard error, status 1.
int fail(const std::string& what, int error_number = 0) {
    std::cerr << program_name << ": " << what;
    if (error_number != 0) {
        std::cerr << ": " << std::strerror(error_number);
    }
    std::cerr << '\n';
    return EXIT_FAILURE;
}

// Only after the close is it known what reached the file: stdio may still have held, or have
// dropped, part of what fwrite accepted. A device or pipe cannot tell us at all.
std::string describe_write_failure(bool is_regular, std::uint64_t total_bytes) {
    struct stat written {};
    if (!is_regular || stat(output_path, &written) != 0) {
        return "writing \"messages\" failed";
    }
    return "writing \"messages\" failed after " + std::to_string(written.st_size) + " of " +
           std::to_string(total_bytes) + " bytes reached the file";
}

}  // namespace

int main() {
    constexpr std::uint64_t buffer_size = SIMPLE_SSD_BUFFER_SIZE;
    constexpr std::int64_t write_count = SIMPLE_SSD_WRITE_COUNT;
    static_assert(buffer_size > 0 && write_count > 0, "the run must write something");
    static_assert(static_cast<std::uint64_t>(write_count) <=
                      std::numeric_limits<std::uint64_t>::max() / 8 / buffer_size,
                  "the total in bits must fit in 64 bits");
    constexpr std::uint64_t total_bytes = static_cast<std::uint64_t>(write_count) * buffer_size;

    std::srand(static_cast<unsigned>(std::time(nullptr)));

    std::unique_ptr<char[]> payload(new (std::nothrow) char[buffer_size]);
    if (!payload) {
        return fail("cannot allocate the " + std::to_string(buffer_size) + "-byte payload", ENOMEM);
    }
    for (std::uint64_t i = 0; i < buffer_size; ++i) {
        payload[i] = static_cast<char>(std::rand() % 26 + 97);
    }

    std::FILE* const out = std::fopen(output_path, "wb");
    if (out == nullptr) {
        const int open_error = errno;
        return fail("cannot open \"messages\" for writing", open_error);
    }

    // Checked after the open, whose truncation frees what an earlier run left, and before the
    // clock starts: filling a drive to the last byte only to fail helps nobody.
    struct stat out_stat {};
    const bool is_regular = fstat(fileno(out), &out_stat) == 0 && S_ISREG(out_stat.st_mode);
    struct statvfs fs {};
    if (is_regular && fstatvfs(fileno(out), &fs) == 0) {
        const std::uint64_t available = std::uint64_t{fs.f_bavail} * fs.f_frsize;
        if (available < total_bytes) {
            std::fclose(out);
            return fail("not enough free space for \"messages\": " + std::to_string(total_bytes) +
                        " bytes needed, " + std::to_string(available) + " available");
        }
    }

    timespec start_ts{};
    clock_gettime(CLOCK_REALTIME, &start_ts);
    bool write_failed = false;
    int write_error = 0;
    for (std::int64_t i = 0; i < write_count; ++i) {
        if (std::fwrite(payload.get(), 1, buffer_size, out) != buffer_size) {
            write_failed = true;
            write_error = errno;
            break;
        }
    }
    timespec end_ts{};
    clock_gettime(CLOCK_REALTIME, &end_ts);

    // The close writes out what the stream still buffers, so it can fail like a write.
    if (std::fclose(out) != 0 && !write_failed) {
        write_failed = true;
        write_error = errno;
    }
    if (write_failed) {
        return fail(describe_write_failure(is_regular, total_bytes), write_error);
    }

    const std::int64_t elapsed_ns =
        static_cast<std::int64_t>(end_ts.tv_sec - start_ts.tv_sec) * 1'000'000'000 +
        static_cast<std::int64_t>(end_ts.tv_nsec - start_ts.tv_nsec);
    // The realtime clock can be stepped; a rate over no time, or negative time, means nothing.
    if (elapsed_ns <= 0) {
        return fail("the realtime clock did not advance during the writes (measured " +
                    std::to_string(elapsed_ns) + " ns); no rate can be given");
    }
    const std::uint64_t total_bits = total_bytes * 8;
    const double bits_per_ns = static_cast<double>(total_bits) / static_cast<double>(elapsed_ns);

    std::cout << bits_per_ns << std::endl;
    if (!std::cout) {
        const int output_error = errno;
        return fail("cannot write the result to standard output", output_error);
    }
    return EXIT_SUCCESS;
}
