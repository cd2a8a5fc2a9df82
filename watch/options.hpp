// The watcher's command line: its options, their checks and the help text.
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

// The one line said where the command line is not one this program takes.
extern const char* const usage_line;

// Nothing where the command line is not one this program takes; `why`, where given, gets the
// reason where there is more to say than the usage line.
std::optional<Options> parse_options(int argc, char** argv, std::string* why = nullptr);

std::string help_text();

}  // namespace watch
