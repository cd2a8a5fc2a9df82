// The watcher's command line: its options as one table, read by getopt_long, their checks and the
// help text written from the same table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace watch {

struct Options {
    double interval = 0.1;
    bool timed_sync = false;
    std::optional<std::string> timeline;  // messages.timeline.csv where not given
    bool picture = true;
    bool json = true;
    std::optional<std::string> from;
    std::vector<std::string> compare;      // saved timelines to compare, two or more
    std::vector<std::string> labels;       // one a compared file, in order
    bool csv = false;                      // the comparison's table as CSV
    std::optional<std::string> picture_file;  // the comparison's picture
    int repeat = 0;                        // runs in a row; 0 for one run, named as ever
    std::optional<std::string> prometheus; // the run's figures for node_exporter, a *.prom file
    bool help = false;
    bool version = false;
};

// The options, or why the command line is not one this program takes: one line that names its
// cause (an unknown option, a bad value, options that do not go together).
struct CommandLine {
    std::optional<Options> options;
    std::string why;
};
CommandLine parse_options(int argc, char** argv);

// Said after the cause of a usage error.
extern const char* const try_help_line;

std::string help_text();

}  // namespace watch
