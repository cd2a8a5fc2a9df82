// Writing the watcher's files: each is replaced whole, never written through a link.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace watch {

// Whether both paths name one existing file (links followed): writing one would replace the other.
bool same_file(const std::string& a, const std::string& b);

// All of it, however many writes that takes; false where one fails.
bool write_all(int fd, const char* data, std::size_t size);

// A temporary beside `path` (".NAME.XXXXXX" in its directory, mode 0600, closed on exec), made
// to be written and renamed over `path`. Made before a run, it holds a place for what the run
// writes: a directory closed, or a name planted in a sticky one, during the run leaves what is
// written in it, not lost.
// Removed with this object unless it has become the file, or is kept as the file's stand-in.
class Temporary {
public:
    Temporary(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    Temporary(Temporary&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary();
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // close(2)'s result; the name is still removed with the object.
    int close_fd();
    // The name is no longer this object's to remove: renamed, or kept.
    void release() { owned_ = false; }

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = true;
};
// The temporary, or the system's reason it could not be made.
std::optional<Temporary> make_temporary(const std::string& path, std::string& why_not);

// Why a file could not be replaced, and, where what was written could not be renamed over it, the
// temporary that now holds it whole.
struct NotReplaced {
    std::string reason;
    std::optional<std::string> kept;
};
// "cannot write the JSON "t.json": Operation not permitted; the JSON is kept in .t.json.Xa91b",
// for `what` ("JSON").
std::string cannot_write(const std::string& what, const std::string& path, const NotReplaced& failure);

// Writes a new file beside `path` (in `reserved`, where given, else in a temporary made now; mode
// 0600 while it is written, then `mode`, or 0666 less the umask, as a new file would have) and
// renames it over `path`: a link of that name is replaced, not followed; a reader never sees half
// a file; and where `write` or anything else fails, the old file stays as it was. Where only the
// rename fails, the temporary stays, holding what was written, and is named. `write` gets the new
// file's descriptor and says why it failed, if it did. Nothing where it was replaced.
using Writer = std::function<std::optional<std::string>(int fd)>;
std::optional<NotReplaced> replace_whole(const std::string& path, const Writer& write,
                                         std::optional<mode_t> mode = std::nullopt,
                                         std::optional<Temporary> reserved = std::nullopt);

// The same, with a text.
std::optional<NotReplaced> replace_with_text(const std::string& path, const std::string& text,
                                             std::optional<mode_t> mode = std::nullopt,
                                             std::optional<Temporary> reserved = std::nullopt);

// A saved file (a timeline, a JSON, perhaps another machine's) opened to be read: once, without
// blocking (a FIFO or a device would wait in the open), checked on the descriptor, which must be a
// regular file of at most `largest_bytes`, and read through it alone: no name is looked up twice.
// The descriptor (blocking again), or why not; `missing` where nothing has the name.
struct SavedFile {
    int fd = -1;
    std::string error;
    bool missing = false;
};
SavedFile open_saved(const std::string& path, std::size_t largest_bytes);

// Hands each line of the file (without its newline) to `read_line`, until it is false or the file
// ends, holding no more than a line at a time: a file larger than `largest_bytes` (one that grows
// while it is read too), or a line longer than `longest_line`, is refused as soon as it is seen.
// Nothing where the lines were read; otherwise why not.
constexpr std::size_t longest_line = 4096;
std::optional<std::string> read_lines(const std::string& path, std::size_t largest_bytes,
                                      const std::function<bool(std::string_view)>& read_line);

// All of a small saved file, within the same bound, or why not.
struct WholeFile {
    std::string text;
    std::optional<std::string> error;
    bool missing = false;  // nothing has the name
};
WholeFile read_whole(const std::string& path, std::size_t largest_bytes);

}  // namespace watch
