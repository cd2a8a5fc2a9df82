#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

namespace watch {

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
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

std::string system_reason(int error_number) {
    return std::strerror(error_number);
}

// The mode a file created now would get.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::optional<std::string> replace_whole(const std::string& path, const Writer& write, std::optional<mode_t> mode) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return system_reason(errno);
    }
    std::optional<std::string> failure = write(fd);
    if (!failure && fchmod(fd, mode.value_or(new_file_mode())) != 0) {
        failure = system_reason(errno);
    }
    if (close(fd) != 0 && !failure) {
        failure = system_reason(errno);
    }
    if (!failure && std::rename(temporary.data(), path.c_str()) != 0) {
        failure = system_reason(errno);
    }
    if (failure) {
        unlink(temporary.data());
    }
    return failure;
}

std::optional<std::string> replace_with_text(const std::string& path, const std::string& text,
                                             std::optional<mode_t> mode) {
    return replace_whole(
        path,
        [&text](int fd) -> std::optional<std::string> {
            if (!write_all(fd, text.data(), text.size())) {
                return system_reason(errno);
            }
            return std::nullopt;
        },
        mode);
}

std::optional<std::string> read_lines(const std::string& path, std::size_t largest_bytes,
                                      const std::function<bool(std::string_view)>& read_line) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return system_reason(errno);
    }
    const std::string too_large = "larger than " + std::to_string(largest_bytes >> 20) + " MiB";
    struct stat file {};
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && static_cast<std::uint64_t>(file.st_size) > largest_bytes) {
        close(fd);
        return too_large;  // a sparse file need not be read to be refused
    }
    std::string pending;  // a line not yet ended
    char buffer[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int read_error = errno;
            close(fd);
            return system_reason(read_error);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
        if (total > largest_bytes) {
            close(fd);
            return too_large;
        }
        std::string_view rest(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
            bool going_on = false;
            if (pending.empty()) {
                going_on = read_line(rest.substr(0, end));
            } else {
                pending.append(rest.substr(0, end));
                going_on = read_line(pending);
                pending.clear();
            }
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
    if (!pending.empty()) {
        read_line(pending);
    }
    return std::nullopt;
}

}  // namespace watch
