/*
 * Turns the command line into options or one sentence of refusal, and prints the help, both from
 * one table of rows. parse_options hands the table to getopt_long, lets each row's function check
 * and store its value, then takes the operands as --compare's files, and last checks that the
 * options given fit one mode. The synopsis and help text walk the same rows, so a new option is
 * one new row. Row addresses serve as identity: the list of options given holds pointers into the
 * table, and their offsets yield getopt's codes.
 */
#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace watch {

const char* const try_help_line = "Try 'simple_ssd_write_fp_watch --help'.";

namespace {

// The synopsis measures its indent from this name, but the try-help line and the closing lines of
// the help spell it out themselves, so a rename has to reach those too.
constexpr const char* program_name = "simple_ssd_write_fp_watch";

// What the watcher does with a command line: run the benchmark, draw a saved timeline, or
// compare saved timelines. An option belongs to one or more of them.
enum Mode : unsigned { run = 1, from = 2, compare = 4, every_mode = 7 };

// What an option takes: nothing, one value, or (--compare) the files on the command line.
enum class Takes { nothing, value, files };

// Why a value is refused, or nothing where it is taken into the options.
using Taker = std::optional<std::string> (*)(Options&, const std::string& value);

// One option, as the parser, the mode check and the help all read it. The initialisers in the
// table are positional, so a new field goes in the same place in each row.
struct Row {
    const char* name;
    // Doubles as getopt's code for the row where it is set, and goes into the short option string
    // without a colon, which suits an option that takes no value.
    char short_name;   // 0 for none
    Takes takes;
    const char* value_name;  // as the help names it
    // Mode bits joined with |, so `run | from` is accepted in either of those modes.
    unsigned modes;
    // Exempts a value option from the "given twice" refusal; the synopsis puts "..." after it.
    bool repeatable;   // given once for each of several values (--label)
    const char* help;  // its lines, broken where they break in the help text
    // A plain function pointer, which the table's lambdas convert to because they capture nothing.
    // It gets an empty string where the option takes no value.
    Taker take;
};

// Numbers on the command line are digits with at most one point, nothing else: no sign, blank,
// hexadecimal or exponent, which strtod would take.
bool plain_decimal(const std::string& text) {
    const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto points = std::count(text.begin(), text.end(), '.');
    return digits > 0 && points <= 1 && static_cast<std::size_t>(digits + points) == text.size();
}

// Shared by the options that name one file. An empty value, as in "--timeline=", is refused here,
// so a field that is set holds a name; why_not_together relies on `from` being set to pick the
// mode.
std::optional<std::string> file_name(std::optional<std::string>& field, const char* option, const std::string& value) {
    if (value.empty()) {
        return std::string(option) + " needs a file name";
    }
    field = value;
    return std::nullopt;
}

std::optional<std::string> take_interval(Options& options, const std::string& value) {
    if (!plain_decimal(value)) {
        return "--interval takes seconds as digits with at most one point (0.5), not '" + value + "'";
    }
    options.interval = std::strtod(value.c_str(), nullptr);
    // The interval is stored before its range is checked. That does no harm, because parse_options
    // drops its working options on any refusal.
    if (!(options.interval >= 0.01 && options.interval <= 10)) {
        return "--interval takes 0.01 to 10 seconds, not " + value;
    }
    return std::nullopt;
}

std::optional<std::string> take_prometheus(Options& options, const std::string& value) {
    // node_exporter's textfile collector reads *.prom alone: any other name would never be
    // served, and the temporary file beside it is not read half-written.
    if (value.size() <= 5 || value.compare(value.size() - 5, 5, ".prom") != 0 || value.back() == '/') {
        return "--prometheus needs a file name ending in .prom, which node_exporter's textfile collector reads";
    }
    options.prometheus = value;
    return std::nullopt;
}

std::optional<std::string> take_repeat(Options& options, const std::string& value) {
    // Three digits at most keep atoi well inside int. "007" is taken as 7, while "000" and "101"
    // pass the digit tests and fail the range.
    if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(value.c_str()) < 1 || std::atoi(value.c_str()) > 100) {
        return "--repeat takes a whole number of runs from 1 to 100, not '" + value + "'";
    }
    options.repeat = std::atoi(value.c_str());
    return std::nullopt;
}

// Called by parse_options once for each operand, not when --compare itself is met.
std::optional<std::string> take_compared_file(Options& options, const std::string& value) {
    if (value.empty()) {
        return "--compare needs file names, not an empty one";
    }
    options.compare.push_back(value);
    return std::nullopt;
}

