// The run's account as JSON, for a script: every figure of the summary as a number in SI units
// (bytes, seconds, bits per second), with what was measured and how the run ended. A field that
// is not known is left out.
#pragma once

#include "analysis.hpp"
#include "account.hpp"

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

std::string account_json(const std::string& program, const Figures& figures, const Account& account,
                         int exit_status, const std::vector<std::string>& files);

}  // namespace watch
