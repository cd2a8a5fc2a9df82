/*
 * Writes a run's samples as CSV and reads them back, refusing rows that break the writer's form or
 * contradict each other. One table of columns serves both directions, and a file's header picks
 * how many of them its rows hold. TimelineReader takes one line at a time, checks each row by
 * itself and against the row before, and keeps the first refusal until finish() hands out the
 * result. A second CSV holds the drives under a stacked device; it is read against the samples of
 * the main timeline, which must therefore be read first.
 */
#include "timeline.hpp"

#include "files.hpp"
#include "system.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace watch {

namespace {

// A column of the timeline: its name, how a sample's value is written, and how it is read back;
// `read` is false where the cell is not a value of the column.
struct Column {
    const char* name;
    std::string (*write)(const Sample&);
    // May leave a value in the sample even where it returns false, so a sample must be dropped
    // once one of its cells is refused.
    bool (*read)(const std::string& cell, Sample&);
};

// A whole decimal count as std::to_string writes it, nothing else: std::stoull would take a sign,
// spaces or leading zeros.
bool count_of(const std::string& cell, std::uint64_t& value) {
    // A lone 0 passes, 007 does not: each count has one spelling, the one the writer gives it.
    if (cell.empty() || cell.find_first_not_of("0123456789") != std::string::npos || (cell.size() > 1 && cell[0] == '0')) {
        return false;
    }
    try {
        std::size_t used = 0;
        value = std::stoull(cell, &used);
        // A number too large for stoull throws and is refused below; one that fits it must still
        // be within the watcher's own bound.
        return used == cell.size() && value <= largest_count;
    } catch (const std::exception&) {
        return false;
    }
}

// A number exactly as its column is written, `decimals` decimals: what fixed() gives back for it,
// so that 00.500 is no time and 045.0 no temperature.
bool number_of(const std::string& cell, int decimals, bool negative_allowed, double& value) {
    const auto read = fixed_decimal(cell, decimals, negative_allowed);
    value = read.value_or(0);
    // Writing the number again settles its spelling: 00.500 reads as 0.5, which is written 0.500
    // and so differs from the cell. On a failed read `value` is 0, and only the result tells that
    // from a real 0.
    return read.has_value() && fixed(*read, decimals) == cell;
}

// A count of one of a sample's groups of counts: empty where the group is unknown.
template <typename Group, std::optional<Group> Sample::*group, std::uint64_t Group::*member>
std::string write_count(const Sample& s) {
    // The group and its member are template arguments, not captured values, so each column gets a
    // plain function that fits Column's pointers.
    return s.*group ? std::to_string((*(s.*group)).*member) : std::string();
}
template <typename Group, std::optional<Group> Sample::*group, std::uint64_t Group::*member>
bool read_count(const std::string& cell, Sample& s) {
    std::uint64_t value = 0;
    // An empty cell leaves the sample as it was. A row whose cells for a group are all empty
    // therefore has no such group, rather than one full of zeros.
    if (cell.empty()) {
        return true;
    }
    if (!count_of(cell, value)) {
        return false;
    }
    // The first filled cell creates the group and the later ones add to it: drive_writes makes the
    // Requests that drive_write_ms then fills. Creating it anew each time would lose the earlier
    // counts.
    if (!(s.*group)) {
        (s.*group).emplace();
    }
    (*(s.*group)).*member = value;
    return true;
}
// A count a sample may lack: empty where it is unknown.
template <std::optional<std::uint64_t> Sample::*count>
constexpr Column optional_count(const char* name) {
    return {name, [](const Sample& s) { return s.*count ? std::to_string(*(s.*count)) : std::string(); },
            [](const std::string& cell, Sample& s) {
                std::uint64_t value = 0;
                if (cell.empty()) {
                    return true;
                }
                const bool read = count_of(cell, value);
                // Stored before the result is known to be good; a refused cell makes the callers
                // drop the whole row.
                s.*count = value;
                return read;
            }};
}
template <typename Group, std::optional<Group> Sample::*group, std::uint64_t Group::*member>
constexpr Column group_count(const char* name) {
    return {name, write_count<Group, group, member>, read_count<Group, group, member>};
}

// A count a group may lack: empty where the group or the count is unknown.
template <typename Group, std::optional<Group> Sample::*group, std::optional<std::uint64_t> Group::*member>
constexpr Column group_optional_count(const char* name) {
    return {name,
            [](const Sample& s) {
                // The group is tested before its count, since looking into an absent group is
                // undefined.
                return s.*group && (*(s.*group)).*member ? std::to_string(*((*(s.*group)).*member)) : std::string();
            },
            [](const std::string& cell, Sample& s) {
                std::uint64_t value = 0;
                if (cell.empty()) {
                    return true;
                }
                if (!count_of(cell, value)) {
                    return false;
                }
                // A single optional count is enough to create the group. A row that gives
                // drive_discard_bytes but no reads gets this far and is refused later by
                // why_not_whole().
                if (!(s.*group)) {
                    (s.*group).emplace();
                }
                (*(s.*group)).*member = value;
                return true;
            }};
}

}  // namespace

