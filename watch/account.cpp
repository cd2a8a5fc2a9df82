/*
 * Turns outside facts about a run into checked values: the benchmark's version text into a Build,
 * all or nothing, and the kernel's write-back thresholds into the points the analysis compares
 * dirty data with.
 */
#include "account.hpp"

namespace watch {

std::optional<Build> parse_build(std::string_view version_text) {
    Build build;
    const auto number = [&](std::string_view key, std::string_view unit) -> std::optional<std::uint64_t> {
        // The leading newline ties the key to a line's start, so a key on the very first line is
        // not found.
        const std::string line = "\n" + std::string(key) + ": ";
        const std::size_t at = version_text.find(line);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t begin = at + line.size();
        const std::size_t end = version_text.find('\n', begin);
        const std::string_view value = version_text.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (value.size() <= unit.size() || value.substr(value.size() - unit.size()) != unit) {
            return std::nullopt;
        }
        const std::string digits(value.substr(0, value.size() - unit.size()));
        // Nineteen digits stay below 2^64, about 1.8e19, so stoull cannot throw; a longer number
        // counts as unreadable.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) {
            return std::nullopt;
        }
        return std::stoull(digits);
    };
    const auto payload = number("payload", " bytes");
    const auto writes = number("writes", "");
    const auto total = number("total", " bytes");
    if (!payload || !writes || !total) {
        return std::nullopt;
    }
    build.payload = *payload;
    build.writes = *writes;
    build.total = *total;
    // A missing sync line reads as false and does not fail the parse.
    build.timed_sync = version_text.find("\nsync: timed") != std::string_view::npos;
    return build;
}

KernelPoints kernel_points(const std::optional<WritebackThreshold>& threshold) {
    KernelPoints points;
    if (threshold) {
        points.background = static_cast<double>(threshold->bytes);
        // Thresholds of 100 and 200 bytes give a freerun of 150. It stays unset where the dirty
        // threshold is unknown or not above the background one.
        if (threshold->dirty_bytes && *threshold->dirty_bytes > threshold->bytes) {
            points.freerun = (static_cast<double>(threshold->bytes) + static_cast<double>(*threshold->dirty_bytes)) / 2;
        }
    }
    return points;
}

}  // namespace watch
