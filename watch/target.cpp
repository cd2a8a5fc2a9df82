/*
 * Compares the file identities behind this program's own output descriptors with that of
 * "messages", and reads the size of the data already there; both queries only look at metadata and
 * open nothing.
 */
#include "target.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace watch {

namespace {

bool is_the_same(const struct stat& stream, const struct stat& messages) {
    if (S_ISREG(messages.st_mode)) {
        // Device and inode together name one file, so a hard link or another path to it matches
        // too.
        return S_ISREG(stream.st_mode) && stream.st_dev == messages.st_dev && stream.st_ino == messages.st_ino;
    }
    // st_rdev is the device a node stands for; st_dev would only give the file system holding the
    // node.
    return S_ISBLK(messages.st_mode) && S_ISBLK(stream.st_mode) && stream.st_rdev == messages.st_rdev;
}

}  // namespace

std::optional<Refusal> why_own_streams_land_in(const std::string& messages) {
    struct stat target {};
    if (stat(messages.c_str(), &target) != 0) {
        return std::nullopt;
    }
    struct Stream {
        int fd;
        const char* name;
        const char* what;
    };
    // Standard error first: where it is the file, nothing may be said there.
    for (const Stream stream : {Stream{STDERR_FILENO, "standard error", "the summary"},
                                Stream{STDOUT_FILENO, "standard output", "the result line"}}) {
        struct stat opened {};
        // A closed descriptor makes fstat fail and is passed over.
        if (fstat(stream.fd, &opened) != 0 || !is_the_same(opened, target)) {
            continue;
        }
        // The shell's ">" empties the file before this program starts: no old data is left to keep.
        const bool emptied = S_ISREG(target.st_mode) && target.st_size == 0;
        return Refusal{std::string(stream.name) + " is \"messages\" itself; " + stream.what +
                           (emptied ? " would land in the data (the shell has already emptied the old \"messages\")"
                                    : " would overwrite the data"),
                       stream.fd == STDERR_FILENO};
    }
    return std::nullopt;
}

std::optional<std::uint64_t> old_size_of(const std::string& messages) {
    struct stat target {};
    // An empty regular file gives 0, which is distinct from nothing.
    if (stat(messages.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(target.st_size);
}

}  // namespace watch