// Three states share the cell: "-" where the places are not known, empty where they are known and
// there are none, and otherwise pairs such as "balance_dirty_pages:12 ?:3".
std::string waits_cell(const ProgramTime& time) {
    if (!time.waits_known) {
        return "-";
    }
    std::string cell;
    for (const auto& [place, count] : time.waits) {
        cell += (cell.empty() ? "" : " ") + place + ":" + std::to_string(count);
    }
    return cell;
}

// Returns the reason for a refusal, or nothing on success. The places keep the cell's order, which
// goes_back() relies on when it compares two rows. On a refusal `time` holds the pairs read so
// far.
std::optional<std::string> read_waits_cell(const std::string& cell, ProgramTime& time) {
    time.waits.clear();
    time.waits_known = cell != "-";
    if (cell.empty() || cell == "-") {
        return std::nullopt;
    }
    // The bound includes the cell's size, so a trailing space leaves one last empty pair, which is
    // refused for lack of a colon. After the last pair `start` is the size plus one and the loop
    // ends.
    for (std::size_t start = 0; start <= cell.size();) {
        const std::size_t end = std::min(cell.find(' ', start), cell.size());
        const std::string pair = cell.substr(start, end - start);
        const std::size_t colon = pair.rfind(':');
        if (colon == std::string::npos) {
            return "a wait is not a place and its count, as balance_dirty_pages:12";
        }
        const std::string place = pair.substr(0, colon);
        std::uint64_t count = 0;
        // "?" is the one place taken without being a name.
        if (place != "?" && !is_wait_name(place)) {
            return "a wait's place is not a kernel function's name of at most " + std::to_string(longest_wait_name) +
                   " letters, digits, '_' and '.', or ?";
        }
        if (!count_of(pair.substr(colon + 1), count) || count == 0) {
            return "a wait's count is not a whole number above 0";
        }
        if (std::any_of(time.waits.begin(), time.waits.end(), [&](const auto& wait) { return wait.first == place; })) {
            return "a wait's place is named twice";
        }
        // Tested before the pair is added, so exactly `most_wait_places` places are still
        // accepted.
        if (time.waits.size() == most_wait_places) {
            return "more than " + std::to_string(most_wait_places) + " places of waits";
        }
        time.waits.emplace_back(place, count);
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// Every column in its order; the writer writes them all, the reader reads as many as a header
// names. A column is only ever added at the end, so that earlier layouts are prefixes.
const Column columns[] = {
    {"seconds", [](const Sample& s) { return fixed(s.seconds, 3); },
     [](const std::string& cell, Sample& s) { return number_of(cell, 3, false, s.seconds); }},
    {"bytes_handed", [](const Sample& s) { return std::to_string(s.handed); },
     [](const std::string& cell, Sample& s) { return count_of(cell, s.handed); }},
    optional_count<&Sample::drive>("drive_bytes"),
    {"dirty_bytes", [](const Sample& s) { return std::to_string(s.dirty); },
     [](const std::string& cell, Sample& s) { return count_of(cell, s.dirty); }},
    {"writeback_bytes", [](const Sample& s) { return std::to_string(s.writeback); },
     [](const std::string& cell, Sample& s) { return count_of(cell, s.writeback); }},
    {"stream_bytes", [](const Sample& s) { return std::to_string(s.stream); },
     [](const std::string& cell, Sample& s) { return count_of(cell, s.stream); }},
    {"drive_celsius", [](const Sample& s) { return s.celsius ? fixed(*s.celsius, 1) : std::string(); },
     [](const std::string& cell, Sample& s) {
         double value = 0;
         if (cell.empty()) {
             // The temperature stays unset, which is not the same as 0.0 degrees.
             return true;
         }
         const bool read = number_of(cell, 1, true, value);
         s.celsius = value;
         return read;
     }},
    group_count<Requests, &Sample::requests, &Requests::writes>("drive_writes"),
    group_count<Requests, &Sample::requests, &Requests::write_ms>("drive_write_ms"),
    group_count<Requests, &Sample::requests, &Requests::busy_ms>("drive_busy_ms"),
    group_count<Requests, &Sample::requests, &Requests::in_flight>("drive_in_flight"),
    group_count<Flushes, &Sample::flushes, &Flushes::count>("drive_flushes"),
    group_count<Flushes, &Sample::flushes, &Flushes::ms>("drive_flush_ms"),
    group_count<DriveBacklog, &Sample::drive_backlog, &DriveBacklog::dirty>("bdi_dirty_bytes"),
    group_count<DriveBacklog, &Sample::drive_backlog, &DriveBacklog::writeback>("bdi_writeback_bytes"),
    optional_count<&Sample::bdi_written>("bdi_written_bytes"),
    group_count<OtherRequests, &Sample::other_requests, &OtherRequests::read_bytes>("drive_read_bytes"),
    group_count<OtherRequests, &Sample::other_requests, &OtherRequests::read_ms>("drive_read_ms"),
    group_optional_count<OtherRequests, &Sample::other_requests, &OtherRequests::discard_bytes>("drive_discard_bytes"),
    group_optional_count<OtherRequests, &Sample::other_requests, &OtherRequests::discard_ms>("drive_discard_ms"),
    group_optional_count<OtherRequests, &Sample::other_requests, &OtherRequests::reads_in_flight>("drive_reads_in_flight"),
    group_optional_count<OtherRequests, &Sample::other_requests, &OtherRequests::writes_in_flight>("drive_writes_in_flight"),
    group_count<ProgramTime, &Sample::program, &ProgramTime::on_cpu_ns>("program_on_cpu_ns"),
    group_optional_count<ProgramTime, &Sample::program, &ProgramTime::waiting_ns>("program_waiting_ns"),
    group_optional_count<ProgramTime, &Sample::program, &ProgramTime::quota_ns>("program_quota_ns"),
    group_count<ProgramTime, &Sample::program, &ProgramTime::samples>("program_samples"),
    group_count<ProgramTime, &Sample::program, &ProgramTime::running>("program_running"),
    {"program_waits", [](const Sample& s) { return s.program ? waits_cell(*s.program) : std::string(); },
     [](const std::string& cell, Sample& s) {
         // Read after the program's counts: a cell with nothing to belong to is refused.
         if (cell.empty()) {
             return true;
         }
         // The reason read_waits_cell() gives is reduced to a yes or no here. TimelineReader calls
         // it directly for a filled cell, so that its message can be shown.
         return s.program && !read_waits_cell(cell, *s.program);
     }},
};

constexpr std::size_t all_columns = std::size(columns);
// The layouts of earlier versions: before the stream column, before the temperature's, before
// the drive's requests and own backlog, before the bdi's written bytes, before the drive's other
// requests and the program's time.
constexpr std::size_t layouts[] = {5, 6, 7, 15, 16, all_columns};
// Places count from 0, so a column's place is also the size of the longest layout without it: a
// file of 5 columns has no place 5. These numbers must match the table above.
constexpr std::size_t stream_column = 5;
constexpr std::size_t celsius_column = 6;
constexpr std::size_t other_requests_column = 16;
// Holds only while program_waits is the last column; one added after it needs this place changed
// as well.
constexpr std::size_t waits_column = all_columns - 1;

// The column `name`'s place.
std::size_t column_of(std::string_view name) {
    std::size_t c = 0;
    // The comparison is by content, as one side is a string_view. An unknown name gives
    // `all_columns`, past the end of a row's cells, so callers that index with the result must
    // pass a name from the table.
    while (c < all_columns && columns[c].name != name) {
        ++c;
    }
    return c;
}

// Why a row's other requests and program's time are not what the watcher writes, or nothing:
// each group whole where it is there (its counts that are always known given), and of the
// program's samples, those on a CPU and those blocked at each place adding up to them.
std::optional<std::string> why_not_whole(const std::vector<std::string>& cells, const Sample& sample) {
    // Layouts this short hold neither group. Past this point the row has every column, so the
    // places looked up below exist in `cells`.
    if (cells.size() <= other_requests_column) {
        return std::nullopt;
    }
    // The raw cells are asked because the sample cannot tell: its read counts are plain numbers,
    // and an empty cell leaves no trace in them.
    if (sample.other_requests && (cells[column_of("drive_read_bytes")].empty() || cells[column_of("drive_read_ms")].empty())) {
        return "the drive's reads are empty where its other requests are given";
    }
    if (!sample.program) {
        return std::nullopt;
    }
    // The waiting and quota times are not in this list, since they may be unknown while the rest
    // is given.
    for (const char* name : {"program_on_cpu_ns", "program_samples", "program_running"}) {
        if (cells[column_of(name)].empty()) {
            return std::string(name) + " is empty where the program's time is given";
        }
    }
    const ProgramTime& time = *sample.program;
    std::uint64_t blocked = 0;
    for (const auto& wait : time.waits) {
        // A plain sum of large counts could wrap round and seem to match.
        blocked = saturating_sum(blocked, wait.second);
    }
    // With 10 samples, 4 of them running, the waits must add up to 6. Where the places are not
    // known, only the running count can be held against the samples.
    if (time.running > time.samples || (time.waits_known && saturating_sum(time.running, blocked) != time.samples) ||
        (!time.waits_known && !time.waits.empty())) {
        return std::string("the program's samples on a CPU and blocked do not add up to its samples");
    }
    return std::nullopt;
}

std::string header_of(std::size_t count) {
    std::string header;
    for (std::size_t c = 0; c < count; ++c) {
        header += (c == 0 ? "" : ",") + std::string(columns[c].name);
    }
    return header;
}

// How many columns a header names, where it is one of the known layouts; 0 otherwise.
std::size_t layout_of(const std::string& header) {
    for (const std::size_t count : layouts) {
        // The whole line must match, names and order included, so a header with an extra column or
        // a trailing carriage return belongs to no layout.
        if (header == header_of(count)) {
            return count;
        }
    }
    return 0;
}

}  // namespace

// Built at start-up from the table, which must stay defined above these: within one source file,
// variables are initialized in the order they are defined.
const std::string timeline_header = header_of(all_columns);
const std::string first_timeline_header = header_of(layouts[0]);
const std::string stream_timeline_header = header_of(layouts[1]);

std::string timeline_csv(const Timeline& samples) {
    std::string text = timeline_header + "\n";
    for (const Sample& sample : samples) {
        // Every column is written whatever layout the samples were read from; groups and optional
        // counts that are absent become empty cells, so the number of fields stays the same.
        for (std::size_t c = 0; c < all_columns; ++c) {
            text += (c == 0 ? "" : ",") + columns[c].write(sample);
        }
        text += "\n";
    }
    return text;
}

namespace {

// Of the timeline's first `count` columns, those a drive under a stacked device has of its own.
std::vector<const Column*> drive_columns(std::size_t count = all_columns) {
    std::vector<const Column*> kept;
    for (std::size_t c = 0; c < count; ++c) {
        const std::string name = columns[c].name;
        // Searching from place 0 only makes rfind a test of the beginning. The seconds come first
        // in the table and so first here, which the writer and the reader of the drives' file rely
        // on.
        if (name == "seconds" || name.rfind("drive_", 0) == 0) {
            kept.push_back(&columns[c]);
        }
    }
    return kept;
}

std::string drives_header_of(const std::vector<const Column*>& kept) {
    std::string header;
    for (const Column* column : kept) {
        // The drive's name has no Column of its own and goes in as the second field:
        // "seconds,drive,drive_bytes" and so on.
        header += header.empty() ? std::string(column->name) + ",drive" : "," + std::string(column->name);
    }
    return header;
}

// The drives' timeline's layouts: those of the timeline's since the drives' was first written,
// before the drive's other requests, and today's.
constexpr std::size_t drives_layouts[] = {16, all_columns};

}  // namespace

const std::string drives_header = drives_header_of(drive_columns());

std::string drives_csv(const std::vector<std::string>& names, const std::vector<Timeline>& drives) {
    const std::vector<const Column*> kept = drive_columns();
    std::string text = drives_header + "\n";
    // The first drive sets the number of rows. Rows are grouped by sample and then by drive, and a
    // drive with fewer samples is left out once its own have ended.
    const std::size_t rows = drives.empty() ? 0 : drives.front().size();
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t d = 0; d < drives.size() && d < names.size(); ++d) {
            if (row >= drives[d].size()) {
                continue;
            }
            // A kernel's device name has no comma or line break; one that did would not split a row.
            std::string name = names[d];
            std::replace_if(name.begin(), name.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }, '?');
            for (std::size_t c = 0; c < kept.size(); ++c) {
                text += (c == 0 ? "" : ",") + kept[c]->write(drives[d][row]) + (c == 0 ? "," + name : "");
            }
            text += "\n";
        }
    }
    return text;
}

