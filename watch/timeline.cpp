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
    bool (*read)(const std::string& cell, Sample&);
};

// A whole decimal count as std::to_string writes it, nothing else: std::stoull would take a sign,
// spaces or leading zeros.
bool count_of(const std::string& cell, std::uint64_t& value) {
    if (cell.empty() || cell.find_first_not_of("0123456789") != std::string::npos || (cell.size() > 1 && cell[0] == '0')) {
        return false;
    }
    try {
        std::size_t used = 0;
        value = std::stoull(cell, &used);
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
    return read.has_value() && fixed(*read, decimals) == cell;
}

// A count of one of a sample's groups of counts: empty where the group is unknown.
template <typename Group, std::optional<Group> Sample::*group, std::uint64_t Group::*member>
std::string write_count(const Sample& s) {
    return s.*group ? std::to_string((*(s.*group)).*member) : std::string();
}
template <typename Group, std::optional<Group> Sample::*group, std::uint64_t Group::*member>
bool read_count(const std::string& cell, Sample& s) {
    std::uint64_t value = 0;
    if (cell.empty()) {
        return true;
    }
    if (!count_of(cell, value)) {
        return false;
    }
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
                s.*count = value;
                return read;
            }};
}
template <typename Group, std::optional<Group> Sample::*group, std::uint64_t Group::*member>
constexpr Column group_count(const char* name) {
    return {name, write_count<Group, group, member>, read_count<Group, group, member>};
}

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
};

constexpr std::size_t all_columns = std::size(columns);
// The layouts of earlier versions: before the stream column, before the temperature's, before
// the drive's requests and own backlog, before the bdi's written bytes.
constexpr std::size_t layouts[] = {5, 6, 7, 15, all_columns};
constexpr std::size_t stream_column = 5;
constexpr std::size_t celsius_column = 6;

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
        if (header == header_of(count)) {
            return count;
        }
    }
    return 0;
}

}  // namespace

const std::string timeline_header = header_of(all_columns);
const std::string first_timeline_header = header_of(layouts[0]);
const std::string stream_timeline_header = header_of(layouts[1]);

std::string timeline_csv(const Timeline& samples) {
    std::string text = timeline_header + "\n";
    for (const Sample& sample : samples) {
        for (std::size_t c = 0; c < all_columns; ++c) {
            text += (c == 0 ? "" : ",") + columns[c].write(sample);
        }
        text += "\n";
    }
    return text;
}

namespace {

// Of the timeline's columns, those a drive under a stacked device has of its own.
std::vector<const Column*> drive_columns() {
    std::vector<const Column*> kept;
    for (const Column& column : columns) {
        const std::string name = column.name;
        if (name == "seconds" || name.rfind("drive_", 0) == 0) {
            kept.push_back(&column);
        }
    }
    return kept;
}

}  // namespace

const std::string drives_header = [] {
    std::string header;
    for (const Column* column : drive_columns()) {
        header += header.empty() ? std::string(column->name) + ",drive" : "," + std::string(column->name);
    }
    return header;
}();

std::string drives_csv(const std::vector<std::string>& names, const std::vector<Timeline>& drives) {
    const std::vector<const Column*> kept = drive_columns();
    std::string text = drives_header + "\n";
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

std::string drives_path(const std::string& timeline_path) {
    const std::string csv = ".csv";
    if (timeline_path.size() > csv.size() &&
        timeline_path.compare(timeline_path.size() - csv.size(), csv.size(), csv) == 0) {
        return timeline_path.substr(0, timeline_path.size() - csv.size()) + ".drives.csv";
    }
    return timeline_path + ".drives.csv";
}

namespace {

constexpr std::size_t most_saved_drives = 64;

// A kernel's block device as the watcher names it: /dev/ and the kernel's one name for it, which
// starts with a letter or digit and holds letters, digits and a few marks, nothing a terminal or
// a picture would take for more, and no path (/dev/../etc/passwd would be shown as passwd).
bool device_name(const std::string& name) {
    const std::string prefix = "/dev/";
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return name.size() > prefix.size() && name.size() <= 64 && name.rfind(prefix, 0) == 0 &&
           alphanumeric(name[prefix.size()]) &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-:",
                                  prefix.size()) == std::string::npos;
}

}  // namespace

