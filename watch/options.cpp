/*
 * Turns the command line into an Options value and holds the usage line and the help text.
 * parse_options walks the arguments once, checking the form of each value as it meets it, and
 * checks which options go together only after the loop, because they may come in any order. A
 * refusal is an empty optional, with a reason written through why in two cases: a bad --prometheus
 * name and a label count that differs from the file count.
 */
#include "options.hpp"

#include <cstdlib>
#include <string>

namespace watch {

// Adjacent literals join into one string, so each piece but the last needs its trailing space. The
// same synopsis is repeated in help_text, and a new option belongs in both.
const char* const usage_line =
    "usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS] [--timeline FILE] "
    "[--no-picture] [--no-json] [--prometheus FILE.prom] [--repeat N] | --from FILE.csv | --compare FILE.csv... [--label NAME]... "
    "[--csv] [--picture FILE] | --help | --version";

// The caller may pass null for why, and must expect it untouched after most refusals. A repeated
// option replaces its earlier value, except --compare and --label, which add to their lists.
// --help and --version only set flags: parsing goes on, so a later bad argument still refuses the
// whole line.
std::optional<Options> parse_options(int argc, char** argv, std::string* why) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value but ends the line fails its own condition and falls through
        // to the last else, which refuses it.
        const bool has_value = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--timed-sync") {
            options.timed_sync = true;
        } else if (argument == "--no-picture") {
            options.picture = false;
        } else if (argument == "--no-json") {
            options.json = false;
        } else if (argument == "--interval" && has_value) {
            const std::string value = argv[++i];
            char* end = nullptr;
            options.interval = std::strtod(value.c_str(), &end);
            // strtod stops at the first character it cannot use, so "0.5s" leaves end at the s and
            // is refused. Empty text leaves end at the terminator and needs its own test. The
            // range is written as a negated "inside" because NaN fails both comparisons and is
            // thus refused.
            if (value.empty() || *end != '\0' || !(options.interval >= 0.01 && options.interval <= 10)) {
                return std::nullopt;
            }
        } else if (argument == "--timeline" && has_value && argv[i + 1][0] != '\0') {
            options.timeline = argv[++i];
        } else if (argument == "--from" && has_value && argv[i + 1][0] != '\0') {
            options.from = argv[++i];
        } else if (argument == "--compare") {
            // Takes names up to the next argument that starts with two dashes: "--compare a.csv
            // b.csv --csv" collects two files and leaves --csv to the outer loop. An empty
            // argument also ends the list, and the outer loop then refuses it.
            while (i + 1 < argc && argv[i + 1][0] != '\0' && std::string(argv[i + 1]).rfind("--", 0) != 0) {
                options.compare.push_back(argv[++i]);
            }
        } else if (argument == "--label" && has_value) {
            options.labels.push_back(argv[++i]);
        } else if (argument == "--csv") {
            options.csv = true;
        } else if (argument == "--picture" && has_value && argv[i + 1][0] != '\0') {
            options.picture_file = argv[++i];
        } else if (argument == "--prometheus" && has_value) {
            const std::string value = argv[++i];
            // node_exporter's textfile collector reads *.prom alone: any other name would never
            // be served, and the temporary file beside it is not read half-written.
            if (value.size() <= 5 || value.compare(value.size() - 5, 5, ".prom") != 0 || value.back() == '/') {
                if (why != nullptr) {
                    *why = "--prometheus needs a file name ending in .prom, which node_exporter's textfile collector reads";
                }
                return std::nullopt;
            }
            options.prometheus = value;
        } else if (argument == "--repeat" && has_value) {
            const std::string value = argv[++i];
            // The order matters: at most three characters, all digits, means std::stoi can neither
            // throw nor overflow. "007" passes as 7, while "0", "101" and "+5" are refused.
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1 || std::stoi(value) > 100) {
                return std::nullopt;
            }
            options.repeat = std::stoi(value);
        } else {
            return std::nullopt;
        }
    }
    const bool comparing = !options.compare.empty();
    // Tested ahead of the combined check below, which would refuse the same mismatch without a
    // reason. Three files and two labels give "3 files but 2 --label".
    if (comparing && !options.labels.empty() && options.labels.size() != options.compare.size()) {
        if (why != nullptr) {
            *why = std::to_string(options.compare.size()) + " file" + (options.compare.size() == 1 ? "" : "s") + " but " +
                   std::to_string(options.labels.size()) + " --label";
        }
        return std::nullopt;
    }
    // A saved timeline's picture is drawn beside it; another name for it would go unused. A
    // comparison runs nothing, and its options go with it alone.
    if ((options.from && (options.timeline || comparing)) || (options.repeat > 0 && (options.from || comparing)) ||
        (comparing && options.compare.size() < 2) ||
        (!options.labels.empty() && options.labels.size() != options.compare.size()) ||
        (!comparing && (options.csv || options.picture_file)) || (options.prometheus && (options.from || comparing))) {
        return std::nullopt;
    }
    return options;
}

// The limits quoted here, 0.01 to 10 seconds and 1 to 100 runs, are separate copies of those in
// parse_options and must change with them.
std::string help_text() {
    return "Usage: simple_ssd_write_fp_watch [--timed-sync] [--interval SECONDS]\n"
           "                                 [--timeline FILE] [--no-picture] [--no-json]\n"
           "                                 [--prometheus FILE.prom] [--repeat N]\n"
           "       simple_ssd_write_fp_watch --from FILE.csv\n"
           "       simple_ssd_write_fp_watch --compare FILE.csv... [--label NAME]...\n"
           "                                 [--csv] [--picture FILE]\n\n"
           "Runs simple_ssd_write_fp, the binary beside this one, in the current directory,\n"
           "unchanged: its one line still reaches standard output, and its status is this\n"
           "program's. Meanwhile it samples what the benchmark has handed over, what the\n"
           "drive has written and the page cache's backlog, shows them on a status line\n"
           "where standard error is a terminal, and afterwards says what the drive did and\n"
           "writes a timeline, its picture and a JSON of its figures.\n\n"
           "  --timed-sync        run simple_ssd_write_fp_timed_sync instead, whose clock\n"
           "                      stops once the file is on the drive: the drive's figure\n"
           "  --interval SECONDS  sample every SECONDS, 0.01 to 10 (default 0.1)\n"
           "  --timeline FILE     the timeline's CSV (default messages.timeline.csv); the\n"
           "                      picture is drawn beside it, with .svg for .csv\n"
           "  --no-picture        draw no picture\n"
           "  --no-json           write no JSON (beside the timeline, with .json)\n"
           "  --prometheus FILE.prom  write the run's figures for Prometheus, into\n"
           "                      node_exporter's textfile directory\n"
           "  --repeat N          run it N times, 1 to 100, each timeline numbered\n"
           "                      (messages.timeline.1.csv...), and give the median\n"
           "  --from FILE.csv     draw the picture of a saved timeline beside it; run\n"
           "                      nothing (not with --timeline)\n"
           "  --compare FILE...   compare saved timelines: a table on standard output\n"
           "                      and one picture (--picture, default compare.svg)\n"
           "  --label NAME        a compared run's label, once for each file, in order\n"
           "  --csv               the comparison's table as CSV\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n\n"
           "The picture needs gnuplot (package gnuplot-nox).\n"
           "More in: man simple_ssd_write_fp_watch\n";
}

}  // namespace watch