// run.csv gives run.drives.csv and run.txt gives run.txt.drives.csv. The ending is matched in
// lower case only, and a path that is just ".csv" counts as having none.
std::string drives_path(const std::string& timeline_path) {
    const std::string csv = ".csv";
    if (timeline_path.size() > csv.size() &&
        timeline_path.compare(timeline_path.size() - csv.size(), csv.size(), csv) == 0) {
        return timeline_path.substr(0, timeline_path.size() - csv.size()) + ".drives.csv";
    }
    return timeline_path + ".drives.csv";
}

namespace {

// Every new name in a file gets a timeline of its own and lengthens the search for a row's drive,
// so their number is bounded.
constexpr std::size_t most_saved_drives = 64;

// A kernel's block device as the watcher names it: /dev/ and the kernel's one name for it, which
// starts with a letter or digit and holds letters, digits and a few marks, nothing a terminal or
// a picture would take for more, and no path (/dev/../etc/passwd would be shown as passwd).
bool device_name(const std::string& name) {
    const std::string prefix = "/dev/";
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // The length is tested first, which makes the look at the character after the prefix valid.
    // /dev/sda passes; /dev/mapper/x does not, as the slash is not among the marks. The 64
    // characters include the prefix.
    return name.size() > prefix.size() && name.size() <= 64 && name.rfind(prefix, 0) == 0 &&
           alphanumeric(name[prefix.size()]) &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-:",
                                  prefix.size()) == std::string::npos;
}

}  // namespace

