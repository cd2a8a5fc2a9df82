/*
 * Keeps one table of the facts and figures a run can report, with helpers that turn its numbers
 * into text. Each entry joins a unit and a function that reads a value from a Report to the names
 * the value goes by in the JSON, the CSV, Prometheus and the comparison. The readers go through
 * small functions that return null where a part of the report is absent, so that an unknown value
 * stays apart from zero or false. Entries are put together by chained calls when fields() first
 * runs and are constant afterwards; measured() does the scaling and rounding separately.
 */
#include "fields.hpp"

#include "text.hpp"

#include <charconv>
#include <cmath>

namespace watch {

// Works on a copy and leaves *this as it was, as the other setters here do, so calls can be
// chained on a temporary. Each setter writes members of its own, so their order in a chain makes
// no difference. A key need be unique only within its group: "sync_seconds" stands both on its own
// and under "limited_by_evidence", with different readers.
Field Field::json(const char* key, const char* group) const {
    Field field = *this;
    field.json_key = key;
    field.json_group = group;
    return field;
}
// The key for one drive's own set of values, where a "drive_" in front would say nothing: the
// entry with the JSON key "drive_bits_per_second" has "bits_per_second" here. Entries about the
// whole run, such as the host or the exit status, leave this call out.
Field Field::drive(const char* key) const {
    Field field = *this;
    field.drive_key = key;
    return field;
}
// The metric's name has to state the unit that goes out, which can differ from the JSON's: a rate
// is "drive_bits_per_second" there and "drive_write_bytes_per_second" here. That is the difference
// the bits argument of measured() makes.
Field Field::prometheus(const char* name, const char* text, Series where) const {
    Field field = *this;
    field.metric = name;
    field.help = text;
    field.series = where;
    return field;
}
// Sets a flag that no other call in a chain clears. Entries that say something about a broken-off
// run too, such as exit_status and written_bytes, do without it, while rates and the sync's time
// carry it.
Field Field::finished() const {
    Field field = *this;
    field.finished_only = true;
    return field;
}
// The name may differ from the JSON key: the planned size is "planned_bytes" there and
// "size_bytes" here. An entry can also have a CSV name and no JSON key, as the stalls' count does.
Field Field::csv(const char* name) const {
    Field field = *this;
    field.csv_name = name;
    return field;
}
// Sets words and scales nothing: under a heading of "GB" the entry's reader still returns bytes,
// and under "%" a share from 0 to 1. A new column's unit therefore has to fit what its cell is
// written in.
Field Field::table(const char* name, const char* unit) const {
    Field field = *this;
    field.heading = name;
    field.heading_unit = unit;
    return field;
}
// Takes a function that writes the text for a person straight from the report, where the plain
// value would not do: a bound needs its "<", a device's path is cut to its last part. It gets no
// value from the reader, so it has to test for itself whether there is one.
Field Field::shown(std::optional<std::string> (*screen)(const Report&)) const {
    Field field = *this;
    field.cell = screen;
    return field;
}
// The words for a fact that all the compared runs share. The function gets the cell's text, to
// which it may add ("6.18" becomes "Linux 6.18"), and the first run's report, for words the cell
// cannot give, as with the planned size.
Field Field::same(std::string (*words)(const Report& first, const std::string& cell)) const {
    Field field = *this;
    field.all_runs = words;
    return field;
}
// Words for a missing value that say why it is missing. "no fall" is a finding, "too short to
// judge the drive" is the lack of one, and an empty cell would not tell the two apart.
Field Field::unknown(const char* words) const {
    Field field = *this;
    field.none = words;
    return field;
}

// Rounds a value to the step that makes sense for its unit, so that noise in a double's last
// digits does not reach the output: 0.30000000000000004 s becomes 0.3. Units without a step come
// back unchanged, and so do infinities and NaN.
double measured(double value, Unit unit, bool bits) {
    // Bits come before the rounding, so that the step is one bit: 100.3 bytes a second give 802.4
    // and then 802, whereas rounding first would give 100 and then 800. Other units ignore the
    // flag, so a caller may pass it for every entry.
    if (unit == Unit::rate && bits) {
        value *= 8;
    }
    double steps = 1;  // a whole byte, a whole byte or bit a second
    switch (unit) {
    // Six decimals: a microsecond, or a millionth of a share. A third comes out as 0.333333.
    case Unit::seconds:
    case Unit::share:
    case Unit::ratio:
        steps = 1e6;
        break;
    case Unit::celsius:
        steps = 1e3;
        break;
    case Unit::bytes:
    case Unit::rate:
        break;
    // Counts, flags and anything else without a step of its own. A unit added later lands here too
    // and goes out unrounded until it gets a case; with a default in the switch, the compiler does
    // not point that out.
    default:
        return value;
    }
    // Whole numbers are exact in a double up to 2^53, about 9.007e15, and the limit lies just
    // below that. It applies to the scaled value, so seconds reach it at 9e9 and bytes at 9e15.
    // Infinity and NaN are caught first, as there is nothing in them to round.
    if (!std::isfinite(value) || std::abs(value) * steps >= 9e15) {
        return value;  // beyond what a double holds to that step: as it is
    }
    // Dividing by the step, a whole number, gives the double nearest to the decimal meant, which
    // then prints in few digits: 1.23456789 s is scaled to 1234567.89, rounded to 1234568 and
    // comes back as 1.234568.
    return std::round(value * steps) / steps;
}

std::string seconds_text(double seconds) {
    if (seconds < 0.005) {
        return "0";
    }
    // The change comes at 0.095 because two decimals would round to 0.10 from there on, which says
    // no more than "0.1". Below it, one decimal would turn 0.03 into "0.0".
    return fixed(seconds, seconds < 0.095 ? 2 : 1);
}

// A number for programs to read: no exponent, and a point for the decimals whatever the locale.
// 0.000001 stays "0.000001", where the general format would choose "1e-06".
std::string plain_number(double value) {
    char text[400];  // room for any finite double without an exponent
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // nothing is lost and no trailing zeros appear. It puts no null at the end, which is why the
    // string is made from the pointers below.
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // On failure the buffer's contents are not to be used, so the number is written again in the
    // general format, which may have an exponent but is short enough to fit.
    if (result.ec != std::errc()) {
        result = std::to_chars(text, text + sizeof text, value);
    }
    return std::string(text, result.ptr);
}

// A size in powers of 1000, as drives are sold, with three significant digits: 8000000000 bytes
// are divided three times and give 8 with "GB". Anything below 999.5, zero included, stays in
// bytes.
std::string size_words(double bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    std::size_t unit = 0;
    // The limit is 999.5 and not 1000 because three digits would round 999.6 up to 1000. So 999600
    // bytes pass kB as 999.6, are divided once more and come out in MB. The second test stops at
    // the last unit, keeping the index inside the array; what remains there may be 1000 or more.
    while (bytes >= 999.5 && unit + 1 < std::size(units)) {
        bytes /= 1000;
        ++unit;
    }
    // Beyond the largest unit, whole ones: %g would write 9.22e+03.
    return (bytes >= 999.5 ? fixed(bytes, 0) : significant(bytes, 3)) + " " + units[unit];
}

namespace {

using Read = std::optional<Value>;

// Carries an optional of any type over to an optional Value, so that an unset one stays unknown.
// It looks at whether there is a value, not at what it is: 0, false and an empty string all pass
// as known. For strings that are empty when unknown, text() is the one to use.
template <typename T>
Read known(const std::optional<T>& value) {
    return value ? Read(*value) : std::nullopt;
}
// For plain numbers, which cannot say that they are unknown. The entry has to test whatever makes
// the number valid before it calls this; otherwise a default 0 would go out as if it had been
// measured.
Read number(double value) {
    return Read(value);
}
// The parameter is unsigned, so a negative number would wrap to a huge count. The entries for the
// stalls and the exit status cast theirs openly.
Read whole(std::uint64_t value) {
    return Read(value);
}
// For strings that have no optional around them: an empty one means that the fact was not found,
// and is unknown rather than an empty name.
Read text(const std::string& value) {
    return value.empty() ? std::nullopt : Read(value);
}

// Starts an entry with the two things each one needs; the chained calls add the rest. The reader
// is a plain function pointer, so the lambdas passed here capture nothing and depend on the report
// alone.
Field of(Unit unit, Read (*read)(const Report&)) {
    Field field;
    field.unit = unit;
    field.read = read;
    return field;
}

// The first link for the facts about the machine: the device, build and thermometer below all go
// through it, so a report without a context makes each of them null. The pointer leads into the
// report itself and is good only as long as the report is neither changed nor destroyed.
const Context* context_of(const Report& r) {
    return r.ending.context ? &*r.ending.context : nullptr;
}
const Device* device_of(const Report& r) {
    const Context* context = context_of(r);
    return context && context->device ? &*context->device : nullptr;
}
const Build* build_of(const Report& r) {
    const Context* context = context_of(r);
    return context && context->build ? &*context->build : nullptr;
}
const Thermometer* thermometer_of(const Report& r) {
    const Context* context = context_of(r);
    return context && context->thermometer ? &*context->thermometer : nullptr;
}
// The drive's figures, where it can be seen.
const Figures* drive_of(const Report& r) {
    // no_drive is set when the drive could not be seen, and holds the reason, which goes out as
    // "drive_why_not". The figures exist either way, so reading r.figures directly for a drive's
    // value would pass on numbers that nothing was measured for.
    return r.ending.no_drive ? nullptr : &r.figures;
}
// Those that need it to have written long enough to be judged.
const Figures* judged_of(const Report& r) {
    // A run can have a drive and still be too short for a judgement. Figures such as a count of 0
    // stalls would then claim a steady drive, so they are withheld altogether.
    return !r.ending.no_drive && r.figures.judged ? &r.figures : nullptr;
}
// Does not ask for a judged run, unlike the verdict and the fall: the averages over requests are
// given for a short run too, as long as they exist.
const RequestFigures* requests_of(const Report& r) {
    return !r.ending.no_drive && r.figures.requests ? &*r.figures.requests : nullptr;
}
// Three conditions in turn: the drive seen, the run long enough, a verdict reached. All the
// entries under "limited_by_evidence" go through here, so that group has values only where
// "limited_by" has one too.
const Verdict* verdict_of(const Report& r) {
    return !r.ending.no_drive && r.figures.judged && r.figures.verdict ? &*r.figures.verdict : nullptr;
}
// Null both where the run was too short and where the rate did not fall. An entry that must tell
// these apart has to look at judged_of() as well.
const Slowdown* fall_of(const Report& r) {
    return !r.ending.no_drive && r.figures.judged && r.figures.slowdown ? &*r.figures.slowdown : nullptr;
}
// The program's time, where it was sampled.
const ProgramShares* program_of(const Report& r) {
    // Does not depend on the drive: the program's shares are known even where no_drive is set.
    return r.figures.program_time ? &*r.figures.program_time : nullptr;
}
const Heat* heat_of(const Report& r) {
    return r.figures.heat ? &*r.figures.heat : nullptr;
}

// "/dev/vda" gives "vda". Without a slash, rfind returns npos, and adding 1 wraps it to 0, so the
// whole string is kept; a path that ends in a slash gives an empty string.
std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// For same(), where the cell's text says enough by itself, as a host's name does. A bare number or
// serial needs words around it and has a function of its own.
std::string itself(const Report&, const std::string& cell) {
    return cell;
}

}  // namespace

// An entry's reader must return nothing, and not follow a null pointer, for any part a report may
// lack. Where outputs need different sources, a fact has two entries: the JSON's device_model is
// the device's own, while the CSV's and the table's comes from r.model. When adding or changing an
// entry, look for its twin.
const std::vector<Field>& fields() {
    // Built on the first call, which C++ makes safe even from several threads, and shared by all
    // later ones. The vector keeps the order written here, so moving an entry changes the order in
    // which callers meet it.
    static const std::vector<Field> table{
        of(Unit::text, [](const Report& r) { return device_of(r) ? text(device_of(r)->name) : std::nullopt; })
            .json("device").csv("device").table("device").same(itself)
            .shown([](const Report& r) -> std::optional<std::string> {
                // Cuts the path for the cell alone; the JSON and the CSV keep the name in full.
                // The inner shown() is the free function, not the setter of the same name. The
                // test for an empty name repeats what text() does in the reader, so that cell and
                // value are missing together.
                return device_of(r) && !device_of(r)->name.empty() ? std::optional(shown(base_name(device_of(r)->name)))
                                                                   : std::nullopt;
            }),
        of(Unit::text, [](const Report& r) { return device_of(r) ? known(device_of(r)->model) : std::nullopt; })
            .json("device_model"),
        // A stacked device has no model or serial of its own: the comparison tells runs apart by
        // its drives', where they share a model, and by their serials joined.
        of(Unit::text, [](const Report& r) { return known(r.model); }).csv("device_model").table("model").same(itself),
        of(Unit::text, [](const Report& r) { return device_of(r) ? known(device_of(r)->serial) : std::nullopt; })
            .json("device_serial"),
        of(Unit::text, [](const Report& r) { return known(r.serial); })
            .csv("device_serial").table("serial").same([](const Report&, const std::string& cell) { return "serial " + cell; }),
        of(Unit::text, [](const Report& r) { return device_of(r) ? known(device_of(r)->firmware) : std::nullopt; })
            .json("device_firmware"),
        of(Unit::bytes, [](const Report& r) { return device_of(r) ? known(device_of(r)->size_bytes) : std::nullopt; })
            .json("device_size_bytes"),
        of(Unit::text, [](const Report& r) {
            // A context need not have a stack: a plain device leaves this and the next two entries
            // unknown. The kind is a plain string and goes through text(), while the name and the
            // level are optionals and go through known().
            return context_of(r) && context_of(r)->stack ? text(context_of(r)->stack->kind) : std::nullopt;
        }).json("device_stack"),
        of(Unit::text, [](const Report& r) {
            return context_of(r) && context_of(r)->stack ? known(context_of(r)->stack->name) : std::nullopt;
        }).json("device_stack_name"),
        of(Unit::text, [](const Report& r) {
            return context_of(r) && context_of(r)->stack ? known(context_of(r)->stack->level) : std::nullopt;
        }).json("device_raid_level"),
        of(Unit::text, [](const Report& r) { return context_of(r) ? text(context_of(r)->machine.host) : std::nullopt; })
            .json("host").csv("host").table("host").same(itself),
        of(Unit::text, [](const Report& r) { return context_of(r) ? text(context_of(r)->machine.kernel) : std::nullopt; })
            .json("kernel").csv("kernel").table("kernel").same([](const Report&, const std::string& cell) { return "Linux " + cell; }),
        of(Unit::text, [](const Report& r) {
            // The mount is looked up separately from the rest of the context and may be absent on
            // its own, so the context's presence is not enough to follow it.
            return context_of(r) && context_of(r)->mount ? text(context_of(r)->mount->type) : std::nullopt;
        }).json("file_system").csv("file_system").table("file system").same(itself),
        of(Unit::text, [](const Report& r) {
            return context_of(r) && context_of(r)->mount ? text(context_of(r)->mount->point) : std::nullopt;
        }).json("mount_point"),
        of(Unit::bytes, [](const Report& r) { return build_of(r) ? whole(build_of(r)->payload) : std::nullopt; })
            .json("build_payload_bytes"),
        of(Unit::count, [](const Report& r) { return build_of(r) ? whole(build_of(r)->writes) : std::nullopt; })
            .json("build_writes"),
        of(Unit::bytes, [](const Report& r) { return build_of(r) ? whole(build_of(r)->total) : std::nullopt; })
            .json("build_total_bytes"),
        of(Unit::flag, [](const Report& r) { return build_of(r) ? Read(build_of(r)->timed_sync) : std::nullopt; })
            .json("build_timed_sync"),
        of(Unit::text, [](const Report& r) { return text(r.ending.program); }).json("program"),
        of(Unit::text, [](const Report& r) -> Read {
            // Three states: the outer test asks whether it is known how the program syncs, the
            // inner one which way. Testing the optional alone would call a known false
            // "timed-sync".
            return r.timed_sync ? Read(std::string(*r.timed_sync ? "timed-sync" : "buffered")) : std::nullopt;
        }).csv("program").table("program").same(itself),
        of(Unit::bytes, [](const Report& r) { return r.ending.plan_known ? whole(r.ending.planned) : std::nullopt; })
            .json("planned_bytes").csv("size_bytes").table("size", "GB")
            .same([](const Report& first, const std::string&) { return size_words(static_cast<double>(first.ending.planned)); }),
        of(Unit::text, [](const Report& r) { return known(r.ending.figure); }).json("figure_text"),
        of(Unit::rate, [](const Report& r) { return known(r.figure_rate); })
            .json("figure_bits_per_second").csv("figure_bits_per_second").table("figure", "Gbit/s")
            .prometheus("figure_bytes_per_second", "The benchmark's figure, its printed Gbit/s in bytes a second.").finished()
            .shown([](const Report& r) { return r.ending.figure ? std::optional(shown(*r.ending.figure)) : std::nullopt; })
            .unknown("no figure printed"),
        // The drive's average over its working time, idle time left out: what counts as idle depends
        // on the counters that exist. Kept under its name; the two rates below, the same whatever
        // counters exist, take new names, so that no history mixes them with it.
        of(Unit::rate, [](const Report& r) { return known(r.drive_rate); })
            .json("drive_bits_per_second").drive("bits_per_second").csv("drive_bits_per_second").table("drive", "Gbit/s")
            .prometheus("drive_write_bytes_per_second", "The drive's average rate over its span of writing, its idle "
                                                        "time left out.",
                        Series::run_and_drives).finished()
            .unknown("no drive's average"),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.drive_span_rate) : std::nullopt; })
            .json("drive_span_bits_per_second").drive("span_bits_per_second").csv("drive_span_bits_per_second")
            .prometheus("drive_span_write_bytes_per_second",
                        "The drive's rate from its first write to its last, idle time included.", Series::run_and_drives)
            .finished(),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.busy_writing_rate) : std::nullopt; })
            .json("drive_busy_writing_bits_per_second").drive("busy_writing_bits_per_second")
            .csv("drive_busy_writing_bits_per_second")
            .prometheus("drive_busy_writing_bytes_per_second",
                        "The drive's bytes over the time it was busy writing, as iostat's wMB/s over %util.",
                        Series::run_and_drives)
            .finished(),
        of(Unit::share, [](const Report& r) { return drive_of(r) ? known(r.figure_drive_share) : std::nullopt; })
            .json("figure_drive_share").csv("figure_drive_share")
            .prometheus("figure_drive_share_ratio",
                        "The share of the file the drive had written when the figure's clock stopped (where others "
                        "wrote beside, at most).").finished(),
        of(Unit::flag, [](const Report& r) {
            // Depends on the share it qualifies. Without a share, a false here would say that a
            // figure which does not exist is exact.
            return drive_of(r) && r.figure_drive_share ? Read(r.figure_drive_share_at_most) : std::nullopt;
        }).json("figure_drive_share_at_most").csv("figure_drive_share_at_most"),
        of(Unit::share, [](const Report& r) { return program_of(r) ? number(program_of(r)->on_cpu) : std::nullopt; })
            .json("on_cpu", "program_time").csv("program_on_cpu_share")
            .prometheus("program_on_cpu_ratio", "The program's share of the figure's interval on a CPU."),
        of(Unit::share, [](const Report& r) { return program_of(r) ? known(program_of(r)->waiting_for_cpu) : std::nullopt; })
            .json("waiting_for_cpu", "program_time").csv("program_waiting_for_cpu_share")
            .prometheus("program_waiting_for_cpu_ratio", "The program's share of the figure's interval waiting for a CPU."),
        of(Unit::share, [](const Report& r) { return program_of(r) ? known(program_of(r)->cpu_quota) : std::nullopt; })
            .json("cpu_quota", "program_time").csv("program_cpu_quota_share")
            .prometheus("program_cpu_quota_ratio", "Of its waiting for a CPU, its cgroup's CPU quota's share."),
        of(Unit::share, [](const Report& r) {
            // The share is a plain number and would read as 0 where the waits could not be told
            // apart. It is given only where they could; otherwise they are all counted in
            // other_waits, so that entry has no such test.
            return program_of(r) && program_of(r)->waits_known ? number(program_of(r)->held_by_writeback) : std::nullopt;
        }).json("held_by_writeback", "program_time").csv("program_held_by_writeback_share")
            .prometheus("program_held_by_writeback_ratio", "The program's share of the figure's interval held by write-back."),
        of(Unit::share, [](const Report& r) {
            // The same test as for held_by_writeback, so the two are known or unknown together and
            // other_waits can be read in one way or the other.
            return program_of(r) && program_of(r)->waits_known ? number(program_of(r)->in_the_sync) : std::nullopt;
        }).json("in_the_sync", "program_time").csv("program_in_the_sync_share")
            .prometheus("program_in_the_sync_ratio", "The program's share of the figure's interval in its sync."),
        of(Unit::share, [](const Report& r) { return program_of(r) ? number(program_of(r)->other_waits) : std::nullopt; })
            .json("other_waits", "program_time").csv("program_other_waits_share")
            .prometheus("program_other_waits_ratio",
                        "The program's share of the figure's interval in other waits (every wait, where wchan is unknown)."),
        of(Unit::seconds, [](const Report& r) { return program_of(r) ? number(program_of(r)->seconds) : std::nullopt; })
            .json("seconds", "program_time"),
        of(Unit::count, [](const Report& r) { return program_of(r) ? whole(program_of(r)->samples) : std::nullopt; })
            .json("samples", "program_time"),
        of(Unit::text, [](const Report& r) { return program_of(r) ? known(program_of(r)->held_at) : std::nullopt; })
            .json("held_at", "program_time"),
        of(Unit::text, [](const Report& r) { return program_of(r) ? known(program_of(r)->sync_at) : std::nullopt; })
            .json("sync_at", "program_time"),
        of(Unit::text, [](const Report& r) { return program_of(r) ? known(program_of(r)->other_at) : std::nullopt; })
            .json("other_at", "program_time"),
        of(Unit::bytes, [](const Report& r) { return drive_of(r) ? known(r.figures.drive_read_bytes) : std::nullopt; })
            .json("drive_read_bytes").drive("read_bytes").csv("drive_read_bytes")
            .prometheus("drive_read_bytes", "What the drive read from the benchmark's first write to the end.",
                        Series::run_and_drives),
        of(Unit::bytes, [](const Report& r) { return drive_of(r) ? known(r.figures.drive_discard_bytes) : std::nullopt; })
            .json("drive_discard_bytes").csv("drive_discard_bytes")
            .prometheus("drive_discard_bytes", "What the drive discarded from the benchmark's first write to the end."),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.figures.median_second) : std::nullopt; })
            .json("median_second_bits_per_second").csv("median_bits_per_second")
            .prometheus("drive_write_median_bytes_per_second", "The median of the drive's one-second rates.").finished()
            .unknown("too short to judge the drive"),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.figures.fifth_percentile) : std::nullopt; })
            .json("p5_second_bits_per_second").csv("p5_bits_per_second")
            .prometheus("drive_write_p5_bytes_per_second", "The 5th percentile of the drive's one-second rates.").finished()
            .unknown("too short to judge the drive"),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.figures.ninety_fifth_percentile) : std::nullopt; })
            .json("p95_second_bits_per_second").csv("p95_bits_per_second")
            .prometheus("drive_write_p95_bytes_per_second", "The 95th percentile of the drive's one-second rates.").finished()
            .unknown("too short to judge the drive"),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.figures.slowest_second) : std::nullopt; })
            .json("slowest_second_bits_per_second"),
        of(Unit::rate, [](const Report& r) { return drive_of(r) ? known(r.figures.fastest_second) : std::nullopt; })
            .json("fastest_second_bits_per_second"),
        of(Unit::count, [](const Report& r) {
            // A judged run without a stall gives 0, a finding; a run too short to judge gives
            // nothing, and the table says why.
            return judged_of(r) ? whole(static_cast<std::uint64_t>(r.figures.stalls.count)) : std::nullopt;
        }).csv("stalls").table("stalls").unknown("too short to judge the drive")
            .prometheus("stalls", "How often the drive stalled for half a second or more.").finished(),
        of(Unit::seconds, [](const Report& r) {
            // Needs a stall to have happened, not just a judged run. With a count of 0 the stalls
            // column holds 0 and this one is empty, as a longest stall of 0 seconds would make no
            // sense.
            return judged_of(r) && r.figures.stalls.count > 0 ? number(r.figures.stalls.longest) : std::nullopt;
        }).json("longest_stall_seconds").csv("longest_stall_seconds")
            .prometheus("longest_stall_seconds", "The drive's longest stall, where it stalled.").finished(),
        of(Unit::bytes, [](const Report& r) { return fall_of(r) ? number(fall_of(r)->at_bytes) : std::nullopt; })
            .json("fall_at_bytes").csv("fell_at_bytes").table("fell at", "GB").unknown("no fall")
            .prometheus("fall_at_bytes", "Where the drive's rate fell and stayed down, in bytes it had written.").finished(),
        of(Unit::seconds, [](const Report& r) { return fall_of(r) ? number(fall_of(r)->at_seconds) : std::nullopt; })
            .json("fall_at_seconds"),
        of(Unit::rate, [](const Report& r) { return fall_of(r) ? number(fall_of(r)->before) : std::nullopt; })
            .json("fall_from_bits_per_second").csv("fell_from_bits_per_second"),
        of(Unit::rate, [](const Report& r) { return fall_of(r) ? number(fall_of(r)->after) : std::nullopt; })
            .json("fall_to_bits_per_second").csv("fell_to_bits_per_second").table("to", "Gbit/s").unknown("no fall"),
        of(Unit::ratio, [](const Report& r) {
            // Bytes per byte of the file have no meaning while nothing was written, and the ratio
            // is a plain number that cannot say so. Both the drive's span and the file's bytes are
            // therefore tested here.
            return r.figures.drive_span && r.figures.written > 0 ? number(r.drive_times_file) : std::nullopt;
        }).csv("drive_bytes_per_file_byte")
            .shown([](const Report& r) -> std::optional<std::string> {
                // Repeats the reader's test, so that the cell and the value are known for the same
                // runs. Two decimals are for the eye: a ratio of 1.004 shows as "1.00" and stays
                // 1.004 in the CSV.
                return r.figures.drive_span && r.figures.written > 0 ? std::optional(fixed(r.drive_times_file, 2)) : std::nullopt;
            }),
        of(Unit::seconds, [](const Report& r) { return r.sync ? number(r.sync->seconds) : std::nullopt; })
            .json("sync_seconds").csv("sync_seconds").table("sync", "s")
            .prometheus("sync_seconds", "How long after the benchmark's last write its sync ended; where it ended "
                                        "inside one interval between samples, that interval.").finished()
            .shown([](const Report& r) -> std::optional<std::string> {
                // A run without a sync has no time to show, which differs from a sync that took
                // next to none: that one is written "0".
                if (!r.sync) {
                    return std::nullopt;
                }
                // Where the sync ended between two samples, the seconds are that interval, an
                // upper bound, and the "<" has to say so: 0.1 gives "<0.10". A measured 0.1 gives
                // "0.1". In the CSV, which holds bare numbers, sync_seconds_is_bound carries the
                // difference.
                return r.sync->within ? "<" + fixed(r.sync->seconds, 2) : seconds_text(r.sync->seconds);
            }),
        of(Unit::seconds, [](const Report& r) { return r.sync && r.sync->within ? number(r.sync->seconds) : std::nullopt; })
            .json("sync_within_seconds"),
        // sync_seconds is then a bound: the sync ended within it, never 0.
        of(Unit::flag, [](const Report& r) { return r.sync ? Read(r.sync->within) : std::nullopt; })
            .csv("sync_seconds_is_bound")
            .prometheus("sync_seconds_is_bound", "1 where the sync ended inside one interval between samples: "
                                                 "sync_seconds is then that interval, a bound.").finished(),
        of(Unit::seconds, [](const Report& r) { return r.sync ? known(r.sync->drive_had_data) : std::nullopt; })
            .json("drive_had_data_seconds"),
        of(Unit::count, [](const Report& r) { return r.sync && r.sync->flushes ? whole(r.sync->flushes->count) : std::nullopt; })
            .json("sync_flushes"),
        of(Unit::seconds, [](const Report& r) {
            // The cast comes before the division, so that 1500 ms give 1.5 s and not a whole 1.
            // Flushes can be missing although there was a sync, hence both tests.
            return r.sync && r.sync->flushes ? number(static_cast<double>(r.sync->flushes->ms) / 1000) : std::nullopt;
        }).json("sync_flush_seconds"),
        of(Unit::seconds, [](const Report& r) { return judged_of(r) ? number(r.figures.stalls.idle_seconds) : std::nullopt; })
            .csv("drive_idle_seconds")
            .prometheus("drive_idle_seconds", "How long the drive was idle within its span, left out of its figures.").finished()
            .shown([](const Report& r) -> std::optional<std::string> {
                // This idle time comes from the stalls and needs a judged run. The JSON's
                // drive_idle_seconds is another entry, read from the drive's span without that
                // condition, so a short run can have the one and lack the other.
                return judged_of(r) ? std::optional(fixed(r.figures.stalls.idle_seconds, 1)) : std::nullopt;
            }),
        of(Unit::bytes, [](const Report& r) { return requests_of(r) ? number(requests_of(r)->average_bytes) : std::nullopt; })
            .json("drive_request_bytes").drive("request_bytes").csv("request_bytes")
            .prometheus("drive_request_bytes", "The average size of a write request over the drive's span.").finished()
            .shown([](const Report& r) -> std::optional<std::string> {
                // Megabytes for the eye, where the reader gives bytes: 524288 shows as 0.524.
                return requests_of(r) ? std::optional(significant(requests_of(r)->average_bytes / 1e6, 3)) : std::nullopt;
            }),
        of(Unit::seconds, [](const Report& r) { return requests_of(r) ? number(requests_of(r)->average_ms / 1000) : std::nullopt; })
            .json("drive_request_seconds").drive("request_seconds").csv("request_seconds")
            .prometheus("drive_request_seconds", "The average time a write request took over the drive's span.",
                        Series::run_and_drives).finished()
            .shown([](const Report& r) -> std::optional<std::string> {
                // The report holds milliseconds and the cell keeps them, 12.34 becoming "12.3",
                // while the reader divides by 1000 to give the seconds its names promise. Changing
                // one of the two scales must not touch the other.
                return requests_of(r) ? std::optional(significant(requests_of(r)->average_ms, 3)) : std::nullopt;
            }),
        of(Unit::ratio, [](const Report& r) { return requests_of(r) ? number(requests_of(r)->in_flight) : std::nullopt; })
            .json("drive_requests_in_flight").drive("requests_in_flight").csv("requests_in_flight")
            .prometheus("drive_requests_in_flight", "How many write requests were in flight on average over its span.").finished()
            .shown([](const Report& r) -> std::optional<std::string> {
                return requests_of(r) ? std::optional(significant(requests_of(r)->in_flight, 3)) : std::nullopt;
            }),
        of(Unit::share, [](const Report& r) { return requests_of(r) ? number(requests_of(r)->busy) : std::nullopt; })
            .json("drive_busy_share").drive("busy_share").csv("busy_share").table("busy", "%")
            .prometheus("drive_busy_ratio", "The share of the drive's span it was busy, 0 to 1.").finished(),
        of(Unit::names, [](const Report& r) -> Read {
            // Fetched once and kept, as the list below is read through it. The lambda's return
            // type is written out because its two return statements have different types, which
            // the compiler would not unite by itself.
            const Verdict* verdict = verdict_of(r);
            if (!verdict) {
                // Nothing, rather than an empty list: an empty list would say that the run was
                // judged and no limit was found.
                return std::nullopt;
            }
            std::vector<std::string> names;
            // Keeps the verdict's own order and drops nothing, so several limits come out as
            // several names. This is the one entry whose value is a list, which its unit, names,
            // tells the outputs.
            for (const Limit limit : verdict->by) {
                names.emplace_back(limit_name(limit));
            }
            return Read(names);
        }).json("limited_by").csv("limited_by").table("limited by").unknown("too short to judge the drive")
            .prometheus("limited_by", "What limited the run: 1 for each limit found (throttle, drive, others, kernel, "
                                      "processors, program), else 0."),
        of(Unit::bytes, [](const Report& r) { return whole(r.figures.largest_backlog); })
            .json("largest_backlog_bytes").csv("backlog_bytes").table("backlog", "GB")
            .prometheus("largest_backlog_bytes",
                        "The page cache's largest backlog during the run: the drive's own, else the machine's."),
        of(Unit::text, [](const Report& r) { return Read(std::string(r.figures.drives_own_backlog ? "drive" : "machine")); })
            .json("backlog_of").csv("backlog_of").table("of")
            .same([](const Report&, const std::string& cell) { return "the backlog the " + cell + "'s"; }),
        of(Unit::text, [](const Report& r) { return context_of(r) ? text(context_of(r)->machine.date) : std::nullopt; })
            .json("date").csv("date"),

        // The rest, for the JSON and Prometheus alone.
        of(Unit::count, [](const Report& r) { return whole(static_cast<std::uint64_t>(r.ending.exit_status)); })
            .json("exit_status")
            .prometheus("exit_status", "The benchmark's exit status: 0 for a finished run, 128 + N for signal N."),
        of(Unit::flag, [](const Report& r) { return Read(r.signal.has_value()); }).json("interrupted"),
        of(Unit::text, [](const Report& r) { return r.signal ? text(signal_name(*r.signal)) : std::nullopt; }).json("signal"),
        of(Unit::flag, [](const Report& r) { return Read(r.failed); }).json("failed"),
        of(Unit::bytes, [](const Report& r) { return whole(r.figures.written); })
            .json("written_bytes").prometheus("written_bytes", "What the benchmark wrote to its file."),
        of(Unit::seconds, [](const Report& r) { return number(r.figures.wall_seconds); }).json("seconds"),
        of(Unit::flag, [](const Report& r) { return Read(!r.ending.no_drive); }).json("drive_seen"),
        of(Unit::text, [](const Report& r) { return known(r.ending.no_drive); }).json("drive_why_not"),
        of(Unit::bytes, [](const Report& r) { return drive_of(r) ? whole(r.figures.drive_total) : std::nullopt; })
            .json("drive_bytes").drive("bytes")
            .prometheus("drive_written_bytes", "What the drive wrote during the run, by its own counter.", Series::run_and_drives),
        of(Unit::bytes, [](const Report& r) { return drive_of(r) ? whole(r.figures.drive_before) : std::nullopt; })
            .json("drive_before_first_write_bytes"),
        of(Unit::flag, [](const Report& r) { return drive_of(r) ? Read(r.figures.drive_idle_seen) : std::nullopt; })
            .json("drive_idle_seen"),
        of(Unit::flag, [](const Report& r) { return drive_of(r) ? Read(r.others_wrote) : std::nullopt; })
            .json("drive_wrote_more"),
        of(Unit::seconds, [](const Report& r) { return drive_of(r) ? known(r.figures.drive_began) : std::nullopt; })
            .json("drive_began_seconds"),
        of(Unit::bytes, [](const Report& r) {
            // The backlog is a plain number that belongs to the moment the drive began. Where that
            // moment is unknown, its 0 would look like an empty page cache.
            return drive_of(r) && r.figures.drive_began ? whole(r.figures.backlog_when_began) : std::nullopt;
        }).json("backlog_when_drive_began_bytes"),
        of(Unit::flag, [](const Report& r) { return drive_of(r) ? Read(r.figures.judged) : std::nullopt; })
            .json("drive_judged"),
        of(Unit::seconds, [](const Report& r) { return drive_of(r) ? known(r.drive_span_seconds) : std::nullopt; })
            .json("drive_span_seconds").drive("span_seconds"),
        of(Unit::bytes, [](const Report& r) {
            // The span can be missing although the drive was seen, for instance where there was
            // nothing to measure it by, so drive_of() alone does not allow the pointer to be
            // followed.
            return drive_of(r) && r.figures.drive_span ? number(r.figures.drive_span->bytes) : std::nullopt;
        }).json("drive_span_bytes"),
        of(Unit::seconds, [](const Report& r) {
            return drive_of(r) && r.figures.drive_span ? number(r.figures.drive_span->idle_seconds) : std::nullopt;
        }).json("drive_idle_seconds"),
        of(Unit::rate, [](const Report& r) {
            // The rate is an optional already; the span is asked for as well, so that this entry
            // does not appear without the figures of the span it goes with.
            return drive_of(r) && r.figures.drive_span ? known(r.figures.page_cache_rate) : std::nullopt;
        }).json("drive_page_cache_bits_per_second"),
        of(Unit::share, [](const Report& r) {
            // The share is a plain number and counts only together with the rate. The test is
            // whether the rate exists, not how large it is: a known rate of 0 still lets the share
            // through.
            return drive_of(r) && r.figures.drive_span && r.figures.page_cache_rate ? number(r.figures.page_cache_share)
                                                                                    : std::nullopt;
        }).json("drive_page_cache_share"),
        of(Unit::ratio, [](const Report& r) { return requests_of(r) ? number(requests_of(r)->per_second) : std::nullopt; })
            .json("drive_requests_per_second").drive("requests_per_second"),
        of(Unit::seconds, [](const Report& r) {
            // These figures have an optional of their own, apart from the averages over the whole
            // span, so requests_of() does not help here. Milliseconds become seconds, as in
            // drive_request_seconds, so that the two can be compared directly.
            return drive_of(r) && r.figures.requests_after_fall ? number(r.figures.requests_after_fall->average_ms / 1000)
                                                                : std::nullopt;
        }).json("drive_request_seconds_after_fall"),
        of(Unit::seconds, [](const Report& r) { return judged_of(r) ? number(r.figures.stalls.waiting_seconds) : std::nullopt; })
            .json("drive_waiting_for_kernel_seconds"),
        of(Unit::seconds, [](const Report& r) { return judged_of(r) ? number(r.figures.stalls.short_seconds) : std::nullopt; })
            .json("drive_writeback_short_seconds"),
        of(Unit::share, [](const Report& r) { return verdict_of(r) ? known(verdict_of(r)->busy) : std::nullopt; })
            .json("drive_busy_share_of_working_time", "limited_by_evidence"),
        of(Unit::text, [](const Report& r) { return verdict_of(r) ? known(r.busiest_drive) : std::nullopt; })
            .json("drive_busy_of", "limited_by_evidence"),
        of(Unit::flag, [](const Report& r) { return verdict_of(r) ? Read(verdict_of(r)->from_program_time) : std::nullopt; })
            .json("from_program_time", "limited_by_evidence"),
        of(Unit::share, [](const Report& r) {
            // The part of the verdict about the time the program was held can be absent while the
            // verdict exists. Inside it the busy share is an optional again, so even a present
            // part may leave this entry unknown.
            return verdict_of(r) && verdict_of(r)->held ? known(verdict_of(r)->held->busy) : std::nullopt;
        }).json("held_drive_busy_share", "limited_by_evidence"),
        of(Unit::share, [](const Report& r) {
            // Reads and discards are added up into one share for what was not writing: 0.12 and
            // 0.03 give 0.15. Both are plain numbers, valid as soon as the part exists.
            return verdict_of(r) && verdict_of(r)->held ? number(verdict_of(r)->held->reads + verdict_of(r)->held->discards)
                                                        : std::nullopt;
        }).json("held_others_share_of_busy", "limited_by_evidence"),
        of(Unit::rate, [](const Report& r) {
            // The reader returns bytes a second although the key says bits: the unit, rate, is
            // what lets measured() multiply by 8. Multiplying here too would count the factor
            // twice.
            return verdict_of(r) && verdict_of(r)->held ? number(verdict_of(r)->held->drive_rate) : std::nullopt;
        }).json("held_drive_bits_per_second", "limited_by_evidence"),
        of(Unit::share, [](const Report& r) {
            // The same three values as for the time held, now for the time in the sync. The two
            // parts are tested separately, as a run may have either without the other.
            return verdict_of(r) && verdict_of(r)->in_sync ? known(verdict_of(r)->in_sync->busy) : std::nullopt;
        }).json("sync_drive_busy_share", "limited_by_evidence"),
        of(Unit::share, [](const Report& r) {
            return verdict_of(r) && verdict_of(r)->in_sync ? number(verdict_of(r)->in_sync->reads + verdict_of(r)->in_sync->discards)
                                                           : std::nullopt;
        }).json("sync_others_share_of_busy", "limited_by_evidence"),
        of(Unit::rate, [](const Report& r) {
            return verdict_of(r) && verdict_of(r)->in_sync ? number(verdict_of(r)->in_sync->drive_rate) : std::nullopt;
        }).json("sync_drive_bits_per_second", "limited_by_evidence"),
        of(Unit::share, [](const Report& r) { return verdict_of(r) ? known(verdict_of(r)->at_freerun) : std::nullopt; })
            .json("held_back_share_of_writes", "limited_by_evidence"),
        of(Unit::seconds, [](const Report& r) { return verdict_of(r) ? number(verdict_of(r)->writes_seconds) : std::nullopt; })
            .json("writes_seconds", "limited_by_evidence"),
        of(Unit::seconds, [](const Report& r) { return verdict_of(r) ? known(verdict_of(r)->sync_seconds) : std::nullopt; })
            .json("sync_seconds", "limited_by_evidence"),
        of(Unit::share, [](const Report& r) { return verdict_of(r) ? number(verdict_of(r)->waiting) : std::nullopt; })
            .json("idle_with_data_waiting_share_of_span", "limited_by_evidence"),
        of(Unit::rate, [](const Report& r) { return verdict_of(r) ? number(verdict_of(r)->program_rate) : std::nullopt; })
            .json("program_bits_per_second", "limited_by_evidence"),
        of(Unit::rate, [](const Report& r) { return verdict_of(r) ? number(verdict_of(r)->drive_rate) : std::nullopt; })
            .json("drive_bits_per_second", "limited_by_evidence"),
        of(Unit::bytes, [](const Report& r) { return verdict_of(r) ? whole(verdict_of(r)->waited) : std::nullopt; })
            .json("largest_backlog_bytes", "limited_by_evidence"),
        of(Unit::ratio, [](const Report& r) { return verdict_of(r) ? number(verdict_of(r)->drive_times_file) : std::nullopt; })
            .json("drive_bytes_per_file_byte", "limited_by_evidence"),
        of(Unit::text, [](const Report& r) { return thermometer_of(r) ? text(thermometer_of(r)->name) : std::nullopt; })
            .json("temperature_sensor").drive("temperature_sensor"),
        of(Unit::celsius, [](const Report& r) { return thermometer_of(r) ? known(thermometer_of(r)->warning) : std::nullopt; })
            .json("temperature_warning_celsius").drive("temperature_warning_celsius")
            .prometheus("temperature_warning_celsius", "The drive's warning temperature, where its sensor gives one.",
                        Series::drives),
        of(Unit::celsius, [](const Report& r) { return thermometer_of(r) ? known(thermometer_of(r)->critical) : std::nullopt; })
            .json("temperature_critical_celsius").drive("temperature_critical_celsius")
            .prometheus("temperature_critical_celsius", "The drive's critical temperature, where its sensor gives one.",
                        Series::drives),
        of(Unit::celsius, [](const Report& r) { return heat_of(r) ? number(heat_of(r)->first) : std::nullopt; })
            .json("temperature_first_celsius"),
        of(Unit::celsius, [](const Report& r) { return heat_of(r) ? number(heat_of(r)->lowest) : std::nullopt; })
            .json("temperature_lowest_celsius").drive("temperature_lowest_celsius"),
        of(Unit::celsius, [](const Report& r) { return heat_of(r) ? number(heat_of(r)->highest) : std::nullopt; })
            .json("temperature_highest_celsius").drive("temperature_highest_celsius")
            .prometheus("temperature_max_celsius", "The drive's highest temperature during the run.", Series::run_and_drives),
        of(Unit::celsius, [](const Report& r) { return heat_of(r) ? known(heat_of(r)->at_fall) : std::nullopt; })
            .json("temperature_at_fall_celsius"),
        of(Unit::seconds, [](const Report& r) { return heat_of(r) ? known(heat_of(r)->warning_at_seconds) : std::nullopt; })
            .json("temperature_warning_reached_seconds"),
        of(Unit::bytes, [](const Report& r) { return heat_of(r) ? known(heat_of(r)->warning_at_bytes) : std::nullopt; })
            .json("temperature_warning_reached_bytes"),
        of(Unit::text, [](const Report& r) -> Read {
            // Indexed by the numeric value of r.heat, so the order has to follow that type's
            // enumerators from 0 to 4. An enumerator added there needs its words here at the same
            // place, or the lookup reads past the end. Value 0 has a null because it has nothing
            // to say.
            static const char* const verdicts[] = {nullptr, "likely throttling itself", "heat may be the cause",
                                                   "heat is unlikely to be the cause", "warning reached without a fall"};
            // r.heat is the judgement, not the temperatures, which are in r.figures.heat. Null
            // comes about in two ways, no judgement or the value 0, and both leave the entry
            // unknown.
            const char* words = r.heat ? verdicts[static_cast<int>(*r.heat)] : nullptr;
            return words ? Read(std::string(words)) : std::nullopt;
        }).json("temperature_verdict"),
        // In bytes a second in the JSON too, as its name says and as the limit is set.
        of(Unit::bytes, [](const Report& r) {
            // The unit is bytes and not rate on purpose of the name: as a rate, the value would be
            // multiplied by 8 wherever bits are asked for, and would no longer be what the key
            // says.
            return context_of(r) && context_of(r)->throttle ? whole(context_of(r)->throttle->bytes_per_second) : std::nullopt;
        }).json("throttle_bytes_per_second")
            .prometheus("throttle_bytes_per_second", "A cgroup's limit on writes to the device, where one is set."),
        of(Unit::text, [](const Report& r) {
            // Where the limit was found and, in the next entry, the device it names are plain
            // strings, so an empty one is left out even though the limit itself is given.
            return context_of(r) && context_of(r)->throttle ? text(context_of(r)->throttle->where) : std::nullopt;
        }).json("throttle_where"),
        of(Unit::text, [](const Report& r) {
            return context_of(r) && context_of(r)->throttle ? text(context_of(r)->throttle->device) : std::nullopt;
        }).json("throttle_device"),
        of(Unit::bytes, [](const Report& r) { return r.ending.threshold ? whole(r.ending.threshold->bytes) : std::nullopt; })
            .json("kernel_writeback_threshold_bytes"),
        of(Unit::flag, [](const Report& r) {
            // Says how far the threshold can be relied on, so it goes with it: without a threshold
            // there is no flag, rather than a false that would read as exact.
            return r.ending.threshold ? Read(r.ending.threshold->approximate) : std::nullopt;
        }).json("kernel_writeback_threshold_approximate"),
        of(Unit::bytes, [](const Report& r) { return r.ending.threshold ? known(r.ending.threshold->dirty_bytes) : std::nullopt; })
            .json("kernel_dirty_threshold_bytes"),
        of(Unit::flag, [](const Report& r) { return Read(r.figures.drives_own_backlog); })
            .prometheus("backlog_is_drive_own", "1 where the largest backlog is the drive's own (its bdi's), 0 where the machine's."),
    };
    // The reference stays good until the program ends, and as the vector is constant, pointers to
    // its entries do too.
    return table;
}

}  // namespace watch
