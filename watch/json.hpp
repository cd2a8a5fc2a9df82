// The run's account as JSON, for a script: every figure of the summary as a number in SI units
// (bytes, seconds, bits per second), with what was measured and how the run ended. A field that
// is not known is left out.
#pragma once

#include "report.hpp"

#include <string>
#include <vector>

namespace watch {

// 3: stalls and idle time judged by the drive's own state, and what limited the run. 2: the
// drive's figures counted from the benchmark's first write, its idle time left out of its
// average, its requests, and its own backlog where the kernel shows it.
constexpr int json_version = 3;

// The JSON's file beside the timeline's: messages.timeline.csv gives messages.timeline.json.
std::string json_path(const std::string& timeline_path);

// Whether a text is a JSON object, as a run's account is: a JSON cut short or of another kind is
// not read for its facts.
bool is_json_object(const std::string& text);

std::string account_json(const Report& report, const std::vector<std::string>& files);

// What a saved run's JSON says beside its timeline, read into `ending`: the benchmark and its
// line, the plan, the kernel's threshold, and what was measured (its context: the drive, its file
// system, the machine, the build, the drive's sensor, a throttle on its writes and, of a stacked
// device, its drives as the JSON names them). Nothing in it is trusted: only these fields are read, each of the right type,
// a text of at most 256 bytes and a number finite and in its range; a text that is not JSON gives
// nothing.
void read_saved_json(const std::string& json_text, Ending& ending);

}  // namespace watch