// Gives one timeline per drive, in the order the names first appear, `names` and `drives` matching
// by place. `samples` supplies the times to check against and the values the drives' file does not
// hold. The result has either an error or drives, never both, and is empty without an error where
// there is no such file.
SavedDrives read_saved_drives(const std::string& path, const Timeline& samples) {
    SavedDrives saved;
    std::vector<const Column*> kept;
    std::size_t line_number = 0;
    std::size_t rows = 0;
    std::string why;
    std::vector<std::string> cells;
    const auto read_line = [&](std::string_view line) {
        ++line_number;
        if (line_number == 1) {
            for (const std::size_t count : drives_layouts) {
                // The two headers differ, so no more than one can match, and `kept` stays empty
                // for a line that is neither.
                if (line == drives_header_of(drive_columns(count))) {
                    kept = drive_columns(count);
                }
            }
            why = !kept.empty() ? "" : "not a drives' timeline written by simple_ssd_write_fp_watch";
            return why.empty();
        }
        cells.clear();
        std::size_t start = 0;
        // Takes the fields that end in a comma; the one after the last comma follows the loop.
        // "a,,b" gives three fields, the middle one empty.
        for (std::size_t comma; (comma = line.find(',', start)) != std::string_view::npos; start = comma + 1) {
            cells.emplace_back(line.substr(start, comma - start));
        }
        cells.emplace_back(line.substr(start));
        // One field more than the columns, for the drive's name: 16 in today's layout, 10 in the
        // older one.
        if (cells.size() != kept.size() + 1) {
            why = "expected " + std::to_string(kept.size() + 1) + " fields, found " + std::to_string(cells.size());
            return false;
        }
        if (!device_name(cells[1])) {
            why = "the drive is not a device under /dev";
            return false;
        }
        std::size_t drive = 0;
        while (drive < saved.names.size() && saved.names[drive] != cells[1]) {
            ++drive;
        }
        if (drive == saved.names.size()) {
            if (saved.names.size() == most_saved_drives) {
                why = "more than " + std::to_string(most_saved_drives) + " drives";
                return false;
            }
            saved.names.push_back(cells[1]);
            saved.drives.emplace_back();
        }
        // Taken only now, since adding a drive above may move the timelines in memory.
        Timeline& timeline = saved.drives[drive];
        // A drive's rows pair with the samples by number, so the first test also guards the index
        // below. `rows` counts over all drives and goes up only when that first test passes.
        if (timeline.size() >= samples.size() || ++rows > largest_timeline_rows) {
            why = timeline.size() >= samples.size() ? "more rows of " + cells[1] + " than the timeline has samples"
                                                     : "more than " + std::to_string(largest_timeline_rows) + " rows";
            return false;
        }
        const Sample& stacked = samples[timeline.size()];
        Sample sample;
        for (std::size_t c = 0; c < kept.size(); ++c) {
            // Skips the name in field 1: column 0 reads field 0, column 1 reads field 2.
            if (!kept[c]->read(cells[c == 0 ? 0 : c + 1], sample)) {
                why = "not a row of the drive's counts";
                return false;
            }
        }
        // Compared as written, not as doubles, so a sample still held at full precision matches
        // its saved form: 12.3449 and 12.345 are the same time.
        if (fixed(sample.seconds, 3) != fixed(stacked.seconds, 3)) {
            why = "the time is not the timeline's at its sample";
            return false;
        }
        if (sample.celsius && !plausible_celsius(*sample.celsius)) {
            why = "the temperature is not between " + fixed(coldest_celsius, 0) + " and " + fixed(hottest_celsius, 0) +
                  " \u00b0C";
            return false;
        }
        // The drives' file has no columns for these, so each drive gets the stacked device's
        // values of the same moment. The bdi counts are not copied and stay unknown.
        sample.handed = stacked.handed;
        sample.stream = stacked.stream;
        sample.dirty = stacked.dirty;
        sample.writeback = stacked.writeback;
        sample.program = stacked.program;
        timeline.push_back(sample);
        return true;
    };
    const auto failure = read_lines(path, largest_timeline_bytes, read_line);
    // A missing file is an ordinary case, not an error. It is known by its message, as
    // read_lines() reports failures as text, and by no line having been read.
    if (failure && *failure == std::strerror(ENOENT) && line_number == 0) {
        return saved;
    }
    if (failure) {
        saved.error = "cannot read \"" + path + "\": " + *failure;
    } else if (!why.empty()) {
        saved.error = "\"" + path + "\" line " + std::to_string(line_number) + ": " + why;
    } else if (std::any_of(saved.drives.begin(), saved.drives.end(),
                           [&](const Timeline& timeline) { return timeline.size() != samples.size(); })) {
        // A drive with too many rows was refused while reading, so what is found here is one whose
        // rows end early or that is first named after the first sample.
        saved.error = "\"" + path + "\": a drive's rows do not follow the timeline's samples";
    }
    if (!saved.error.empty()) {
        saved.names.clear();
        saved.drives.clear();
    }
    return saved;
}

