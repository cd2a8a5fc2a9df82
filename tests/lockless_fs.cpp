// A FUSE file system that passes everything through to a directory, but answers every flock with
// ENOLCK (or EOPNOTSUPP), as some network and FUSE file systems do: a fixture for a run on a file
// system that cannot lock. (A FUSE file system with no flock handler gets local locks from the
// kernel.)
// Usage: lockless_fs BACKING_DIR MOUNT_POINT [EOPNOTSUPP]; it returns once the file system is
// mounted.

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Set once in main before fuse_main, and absolute because realpath made it so: going to the
// background changes the working directory to the root, where a relative path would no longer
// resolve.
std::string backing;
int flock_error = ENOLCK;

// FUSE paths begin with a slash, so joining needs no separator: /srv/data and /messages give
// /srv/data/messages.
std::string real(const char* path) {
    return backing + path;
}

// Turns the -1 and errno of a system call into the negative errno FUSE expects, and lets byte
// counts through. Nothing that may change errno can come between the call and this.
int result(int returned) {
    return returned < 0 ? -errno : returned;
}

// Without an open handle the path is used, and lstat describes a symbolic link itself rather than
// its target.
int do_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    return result(fi != nullptr ? fstat(static_cast<int>(fi->fh), st) : lstat(real(path).c_str(), st));
}

int do_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    DIR* dir = opendir(real(path).c_str());
    if (dir == nullptr) {
        return -errno;
    }
    while (const dirent* entry = readdir(dir)) {
        // Offset 0 tells FUSE that the whole listing comes in one pass, which is why the offset
        // parameter goes unused.
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(dir);
    return 0;
}

int do_open(const char* path, fuse_file_info* fi) {
    const int fd = open(real(path).c_str(), fi->flags);
    if (fd < 0) {
        return -errno;
    }
    // The descriptor travels in fh to the handlers that take fi, and stays open until do_release
    // closes it.
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int do_create(const char* path, mode_t mode, fuse_file_info* fi) {
    // The mode counts only where the flags carry O_CREAT.
    const int fd = open(real(path).c_str(), fi->flags, mode);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int do_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    // A short count, or 0 at the end of the file, passes through as it is.
    return result(static_cast<int>(pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int do_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int do_truncate(const char* path, off_t size, fuse_file_info* fi) {
    return result(fi != nullptr ? ftruncate(static_cast<int>(fi->fh), size)
                                : truncate(real(path).c_str(), size));
}

// The ignored int asks for a data-only sync, so fdatasync gets a full fsync too.
int do_fsync(const char*, int, fuse_file_info* fi) {
    return result(fsync(static_cast<int>(fi->fh)));
}

int do_release(const char*, fuse_file_info* fi) {
    return result(close(static_cast<int>(fi->fh)));
}

int do_statfs(const char* path, struct statvfs* fs) {
    return result(statvfs(real(path).c_str(), fs));
}

int do_unlink(const char* path) {
    return result(unlink(real(path).c_str()));
}

// The operation is ignored, so shared, exclusive and unlock requests fail alike.
int do_flock(const char*, fuse_file_info*, int) {
    return -flock_error;
}

}  // namespace

int main(int argc, char** argv) {
    char resolved[PATH_MAX];
    if (argc < 3 || argc > 4 || realpath(argv[1], resolved) == nullptr) {
        return 2;
    }
    if (argc == 4) {
        if (std::string(argv[3]) != "EOPNOTSUPP") {
            return 2;
        }
        flock_error = EOPNOTSUPP;
    }
    backing = resolved;
    // The braces zero the table: libfuse takes a null member as an operation not provided.
    fuse_operations operations{};
    operations.getattr = do_getattr;
    operations.readdir = do_readdir;
    operations.open = do_open;
    operations.create = do_create;
    operations.read = do_read;
    operations.write = do_write;
    operations.truncate = do_truncate;
    operations.fsync = do_fsync;
    operations.release = do_release;
    operations.statfs = do_statfs;
    operations.unlink = do_unlink;
    operations.flock = do_flock;
    char single_threaded[] = "-s";
    // Without -f among the arguments, fuse_main goes to the background once mounted.
    char* fuse_argv[] = {argv[0], argv[2], single_threaded, nullptr};
    return fuse_main(3, fuse_argv, &operations, nullptr);
}
