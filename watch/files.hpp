// Writing the watcher's files: each is replaced whole, never written through a link.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace watch {

// All of it, however many writes that takes; false where one fails.
bool write_all(int fd, const char* data, std::size_t size);

// Writes a new file beside `path` (mode 0600 while it is written, then 0666 less the umask, as a
// new file would have) and renames it over `path`: a link of that name is replaced, not
// followed; a reader never sees half a file; and where `write` or anything else fails, the old
// file stays as it was. `write` gets the new file's descriptor and says why it failed, if it did.
// Nothing where it was replaced; otherwise the reason.
using Writer = std::function<std::optional<std::string>(int fd)>;
std::optional<std::string> replace_whole(const std::string& path, const Writer& write);

// The same, with a text.
std::optional<std::string> replace_with_text(const std::string& path, const std::string& text);

// A saved timeline's text, read up to a bound and only while it begins as a timeline does, so that
// neither /dev/zero nor a huge file is read whole. Where it cannot be read: why not.
struct Read {
    std::optional<std::string> text;
    std::string error;
};
Read read_saved_timeline(const std::string& path);

}  // namespace watch