namespace {

// Whether a later row's program counts are fewer than an earlier's, or its places of waits not
// the earlier's in their order, followed by new ones: the live tally only ever adds.
bool goes_back(const ProgramTime& earlier, const ProgramTime& later) {
    const auto fewer = [](const std::optional<std::uint64_t>& before, const std::optional<std::uint64_t>& after) {
        // A time that is unknown in either row proves nothing and does not count as going back.
        return before && after && *after < *before;
    };
    if (later.on_cpu_ns < earlier.on_cpu_ns || later.samples < earlier.samples || later.running < earlier.running ||
        fewer(earlier.waiting_ns, later.waiting_ns) || fewer(earlier.quota_ns, later.quota_ns)) {
        return true;
    }
    if (!earlier.waits_known || !later.waits_known) {
        // Without both lists there is nothing to compare, and the counts above have already
        // passed.
        return false;
    }
    if (later.waits.size() < earlier.waits.size()) {
        return true;
    }
    for (std::size_t i = 0; i < earlier.waits.size(); ++i) {
        // Places are compared by position: after "a:3 b:1" the row "a:3 b:2 c:1" is fine, while
        // "b:2 a:3" goes back although no count fell.
        if (later.waits[i].first != earlier.waits[i].first || later.waits[i].second < earlier.waits[i].second) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Drops the samples read so far, so a refused timeline never comes out in part. It returns false
// so that read_line() can refuse and return in one statement.
bool TimelineReader::refuse(const std::string& why) {
    parsed_.samples.clear();
    parsed_.samples.shrink_to_fit();
    parsed_.error = "line " + std::to_string(line_number_) + ": " + why;
    return false;
}

bool TimelineReader::read_line(std::string_view line) {
    // Once a line is refused the rest are turned away uncounted, which keeps the first error and
    // its line number.
    if (!parsed_.error.empty()) {
        return false;
    }
    ++line_number_;
    if (line_number_ == 1) {
        // The layout found here fixes the number of fields for every later row.
        fields_ = layout_of(std::string(line));
        if (fields_ == 0) {
            return refuse("not a timeline written by simple_ssd_write_fp_watch");
        }
        parsed_.has_stream = fields_ > stream_column;
        return true;
    }
    // Tested before the row is parsed. The flag lets a caller tell a timeline that is merely too
    // long from a malformed one.
    if (parsed_.samples.size() >= most_rows_) {
        parsed_.too_many = true;
        return refuse("more than " + std::to_string(most_rows_) + " samples");
    }
    cells_.clear();
    std::size_t cell_start = 0;
    for (std::size_t comma; (comma = line.find(',', cell_start)) != std::string_view::npos; cell_start = comma + 1) {
        cells_.emplace_back(line.substr(cell_start, comma - cell_start));
    }
    cells_.emplace_back(line.substr(cell_start));
    if (cells_.size() != fields_) {
        return refuse("expected " + std::to_string(fields_) + " fields, found " + std::to_string(cells_.size()));
    }
    Sample sample;
    for (std::size_t c = 0; c < fields_; ++c) {
        // The table's own reader would give only a yes or no, so a filled waits cell is read here
        // for its reason. The program's counts stand in earlier columns, so `sample.program` is
        // already set if the row has any.
        if (c == waits_column && !cells_[c].empty()) {
            if (!sample.program) {
                return refuse("the program's waits are given without its counts");
            }
            if (const auto why = read_waits_cell(cells_[c], *sample.program)) {
                return refuse(*why);
            }
            continue;
        }
        if (!columns[c].read(cells_[c], sample)) {
            return refuse(c == 0 ? "the time is not in seconds with three decimals, as 12.345"
                          : c == celsius_column ? "the temperature is not in degrees with one decimal, as 45.0"
                                                : "not a row of whole numbers after the time in seconds");
        }
    }
    // Comes before the comparison with the row before, so that comparison sees only groups that
    // are whole.
    if (const auto why = why_not_whole(cells_, sample)) {
        return refuse(*why);
    }
    // Only the row directly before is compared, and only where both have the program's counts.
    if (!parsed_.samples.empty() && sample.program && parsed_.samples.back().program &&
        goes_back(*parsed_.samples.back().program, *sample.program)) {
        return refuse("the program's counts go backwards");
    }
    if (sample.celsius && !plausible_celsius(*sample.celsius)) {
        return refuse("the temperature is not between " + fixed(coldest_celsius, 0) + " and " +
                      fixed(hottest_celsius, 0) + " \u00b0C");
    }
    if (!std::isfinite(sample.seconds) || sample.seconds < 0 || sample.seconds > longest_timeline_seconds) {
        return refuse("the time is not between 0 and " + fixed(longest_timeline_seconds, 0) + " s");
    }
    if (parsed_.samples.empty() && sample.seconds > latest_first_sample) {
        return refuse("the first sample is " + fixed(sample.seconds, 3) + " s after the start");
    }
    // Equal times are accepted; only a step back is refused.
    if (!parsed_.samples.empty() && sample.seconds < parsed_.samples.back().seconds) {
        return refuse("the time goes backwards");
    }
    // Comparing neighbours is enough: if no two rows in a line differ, the column is filled in all
    // rows or in none.
    if (!parsed_.samples.empty() && sample.drive.has_value() != parsed_.samples.back().drive.has_value()) {
        return refuse("the drive's column is empty in some rows only");
    }
    parsed_.samples.push_back(sample);
    return true;
}

Parsed TimelineReader::finish() {
    // A header without rows is no error here; read_saved() reports that case itself.
    if (line_number_ == 0) {
        parsed_.error = "is empty";
    }
    parsed_.samples.shrink_to_fit();
    // Moves the result out, so finish() is to be called once, after the last line. The move is
    // spelled out because returning a member would copy it.
    return std::move(parsed_);
}

void round_as_saved(Timeline& samples) {
    for (Sample& sample : samples) {
        // Going through the written text gives the very double a reader of the file would get, as
        // 12.34567 becomes 12.346. The counts are written exactly and need no such step.
        sample.seconds = std::stod(fixed(sample.seconds, 3));
        if (sample.celsius) {
            sample.celsius = std::stod(fixed(*sample.celsius, 1));
        }
    }
}

Parsed parse_timeline_csv(std::string_view text) {
    TimelineReader reader;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // A refused line ends the loop; the reason stays in the reader and comes out through
        // finish().
        if (!reader.read_line(text.substr(start, end - start))) {
            break;
        }
        // A final newline leaves `start` at the text's size, so it adds no empty line, and a last
        // line without one is still read.
        start = end + 1;
    }
    return reader.finish();
}

Saved read_saved(const std::string& path, std::size_t most_rows) {
    Saved saved;
    TimelineReader reader(most_rows);
    // A failure to read the file is reported first and without a line number; a refused row shows
    // up only in what finish() returns.
    if (const auto failure = read_lines(path, largest_timeline_bytes,
                                        [&](std::string_view line) { return reader.read_line(line); })) {
        saved.error = "cannot read \"" + path + "\": " + *failure;
        return saved;
    }
    saved.parsed = reader.finish();
    if (!saved.parsed.error.empty() || saved.parsed.samples.empty()) {
        saved.error = "\"" + path + "\" " + (saved.parsed.error.empty() ? "holds no samples" : saved.parsed.error);
        return saved;
    }
    // Without the count of its own lines, the writes ended where the count came within a line of
    // its end, since the count goes on with the benchmark's result or error line.
    const std::uint64_t last = written_bytes(saved.parsed.samples.back());
    // Without the stream's column a last count of 10000 gives 5904. One of 4096 or less is kept as
    // it is, so the subtraction cannot wrap below zero.
    saved.planned = saved.parsed.has_stream || last <= 4096 ? last : last - 4096;
    return saved;
}

}  // namespace watch
