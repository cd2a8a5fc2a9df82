// The files a run will write, named before it starts, and known to be writable: 40 GB are not
// spent on a run whose account then has nowhere to go.
#pragma once

#include "files.hpp"
#include "options.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace watch {

// A file the watcher is to write, with what it is ("the timeline"), for the messages.
struct Output {
    std::string what;
    std::string path;
};

// The name of run `number` of a repetition: messages.timeline.csv gives messages.timeline.2.csv.
std::string numbered(const std::string& timeline, int number);

// The repetition's picture: messages.timeline.csv gives messages.compare.svg, x.csv x.compare.svg.
std::string comparison_path(const std::string& timeline);

// Every file a run with these options writes: its timeline (each run's, numbered, of a
// repetition), the picture, the JSON and a stacked device's drives' timeline beside it, a
// repetition's picture, the Prometheus file.
std::vector<Output> run_outputs(const Options& options);

// Where two outputs are one file, or one is `messages`, the refusal; nothing otherwise. A file is
// judged by what it is, not by its name: an existing one by its device and inode (links
// followed), any by its directory's device and inode and its name, so that ./messages, a link to
// it and a name through another path to the same directory are all seen.
std::optional<std::string> why_outputs_clash(const std::vector<Output>& outputs, const std::string& messages);

// Where an output could not be replaced once the run is over, why ("cannot write the timeline
// "d/t.csv" into "d": Permission denied"): its directory is missing, or the user cannot create
// and rename files in it (a temporary is made, renamed over another and removed there, as the
// file's own replacement will), or the name is a directory, or another user's file in a sticky
// directory. Nothing where every one can be written.
std::optional<std::string> why_not_writable(const std::vector<Output>& outputs);

// Each output's temporary, made before the run and held open until the output is written: what is
// written then stays in it where a name planted during the run, or a directory closed, keeps the
// rename from being made. Those not taken are removed with the reservations, when the watcher
// ends.
class Reservations {
public:
    // The temporary held for `path`, handed over once; nothing where none is.
    std::optional<Temporary> take(const std::string& path);
    // The temporary held for `path` removed, where the file will not be written after all.
    void drop(const std::string& path);

private:
    friend std::optional<std::string> reserve(const std::vector<Output>& outputs, Reservations& reserved);
    std::map<std::string, Temporary> held_;
};

// A temporary for every output, or why one could not be made ("cannot write the timeline "t.csv"
// into ".": Too many open files").
std::optional<std::string> reserve(const std::vector<Output>& outputs, Reservations& reserved);

}  // namespace watch
