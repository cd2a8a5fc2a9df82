#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace watch {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string significant(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 where none does.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (lead < 0x80) {
        return 1;
    }
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

std::string signal_name(int signal_number) {
    const char* abbreviation = sigabbrev_np(signal_number);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal_number);
}

std::string decimal_bytes(double bytes) {
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) {
        return fixed(bytes, 0) + " B";
    }
    double value = bytes / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    return fixed(value, 1) + " " + units[unit];
}

std::string gigabits(double bytes_per_second) {
    return significant(bytes_per_second / gigabit_bytes, 3);
}

std::string clock_time(double seconds) {
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    char text[64];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, whole % 60);
    }
    return text;
}

// What a table cell shows of outside text: control characters made "?", so that no file can
// move the cursor or colour the terminal it is read on.
std::string shown(const std::string& text) {
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        result += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return result.substr(0, 100);
}

}  // namespace watch