// The table itself, in the order --help lists it.
const std::vector<Row>& option_table() {
    // Built on the first call and constant after it, so pointers to rows stay valid and can be
    // compared for the life of the program.
    static const std::vector<Row> rows = {
        {"timed-sync", 0, Takes::nothing, nullptr, run, false,
         "run simple_ssd_write_fp_timed_sync instead, whose clock\n"
         "stops once the file is on the drive: the drive's figure",
         [](Options& options, const std::string&) -> std::optional<std::string> {
             options.timed_sync = true;
             return std::nullopt;
         }},
        {"interval", 0, Takes::value, "SECONDS", run, false,
         "sample every SECONDS, 0.01 to 10 (default 0.1)",
         take_interval},
        {"timeline", 0, Takes::value, "FILE", run, false,
         "the timeline's CSV (default messages.timeline.csv); the\n"
         "picture is drawn beside it, with .svg for .csv",
         [](Options& options, const std::string& value) { return file_name(options.timeline, "--timeline", value); }},
        {"no-picture", 0, Takes::nothing, nullptr, run | from, false, "draw no picture",
         [](Options& options, const std::string&) -> std::optional<std::string> {
             options.picture = false;
             return std::nullopt;
         }},
        {"no-json", 0, Takes::nothing, nullptr, run, false, "write no JSON (beside the timeline, with .json)",
         [](Options& options, const std::string&) -> std::optional<std::string> {
             options.json = false;
             return std::nullopt;
         }},
        {"prometheus", 0, Takes::value, "FILE.prom", run, false,
         "write the run's figures for Prometheus, into\n"
         "node_exporter's textfile directory",
         take_prometheus},
        {"repeat", 0, Takes::value, "N", run, false,
         "run it N times, 1 to 100, each timeline numbered\n"
         "(messages.timeline.1.csv...), and give the median",
         take_repeat},
        {"from", 0, Takes::value, "FILE.csv", from, false,
         "draw the picture of a saved timeline beside it and say\n"
         "what it says; run nothing",
         [](Options& options, const std::string& value) { return file_name(options.from, "--from", value); }},
        {"compare", 0, Takes::files, "FILE.csv...", compare, false,
         "compare two or more saved timelines: a table on\n"
         "standard output and one picture (--picture)",
         take_compared_file},
        {"label", 0, Takes::value, "NAME", compare, true, "a compared run's label, once for each file, in order",
         [](Options& options, const std::string& value) -> std::optional<std::string> {
             options.labels.push_back(value);
             return std::nullopt;
         }},
        {"csv", 0, Takes::nothing, nullptr, compare, false, "the comparison's table as CSV",
         [](Options& options, const std::string&) -> std::optional<std::string> {
             options.csv = true;
             return std::nullopt;
         }},
        {"picture", 0, Takes::value, "FILE", compare, false, "the comparison's picture (default compare.svg)",
         [](Options& options, const std::string& value) { return file_name(options.picture_file, "--picture", value); }},
        {"help", 'h', Takes::nothing, nullptr, every_mode, false, "show this text",
         [](Options& options, const std::string&) -> std::optional<std::string> {
             options.help = true;
             return std::nullopt;
         }},
        {"version", 0, Takes::nothing, nullptr, every_mode, false, "show the version",
         [](Options& options, const std::string&) -> std::optional<std::string> {
             options.version = true;
             return std::nullopt;
         }},
    };
    return rows;
}

std::string dashed(const Row& row) {
    return std::string("--") + row.name;
}

// The option that puts the watcher in a mode, as a person types it.
std::string mode_option(unsigned mode) {
    return mode == from ? "--from" : "--compare";
}

const Row* row_named(const std::string& name) {
    for (const Row& row : option_table()) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Why getopt_long refused the argument at `index`: unknown, or a value where none is taken.
std::string refused_option(char** argv, int index, int short_name) {
    const std::string text = index > 0 ? argv[index - 1] : "";
    if (text.rfind("--", 0) != 0) {
        return std::string("unknown option '-") + static_cast<char>(short_name) + "'";
    }
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
        const Row* row = row_named(text.substr(2, equals - 2));
        if (row != nullptr && row->takes != Takes::value) {
            return dashed(*row) + " takes no value";
        }
    }
    return "unknown option '" + text + "'";
}