SavedDrives read_saved_drives(const std::string& path, const Timeline& samples) {
    SavedDrives saved;
    const std::vector<const Column*> kept = drive_columns();
    std::size_t line_number = 0;
    std::size_t rows = 0;
    std::string why;
    std::vector<std::string> cells;
    const auto read_line = [&](std::string_view line) {
        ++line_number;
        if (line_number == 1) {
            why = line == drives_header ? "" : "not a drives' timeline written by simple_ssd_write_fp_watch";
            return why.empty();
        }
        cells.clear();
        std::size_t start = 0;
        for (std::size_t comma; (comma = line.find(',', start)) != std::string_view::npos; start = comma + 1) {
            cells.emplace_back(line.substr(start, comma - start));
        }
        cells.emplace_back(line.substr(start));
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
        Timeline& timeline = saved.drives[drive];
        if (timeline.size() >= samples.size() || ++rows > largest_timeline_rows) {
            why = timeline.size() >= samples.size() ? "more rows of " + cells[1] + " than the timeline has samples"
                                                     : "more than " + std::to_string(largest_timeline_rows) + " rows";
            return false;
        }
        const Sample& stacked = samples[timeline.size()];
        Sample sample;
        for (std::size_t c = 0; c < kept.size(); ++c) {
            if (!kept[c]->read(cells[c == 0 ? 0 : c + 1], sample)) {
                why = "not a row of the drive's counts";
                return false;
            }
        }
        if (fixed(sample.seconds, 3) != fixed(stacked.seconds, 3)) {
            why = "the time is not the timeline's at its sample";
            return false;
        }
        if (sample.celsius && !plausible_celsius(*sample.celsius)) {
            why = "the temperature is not between " + fixed(coldest_celsius, 0) + " and " + fixed(hottest_celsius, 0) +
                  " \u00b0C";
            return false;
        }
        sample.handed = stacked.handed;
        sample.stream = stacked.stream;
        sample.dirty = stacked.dirty;
        sample.writeback = stacked.writeback;
        timeline.push_back(sample);
        return true;
    };
    const auto failure = read_lines(path, largest_timeline_bytes, read_line);
    if (failure && *failure == std::strerror(ENOENT) && line_number == 0) {
        return saved;
    }
    if (failure) {
        saved.error = "cannot read \"" + path + "\": " + *failure;
    } else if (!why.empty()) {
        saved.error = "\"" + path + "\" line " + std::to_string(line_number) + ": " + why;
    } else if (std::any_of(saved.drives.begin(), saved.drives.end(),
                           [&](const Timeline& timeline) { return timeline.size() != samples.size(); })) {
        saved.error = "\"" + path + "\": a drive's rows do not follow the timeline's samples";
    }
    if (!saved.error.empty()) {
        saved.names.clear();
        saved.drives.clear();
    }
    return saved;
}

bool TimelineReader::refuse(const std::string& why) {
    parsed_.samples.clear();
    parsed_.samples.shrink_to_fit();
    parsed_.error = "line " + std::to_string(line_number_) + ": " + why;
    return false;
}

bool TimelineReader::read_line(std::string_view line) {
    if (!parsed_.error.empty()) {
        return false;
    }
    ++line_number_;
    if (line_number_ == 1) {
        fields_ = layout_of(std::string(line));
        if (fields_ == 0) {
            return refuse("not a timeline written by simple_ssd_write_fp_watch");
        }
        parsed_.has_stream = fields_ > stream_column;
        return true;
    }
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
        if (!columns[c].read(cells_[c], sample)) {
            return refuse(c == 0 ? "the time is not in seconds with three decimals, as 12.345"
                          : c == celsius_column ? "the temperature is not in degrees with one decimal, as 45.0"
                                                : "not a row of whole numbers after the time in seconds");
        }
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
    if (!parsed_.samples.empty() && sample.seconds < parsed_.samples.back().seconds) {
        return refuse("the time goes backwards");
    }
    if (!parsed_.samples.empty() && sample.drive.has_value() != parsed_.samples.back().drive.has_value()) {
        return refuse("the drive's column is empty in some rows only");
    }
    parsed_.samples.push_back(sample);
    return true;
}

Parsed TimelineReader::finish() {
    if (line_number_ == 0) {
        parsed_.error = "is empty";
    }
    parsed_.samples.shrink_to_fit();
    return std::move(parsed_);
}

void round_as_saved(Timeline& samples) {
    for (Sample& sample : samples) {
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
        if (!reader.read_line(text.substr(start, end - start))) {
            break;
        }
        start = end + 1;
    }
    return reader.finish();
}

Saved read_saved(const std::string& path, std::size_t most_rows) {
    Saved saved;
    TimelineReader reader(most_rows);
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
    saved.planned = saved.parsed.has_stream || last <= 4096 ? last : last - 4096;
    return saved;
}

}  // namespace watch
