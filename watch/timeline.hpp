// The timeline's CSV, written and read: one row a sample, its columns declared once.
#pragma once

#include "analysis.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watch {

// The header of the timeline written today, and of the layouts of earlier versions, which have
// its first columns only: the first version's five, and six before the temperature's.
extern const std::string timeline_header;
extern const std::string first_timeline_header;
extern const std::string stream_timeline_header;
std::string timeline_csv(const Timeline& samples);

// The program's waits in a cell of the timeline: "balance_dirty_pages:120 jbd2_log_wait_commit:3",
// each place with its count in the order first met; empty where none was sampled yet; "-" where
// its wchan could not be read. Read back strictly, as written (the places bounded as the sampler
// keeps them), or why not.
std::string waits_cell(const ProgramTime& time);
std::optional<std::string> read_waits_cell(const std::string& cell, ProgramTime& time);

// The samples of the drives under a stacked device, beside its timeline: a row a drive a sample,
// the drive named by what is counted (/dev/nvme0n1, or its partition), its counts since the start.
extern const std::string drives_header;
std::string drives_csv(const std::vector<std::string>& names, const std::vector<Timeline>& drives);
// messages.timeline.csv gives messages.timeline.drives.csv.
std::string drives_path(const std::string& timeline_path);

// A saved drives' timeline, read against its timeline's samples: each drive a row at each of
// their times, in their order, so that each drive's samples hold the program's counts beside its
// own. At most 64 drives and, all told, as many rows as a timeline may have samples.
struct SavedDrives {
    std::vector<std::string> names;  // /dev/nvme0n1
    std::vector<Timeline> drives;
    std::string error;               // why not, naming the file; empty where it was read or is not there
};
SavedDrives read_saved_drives(const std::string& path, const Timeline& samples);

// The samples as the CSV gives them back: times to the millisecond, temperatures to a tenth.
void round_as_saved(Timeline& samples);

// What a saved timeline, perhaps another machine's, may hold before it is refused: it is read
// before any memory is sized from it, a line at a time. A million samples (28 hours at the
// default interval: a longer run is thinned to fit); times of up to some eleven days; the first
// sample no later than the longest interval.
constexpr std::size_t largest_timeline_bytes = std::size_t{1} << 30;
constexpr std::size_t largest_timeline_rows = 1'000'000;
constexpr double longest_timeline_seconds = 1e6;
constexpr double latest_first_sample = 10;

// The samples, or, where the text is not a timeline, why not: "line 3: the time goes backwards",
// or "is empty" for a text without a line; either follows the file's name in a message.
struct Parsed {
    Timeline samples;
    std::string error;
    bool has_stream = false;  // the column of the benchmark's own lines
    bool too_many = false;    // refused for holding more samples than its reader takes
};
Parsed parse_timeline_csv(std::string_view text);

// The same, a line at a time, so that a saved file is never held whole: `read_line` is false once
// the text has been refused, and `finish` gives the samples or the refusal.
class TimelineReader {
public:
    explicit TimelineReader(std::size_t most_rows = largest_timeline_rows) : most_rows_(most_rows) {}
    bool read_line(std::string_view line);
    Parsed finish();

private:
    bool refuse(const std::string& why);
    std::size_t most_rows_;
    Parsed parsed_;
    std::size_t line_number_ = 0;
    std::size_t fields_ = 0;
    std::vector<std::string> cells_;
};

// A saved timeline file, read and checked: its samples, and how many bytes its run planned, taken
// from its own counts (a timeline does not hold the plan). At most `most_rows` samples are taken.
struct Saved {
    Parsed parsed;
    std::uint64_t planned = 0;
    std::string error;  // why it is not a timeline, naming the file
};
Saved read_saved(const std::string& path, std::size_t most_rows = largest_timeline_rows);

}  // namespace watch