// Why the options given do not go together in the mode the command line asks for.
std::optional<std::string> why_not_together(const Options& options, const std::vector<const Row*>& given) {
    // Comes before the mode is chosen, since the choice below would settle on `from` and hide the
    // clash.
    if (options.from && std::find(given.begin(), given.end(), row_named("compare")) != given.end()) {
        return std::string("--from and --compare do not go together");
    }
    const unsigned mode = options.from ? from : std::find(given.begin(), given.end(), row_named("compare")) != given.end() ? compare : run;
    for (const Row* row : given) {
        if ((row->modes & mode) != 0) {
            continue;
        }
        // With no mode option given, the row's own bits tell which one is wanted: --label alone
        // gives "--label goes only with --compare". In the other modes the two options are named
        // as a clash: --repeat with --from gives "--repeat and --from do not go together".
        if (mode == run) {
            const unsigned other = row->modes & ~static_cast<unsigned>(run);
            return dashed(*row) + " goes only with " + mode_option(other);
        }
        return dashed(*row) + " and " + mode_option(mode) + " do not go together";
    }
    if (mode == compare && options.compare.size() < 2) {
        return std::string("--compare needs two or more timelines, and ") +
               (options.compare.empty() ? "none was given" : "one was given");
    }
    // Labels pair with files by order, so it is one for each file or none at all: three files with
    // two labels are refused.
    if (mode == compare && !options.labels.empty() && options.labels.size() != options.compare.size()) {
        return std::to_string(options.compare.size()) + " files but " + std::to_string(options.labels.size()) + " --label";
    }
    return std::nullopt;
}

}  // namespace

