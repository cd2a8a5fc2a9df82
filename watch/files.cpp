/*
 * Replaces files whole through a temporary renamed over the old name, and reads saved files
 * through one checked descriptor. On the writing side replace_with_text wraps its text in a writer
 * for replace_whole, which fills a reserved or new temporary, sets its mode, closes it and renames
 * it. On the reading side read_lines and read_whole start from open_saved, which on success hands
 * them a descriptor to close. Failed system calls come back as text from system_reason, so errno
 * must reach it before another call changes it.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace watch {

// Device and inode together identify a file, so hard links to one file compare equal too. A path
// that cannot be examined, such as a picture not yet made, gives false.
bool same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool write_all(int fd, const char* data, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = write(fd, data + sent, size - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes 0 bytes counts as a failure, since repeating it might never end.
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

std::string system_reason(int error_number) {
    rlimit limit {};
    // The limit is named only where one is set; without it, EFBIG comes from the file system's own
    // maximum.
    if (error_number == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return std::string(std::strerror(error_number)) + " (the file-size limit is " + std::to_string(limit.rlim_cur) +
               " bytes)";
    }
    return std::strerror(error_number);
}

// The mode a file created now would get.
mode_t new_file_mode() {
    // umask(2) cannot read the mask without setting it, so it is set to 0 and put straight back. A
    // mask of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

Temporary::~Temporary() {
    close_fd();
    // An object moved from holds descriptor -1 and owns nothing, so only the last holder closes
    // and unlinks.
    if (owned_) {
        unlink(path_.c_str());
    }
}

int Temporary::close_fd() {
    const int closed = fd_ >= 0 ? close(fd_) : 0;
    // Forgotten even where close fails: the number may soon belong to another file, which a second
    // close would hit.
    fd_ = -1;
    return closed;
}

std::optional<Temporary> make_temporary(const std::string& path, std::string& why_not) {
    const std::size_t slash = path.rfind('/');
    // The slash stays with the directory: "out/t.csv" gives "out/.t.csv.XXXXXX", and "t.csv" gives
    // ".t.csv.XXXXXX". Sharing the directory lets the rename replace the file in one step.
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + name + ".XXXXXX";
    // mkostemp writes the name it chose over the X's, so from here pattern is the real path.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        why_not = system_reason(errno);
        return std::nullopt;
    }
    return std::optional<Temporary>(std::in_place, pattern, fd);
}

std::string cannot_write(const std::string& what, const std::string& path, const NotReplaced& failure) {
    std::string line = "cannot write the " + what + " \"" + path + "\": " + failure.reason;
    if (failure.kept) {
        line += "; the " + what + " is kept in " + *failure.kept;
    }
    return line;
}

std::optional<NotReplaced> replace_whole(const std::string& path, const Writer& write, std::optional<mode_t> mode,
                                         std::optional<Temporary> reserved) {
    std::string why_not;
    std::optional<Temporary> temporary = reserved ? std::move(reserved) : make_temporary(path, why_not);
    if (!temporary) {
        return NotReplaced{why_not, std::nullopt};
    }
    std::optional<std::string> failure = write(temporary->fd());
    // fchmod ignores the umask, which is why new_file_mode takes the mask off itself.
    if (!failure && fchmod(temporary->fd(), mode.value_or(new_file_mode())) != 0) {
        failure = system_reason(errno);
    }
    // Known by what it is, so that a temporary said to be kept is still the one written.
    struct stat written {};
    if (!failure && fstat(temporary->fd(), &written) != 0) {
        failure = system_reason(errno);
    }
    // The close comes first in the condition so that it happens after an earlier failure too; that
    // earlier reason is the one kept.
    if (temporary->close_fd() != 0 && !failure) {
        failure = system_reason(errno);
    }
    // Returning here destroys the temporary, which removes its name; nothing has touched `path`
    // yet.
    if (failure) {
        return NotReplaced{*failure, std::nullopt};
    }
    // Renamed, its name is the file's; not renamed, it is kept, or no longer this program's.
    const int renamed = std::rename(temporary->path().c_str(), path.c_str());
    const int rename_error = errno;
    // Released on both outcomes: after a rename the destructor could unlink a newcomer under the
    // old name, and after a failed one it would delete the only copy of what was written.
    temporary->release();
    if (renamed != 0) {
        NotReplaced not_renamed{system_reason(rename_error), std::nullopt};
        struct stat left {};
        // lstat does not follow a link put under the name, and the device and inode must match
        // those taken from the descriptor; otherwise no kept file is reported.
        if (lstat(temporary->path().c_str(), &left) == 0 && left.st_dev == written.st_dev && left.st_ino == written.st_ino) {
            not_renamed.kept = temporary->path();
        }
        return not_renamed;
    }
    return std::nullopt;
}

std::optional<NotReplaced> replace_with_text(const std::string& path, const std::string& text,
                                             std::optional<mode_t> mode, std::optional<Temporary> reserved) {
    return replace_whole(
        path,
        [&text](int fd) -> std::optional<std::string> {
            if (!write_all(fd, text.data(), text.size())) {
                return system_reason(errno);
            }
            return std::nullopt;
        },
        mode, std::move(reserved));
}

namespace {

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file of a known kind";
}

// read(2), again where a signal cut it short.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// The shift divides by 1048576 and drops the fraction, so a bound of 1572864 also reads as 1 MiB.
std::string larger_than(std::size_t largest_bytes) {
    return "larger than " + std::to_string(largest_bytes >> 20) + " MiB";
}

}  // namespace

// Either `fd` is valid and `error` empty, or `fd` is -1 and `error` says why; callers rely on
// testing `fd` alone.
SavedFile open_saved(const std::string& path, std::size_t largest_bytes) {
    SavedFile saved;
    // O_NONBLOCK: a FIFO opens at once, without a writer, and is refused below; O_NOCTTY: a
    // terminal named here does not become this program's.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        saved.missing = errno == ENOENT;
        saved.error = system_reason(errno);
        return saved;
    }
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        saved.error = system_reason(errno);
    } else if (!S_ISREG(file.st_mode)) {
        saved.error = kind_of(file.st_mode) + ", not a regular file";
    } else if (static_cast<std::uint64_t>(file.st_size) > largest_bytes) {
        saved.error = larger_than(largest_bytes);  // a sparse file need not be read to be refused
    } else {
        // Only O_NONBLOCK is cleared; the other status flags go back as they were read.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            saved.error = system_reason(errno);
        }
    }
    if (!saved.error.empty()) {
        close(fd);
        return saved;
    }
    saved.fd = fd;
    return saved;
}

std::optional<std::string> read_lines(const std::string& path, std::size_t largest_bytes,
                                      const std::function<bool(std::string_view)>& read_line) {
    const SavedFile saved = open_saved(path, largest_bytes);
    if (saved.fd < 0) {
        return saved.error;
    }
    const int fd = saved.fd;
    std::string pending;  // a line not yet ended
    char buffer[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = read_some(fd, buffer, sizeof buffer);
        if (n < 0) {
            // Saved first, because close may set errno itself.
            const int read_error = errno;
            close(fd);
            return system_reason(read_error);
        }
        if (n == 0) {
            break;
        }
        // A file that grew since its size was checked is still cut at the bound.
        total += static_cast<std::size_t>(n);
        if (total > largest_bytes) {
            close(fd);
            return larger_than(largest_bytes);
        }
        std::string_view rest(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
            bool going_on = false;
            // A line that lies wholly in the buffer is passed as a view into it, valid only during
            // the call. One split between reads is joined in `pending`: "a\nb" and then "c\n" give
            // "a" and "bc".
            if (pending.empty()) {
                going_on = read_line(rest.substr(0, end));
            } else {
                pending.append(rest.substr(0, end));
                going_on = read_line(pending);
                pending.clear();
            }
            // A reader that stops early is no error, so nothing is returned; a reader with a
            // complaint must keep it itself.
            if (!going_on) {
                close(fd);
                return std::nullopt;
            }
        }
        pending.append(rest);
        // The reader's own refusal of such a line says more than its length does.
        if (pending.size() > longest_line) {
            close(fd);
            pending.resize(longest_line);
            return read_line(pending) ? std::optional("a line longer than " + std::to_string(longest_line) + " bytes")
                                      : std::nullopt;
        }
    }
    close(fd);
    // A last line without a newline is still handed over. A file that ends in a newline leaves
    // `pending` empty, so no extra empty line follows.
    if (!pending.empty()) {
        read_line(pending);
    }
    return std::nullopt;
}

WholeFile read_whole(const std::string& path, std::size_t largest_bytes) {
    WholeFile whole;
    const SavedFile saved = open_saved(path, largest_bytes);
    if (saved.fd < 0) {
        whole.error = saved.error;
        whole.missing = saved.missing;
        return whole;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read_some(saved.fd, buffer, sizeof buffer);
        if (n < 0) {
            whole.error = system_reason(errno);
            break;
        }
        if (n == 0) {
            break;
        }
        // Tested before the append, so the text never grows past the bound; exactly
        // `largest_bytes` is accepted.
        if (whole.text.size() + static_cast<std::size_t>(n) > largest_bytes) {
            whole.error = larger_than(largest_bytes);
            break;
        }
        whole.text.append(buffer, static_cast<std::size_t>(n));
    }
    close(saved.fd);
    // A part read before the failure is dropped, so it cannot pass for the whole file.
    if (whole.error) {
        whole.text.clear();
    }
    return whole;
}

}  // namespace watch
