#include "outputs.hpp"

#include "json.hpp"
#include "picture.hpp"
#include "timeline.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace watch {

std::string numbered(const std::string& timeline, int number) {
    const std::string csv = ".csv";
    const bool ends_in_csv = timeline.size() > csv.size() && timeline.compare(timeline.size() - csv.size(), csv.size(), csv) == 0;
    const std::string stem = ends_in_csv ? timeline.substr(0, timeline.size() - csv.size()) : timeline;
    return stem + "." + std::to_string(number) + csv;
}

std::string comparison_path(const std::string& timeline) {
    for (const std::string ending : {".timeline.csv", ".csv"}) {
        if (timeline.size() > ending.size() &&
            timeline.compare(timeline.size() - ending.size(), ending.size(), ending) == 0) {
            return timeline.substr(0, timeline.size() - ending.size()) + ".compare.svg";
        }
    }
    return timeline + ".compare.svg";
}

std::vector<Output> run_outputs(const Options& options) {
    const std::string timeline = options.timeline.value_or("messages.timeline.csv");
    std::vector<std::string> timelines;
    if (options.repeat > 0) {
        for (int number = 1; number <= options.repeat; ++number) {
            timelines.push_back(numbered(timeline, number));
        }
    } else {
        timelines.push_back(timeline);
    }
    std::vector<Output> outputs;
    for (const std::string& path : timelines) {
        outputs.push_back({"timeline", path});
        // Written only of a stacked device, which is known once the drive is found; its name is
        // kept free whatever the drive.
        outputs.push_back({"drives' timeline", drives_path(path)});
        if (options.picture) {
            outputs.push_back({"picture", picture_path(path)});
        }
        if (options.json) {
            outputs.push_back({"JSON", json_path(path)});
        }
    }
    if (options.repeat > 1 && options.picture) {
        outputs.push_back({"comparison", comparison_path(timeline)});
    }
    if (options.prometheus) {
        outputs.push_back({"Prometheus file", *options.prometheus});
    }
    return outputs;
}

namespace {

// A path as the rename that replaces it sees it: the directory it is in, and its last name.
struct Place {
    std::string directory;  // with its slash; empty for the working directory
    std::string name;
};
Place place_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// What a path is: its directory's device and inode with its name, and, where it exists, the
// file's own (links followed). Where the directory cannot be found, the path as written.
struct Identity {
    bool directory_known = false;
    dev_t directory_device = 0;
    ino_t directory_inode = 0;
    std::string name;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};
Identity identity_of(const std::string& path) {
    Identity identity;
    identity.path = path;
    const Place place = place_of(path);
    identity.name = place.name;
    struct stat directory {};
    if (stat(place.directory.empty() ? "." : place.directory.c_str(), &directory) == 0) {
        identity.directory_known = true;
        identity.directory_device = directory.st_dev;
        identity.directory_inode = directory.st_ino;
    }
    struct stat file {};
    if (stat(path.c_str(), &file) == 0) {
        identity.exists = true;
        identity.device = file.st_dev;
        identity.inode = file.st_ino;
    }
    return identity;
}

bool same(const Identity& a, const Identity& b) {
    if (a.exists && b.exists && a.device == b.device && a.inode == b.inode) {
        return true;
    }
    if (!a.directory_known || !b.directory_known) {
        return a.path == b.path;
    }
    return a.directory_device == b.directory_device && a.directory_inode == b.directory_inode && a.name == b.name;
}

// The directory as a message names it: "." for the working one, "/" for the root.
std::string directory_named(const Place& place) {
    return place.directory.empty()         ? "."
           : place.directory.size() > 1 ? place.directory.substr(0, place.directory.size() - 1)
                                        : place.directory;
}

std::string named(const Output& output) {
    return "the " + output.what + " \"" + output.path + "\"";
}

// Why no file can be replaced by rename in `place`'s directory: the temporaries the replacement
// makes, made there, one renamed over the other, and removed. Nothing where they could be.
std::optional<std::string> why_cannot_replace(const Place& place) {
    const auto temporary = [&place](std::string& made) {
        std::string pattern = place.directory + "." + place.name + ".XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            return false;
        }
        close(fd);
        made = pattern;
        return true;
    };
    std::string first;
    std::string second;
    if (!temporary(first)) {
        return std::strerror(errno);
    }
    std::optional<std::string> failure;
    if (!temporary(second)) {
        failure = std::strerror(errno);
        unlink(first.c_str());
        return failure;
    }
    if (std::rename(first.c_str(), second.c_str()) != 0) {
        failure = std::strerror(errno);
        unlink(first.c_str());
    }
    unlink(second.c_str());
    return failure;
}

}  // namespace

std::optional<std::string> why_outputs_clash(const std::vector<Output>& outputs, const std::string& messages) {
    std::vector<Identity> identities;
    const Identity benchmark_file = identity_of(messages);
    for (const Output& output : outputs) {
        const Identity identity = identity_of(output.path);
        if (same(identity, benchmark_file)) {
            return named(output) + " would replace \"" + messages + "\", the benchmark's file: refusing";
        }
        for (std::size_t i = 0; i < identities.size(); ++i) {
            if (same(identity, identities[i])) {
                return named(output) + " would replace " + named(outputs[i]) + ": refusing";
            }
        }
        identities.push_back(identity);
    }
    return std::nullopt;
}

std::optional<std::string> why_not_writable(const std::vector<Output>& outputs) {
    for (const Output& output : outputs) {
        const Place place = place_of(output.path);
        const std::string directory = directory_named(place);
        const std::string cannot = "cannot write " + named(output);
        // The rename replaces the name itself: a link, even to a directory, is replaced.
        struct stat file {};
        const bool exists = lstat(output.path.c_str(), &file) == 0;
        if (exists && S_ISDIR(file.st_mode)) {
            return cannot + ": it is a directory";
        }
        if (const auto failure = why_cannot_replace(place)) {
            return cannot + " into \"" + directory + "\": " + *failure;
        }
        // In a sticky directory only the file's owner, the directory's or root may replace it.
        struct stat parent {};
        if (exists && geteuid() != 0 && stat(directory.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 &&
            file.st_uid != geteuid() && parent.st_uid != geteuid()) {
            return cannot + ": it is another user's, in a sticky directory, where it cannot be replaced";
        }
    }
    return std::nullopt;
}

std::optional<Temporary> Reservations::take(const std::string& path) {
    auto held = held_.extract(path);
    if (held.empty()) {
        return std::nullopt;
    }
    return std::optional<Temporary>(std::move(held.mapped()));
}

void Reservations::drop(const std::string& path) {
    held_.erase(path);
}

std::optional<std::string> reserve(const std::vector<Output>& outputs, Reservations& reserved) {
    for (const Output& output : outputs) {
        std::string why_not;
        std::optional<Temporary> temporary = make_temporary(output.path, why_not);
        if (!temporary) {
            return "cannot write " + named(output) + " into \"" + directory_named(place_of(output.path)) + "\": " + why_not;
        }
        reserved.held_.emplace(output.path, std::move(*temporary));
    }
    return std::nullopt;
}

}  // namespace watch