CommandLine parse_options(int argc, char** argv) {
    const std::vector<Row>& rows = option_table();
    std::vector<option> long_options;
    std::string short_options = "-:";  // operands in order, as code 1; a missing value as ':'
    for (const Row& row : rows) {
        // Codes from 256 up cannot collide with a character, nor with getopt's own 1, '?' and ':'.
        // --interval, at index 1, gets 257, and --help gets 'h'. The lookup in the loop repeats
        // this formula, so the two must change together.
        const int code = row.short_name != 0 ? row.short_name : 256 + static_cast<int>(&row - rows.data());
        long_options.push_back({row.name, row.takes == Takes::value ? required_argument : no_argument, nullptr, code});
        if (row.short_name != 0) {
            short_options += row.short_name;
        }
    }
    // getopt_long finds the end of the array by this all-zero entry.
    long_options.push_back({nullptr, 0, nullptr, 0});

    CommandLine parsed;
    Options options;
    std::vector<const Row*> given;
    std::vector<std::string> operands;
    // Keeps getopt_long from printing its own messages; the refusals go to the caller in
    // parsed.why.
    opterr = 0;
    optind = 0;  // getopt_long starts afresh, as a second parse needs
    for (int code; (code = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1;) {
        if (code == 1) {
            operands.push_back(optarg);
            continue;
        }
        if (code == '?' || code == ':') {
            const std::string text = argv[optind - 1];
            parsed.why = code == ':' ? text + " needs a value" : refused_option(argv, optind, optopt);
            return parsed;
        }
        // Finds the row by the code given to it above. Each code left at this point came from the
        // table, so the result is used without a test for the end.
        const auto found = std::find_if(rows.begin(), rows.end(), [code, &rows](const Row& row) {
            return (row.short_name != 0 ? row.short_name : 256 + static_cast<int>(&row - rows.data())) == code;
        });
        const Row& row = *found;
        // Flags may be repeated, as a second one sets the same field again; a second value would
        // silently replace the first.
        if (row.takes == Takes::value && !row.repeatable && std::find(given.begin(), given.end(), &row) != given.end()) {
            parsed.why = dashed(row) + " is given twice";
            return parsed;
        }
        given.push_back(&row);
        if (row.takes == Takes::files) {
            continue;  // its files are the operands, taken once all are known
        }
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        if (const auto why = row.take(options, row.takes == Takes::value ? std::string(optarg) : std::string())) {
            parsed.why = *why;
            return parsed;
        }
    }
    // getopt_long stops at "--" with optind on the next argument, so file names that start with a
    // dash can follow it: --compare -- -a.csv b.csv.
    for (int i = optind; i < argc; ++i) {  // after "--"
        operands.push_back(argv[i]);
    }
    // Files are --compare's alone: without it, a file on the command line would be ignored, and
    // the run it falls back to would replace "messages".
    const bool comparing = std::find(given.begin(), given.end(), row_named("compare")) != given.end();
    // Files may stand before --compare or after it, hence the wait until the whole line is read.
    // "--from a.csv b.csv" stops here at b.csv, before the modes are compared.
    for (const std::string& operand : operands) {
        if (!comparing) {
            parsed.why = "unexpected argument '" + operand + "': only --compare takes files";
            return parsed;
        }
        if (const auto why = row_named("compare")->take(options, operand)) {
            parsed.why = *why;
            return parsed;
        }
    }
    if (const auto why = why_not_together(options, given)) {
        parsed.why = *why;
        return parsed;
    }
    parsed.options = options;
    return parsed;
}

namespace {

// "[--interval SECONDS]", "--compare FILE.csv...", "[--label NAME]..."
std::string synopsis_word(const Row& row, bool required) {
    std::string word = dashed(row) + (row.value_name != nullptr ? std::string(" ") + row.value_name : std::string());
    return (required ? word : "[" + word + "]") + (row.repeatable ? "..." : "");
}

// The usage lines of each mode, wrapped to 80 columns under the program's name.
std::string synopsis() {
    const std::string first = "Usage: ";
    // 7 + 25 + 1 = 33 spaces, the column where the first option stands after "Usage: " and the
    // name.
    const std::string indent(first.size() + std::strlen(program_name) + 1, ' ');
    std::string text;
    for (const unsigned mode : {static_cast<unsigned>(run), static_cast<unsigned>(from), static_cast<unsigned>(compare)}) {
        std::vector<std::string> words;
        for (const Row& row : option_table()) {
            const bool defines = (mode == from && std::strcmp(row.name, "from") == 0) ||
                                 (mode == compare && std::strcmp(row.name, "compare") == 0);
            // The option that defines the mode goes in front and without brackets, wherever its
            // row stands in the table. Options of every mode, --help and --version, are left out
            // of the usage lines.
            if (defines) {
                words.insert(words.begin(), synopsis_word(row, true));
            } else if ((row.modes & mode) != 0 && row.modes != every_mode) {
                words.push_back(synopsis_word(row, false));
            }
        }
        std::string line = (text.empty() ? first : std::string(first.size(), ' ')) + program_name;
        for (const std::string& word : words) {
            // A line of exactly 80 characters still fits. The new line starts one space short of
            // the indent because the space before each word completes it. There is no second
            // break, so a word over 47 characters would run past the edge.
            if (line.size() + 1 + word.size() > 80) {
                text += line + "\n";
                line = indent.substr(0, indent.size() - 1);
            }
            line += " " + word;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace

std::string help_text() {
    std::string text = synopsis() +
                       "\n"
                       "Runs simple_ssd_write_fp, the binary beside this one, in the current directory,\n"
                       "unchanged: its one line still reaches standard output, and its status is this\n"
                       "program's. Meanwhile it samples what the benchmark has handed over, what the\n"
                       "drive has written and the page cache's backlog, shows them on a status line\n"
                       "where standard error is a terminal, and afterwards says what the drive did and\n"
                       "writes a timeline, its picture and a JSON of its figures.\n\n";
    constexpr std::size_t help_column = 22;
    for (const Row& row : option_table()) {
        std::string lead = std::string("  ") + (row.short_name != 0 ? std::string("-") + row.short_name + ", " : "") +
                           dashed(row) + (row.value_name != nullptr ? std::string(" ") + row.value_name : "");
        // At least two spaces part the option from its help. "  --interval SECONDS" is 20 long and
        // is padded to 22; "  --prometheus FILE.prom" is 24, so its first help line starts at 26
        // and the following ones return to 22.
        lead += lead.size() + 2 > help_column ? std::string("  ") : std::string(help_column - lead.size(), ' ');
        std::string help = row.help;
        for (std::size_t start = 0; start <= help.size();) {
            // find gives npos on the last line, which min turns into the end of the text; start
            // then passes the size and the loop ends. A help string ending in a newline would add
            // a line of blanks.
            const std::size_t end = std::min(help.find('\n', start), help.size());
            text += (start == 0 ? lead : std::string(help_column, ' ')) + help.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    return text +
           "\nNumbers are digits with at most one point. The picture needs gnuplot\n"
           "(package gnuplot-nox).\n"
           "More in: man simple_ssd_write_fp_watch\n";
}

}  // namespace watch
