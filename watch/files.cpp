#include "files.hpp"

#include "timeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace watch {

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

std::optional<std::string> replace_whole(const std::string& path, const Writer& write) {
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
    if (!failure && fchmod(fd, new_file_mode()) != 0) {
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

std::optional<std::string> replace_with_text(const std::string& path, const std::string& text) {
    return replace_whole(path, [&text](int fd) -> std::optional<std::string> {
        if (!write_all(fd, text.data(), text.size())) {
            return system_reason(errno);
        }
        return std::nullopt;
    });
}

Read read_saved_timeline(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {std::nullopt, system_reason(errno)};
    }
    const std::string header = first_timeline_header;  // what every version begins with
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int read_error = errno;
            close(fd);
            return {std::nullopt, system_reason(read_error)};
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.compare(0, std::min(text.size(), header.size()), header, 0, std::min(text.size(), header.size())) != 0) {
            break;  // not a timeline: the parser says so from what is here
        }
        if (text.size() > largest_timeline_bytes) {
            close(fd);
            return {std::nullopt, "larger than " + std::to_string(largest_timeline_bytes >> 30) + " GiB"};
        }
    }
    close(fd);
    return {text, ""};
}

}  // namespace watch
