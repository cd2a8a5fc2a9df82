// Preloaded into the benchmark so that a test decides what the system tells it.
//
// SHIM_REALTIME="READING ...": the realtime clock's readings in turn. A reading is SECONDS.NANOS
// (e.g. 1700000000.999999999, or -5.000000000), "fail" (the call fails with EINVAL), or "stop"
// (the process stops itself with SIGSTOP, so that the test can act on the run just before its
// writes, then reads the real clock). Readings past the list, and other clocks, are real.
//
// SHIM_STATVFS="BLOCKS BLOCK_SIZE": what fstatvfs reports as available (f_bavail, f_frsize).
//
// SHIM_FDATASYNC=ERROR, SHIM_FCLOSE=ERROR: fdatasync fails with ERROR (EIO, EINVAL, EROFS or
// ENOSPC) without syncing; fclose closes the stream, then reports ERROR.
//
// SHIM_OPENAT=ERROR: each openat of "messages" for writing that would not create it fails with
// ERROR (EBUSY, as the kernel fails the exclusive open of a block device in use) without opening.
//
// SHIM_OPEN_RACE=file, or "link TARGET [UID]": the first openat of "messages" that would not create
// it makes the file, or a link to TARGET (then owned by UID, where given), as another process might
// in that moment, and answers ENOENT, so that the exclusive create meets it.
//
// SHIM_TRACE=FILE: each realtime reading, each fdatasync and each syncfs adds a line to FILE,
// "realtime", "fdatasync" or "syncfs AVAILABLE" (the bytes fstatvfs reported just before the
// commit), so that a test sees which side of the interval the sync lies on, and what the free
// space looked like before the file system committed.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

template <typename Function>
Function* next_definition(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// The n-th space-separated word of the setting, or "" past its end.
std::string word(const char* setting, long n) {
    std::string words = setting == nullptr ? "" : setting;
    std::size_t begin = 0;
    for (;; --n) {
        begin = words.find_first_not_of(' ', begin);
        if (begin == std::string::npos) {
            return "";
        }
        const std::size_t end = words.find(' ', begin);
        if (n == 0) {
            return words.substr(begin, end - begin);
        }
        begin = end;
    }
}

long realtime_readings = 0;

// The errno a setting names, or 0 where it is unset.
int scripted_error(const char* setting_name) {
    const char* setting = std::getenv(setting_name);
    if (setting == nullptr) {
        return 0;
    }
    const std::string name = setting;
    for (const auto& [known, error] : {std::pair{"EIO", EIO}, std::pair{"EINVAL", EINVAL},
                                       std::pair{"EROFS", EROFS}, std::pair{"ENOSPC", ENOSPC},
                                       std::pair{"EBUSY", EBUSY}}) {
        if (name == known) {
            return error;
        }
    }
    std::abort();  // A misspelt setting would make the case test nothing.
}

void trace(const std::string& call) {
    const char* path = std::getenv("SHIM_TRACE");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string line = call + '\n';
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::abort();  // A lost line would make the test's verdict wrong.
    }
    close(fd);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* ts) noexcept {
    static const auto real_clock_gettime = next_definition<int(clockid_t, timespec*)>("clock_gettime");
    if (clock != CLOCK_REALTIME) {
        return real_clock_gettime(clock, ts);
    }
    trace("realtime");
    const std::string reading = word(std::getenv("SHIM_REALTIME"), realtime_readings++);
    if (reading == "fail") {
        errno = EINVAL;
        return -1;
    }
    if (reading == "stop") {
        std::raise(SIGSTOP);
    }
    const std::size_t point = reading.find('.');
    if (point == std::string::npos) {
        return real_clock_gettime(clock, ts);
    }
    ts->tv_sec = static_cast<time_t>(std::strtoll(reading.c_str(), nullptr, 10));
    ts->tv_nsec = std::strtol(reading.c_str() + point + 1, nullptr, 10);
    return 0;
}

extern "C" int fstatvfs(int fd, struct statvfs* fs) noexcept {
    static const auto real_fstatvfs = next_definition<int(int, struct statvfs*)>("fstatvfs");
    const int result = real_fstatvfs(fd, fs);
    const char* setting = std::getenv("SHIM_STATVFS");
    if (result == 0 && setting != nullptr) {
        fs->f_bavail = std::strtoull(word(setting, 0).c_str(), nullptr, 10);
        fs->f_frsize = std::strtoul(word(setting, 1).c_str(), nullptr, 10);
    }
    return result;
}

extern "C" int fdatasync(int fd) {
    static const auto real_fdatasync = next_definition<int(int)>("fdatasync");
    trace("fdatasync");
    if (const int error = scripted_error("SHIM_FDATASYNC")) {
        errno = error;
        return -1;
    }
    return real_fdatasync(fd);
}

extern "C" int syncfs(int fd) noexcept {
    static const auto real_syncfs = next_definition<int(int)>("syncfs");
    static const auto real_fstatvfs = next_definition<int(int, struct statvfs*)>("fstatvfs");
    struct statvfs fs {};
    if (real_fstatvfs(fd, &fs) != 0) {
        std::abort();
    }
    trace("syncfs " + std::to_string(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize));
    return real_syncfs(fd);
}

extern "C" int fclose(std::FILE* stream) {
    static const auto real_fclose = next_definition<int(std::FILE*)>("fclose");
    const int result = real_fclose(stream);
    if (const int error = scripted_error("SHIM_FCLOSE")) {
        errno = error;
        return EOF;
    }
    return result;
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
    static const auto real_openat = next_definition<int(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static bool raced = false;
    const char* race = std::getenv("SHIM_OPEN_RACE");
    if (!raced && race != nullptr && std::strcmp(path, "messages") == 0 && (flags & O_CREAT) == 0) {
        raced = true;
        if (word(race, 0) == "link") {
            const std::string owner = word(race, 2);
            const auto uid = static_cast<uid_t>(std::strtoul(owner.c_str(), nullptr, 10));
            if (symlinkat(word(race, 1).c_str(), directory, path) != 0 ||
                (!owner.empty() && fchownat(directory, path, uid, uid, AT_SYMLINK_NOFOLLOW) != 0)) {
                std::abort();  // Without the link planted the case would test nothing.
            }
        } else {
            const int made = real_openat(directory, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (made >= 0) {
                close(made);
            }
        }
        errno = ENOENT;
        return -1;
    }
    const int error = std::strcmp(path, "messages") == 0 && (flags & (O_ACCMODE | O_CREAT)) == O_WRONLY
                          ? scripted_error("SHIM_OPENAT")
                          : 0;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return real_openat(directory, path, flags, mode);
}
