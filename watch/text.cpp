#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 where none does: overlong
// forms, surrogates and code points past U+10FFFF are none.
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    const std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    // The second byte's range where the lead alone does not settle it.
    const unsigned char second = byte(at + 1);
    const unsigned char lowest = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char highest = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (second < lowest || second > highest) {
        return 0;
    }
    for (std::size_t i = at + 2; i < at + length; ++i) {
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
    const double value = bytes_per_second / gigabit_bytes;
    // %g writes an exponent below 10^-4 and from 10^3: a person reads neither.
    if (value != 0 && std::fabs(value) < 1e-4) {
        return value > 0 ? "<0.0001" : "-<0.0001";
    }
    return std::fabs(value) >= 1000 ? fixed(value, 0) : significant(value, 3);
}

std::optional<double> printed_rate(const std::string& figure) {
    char* end = nullptr;
    const double value = std::strtod(figure.c_str(), &end);
    if (end == figure.c_str() || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value * gigabit_bytes;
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

std::string terminal_safe(const std::string& text, std::size_t most_characters) {
    std::string result;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size() && characters < most_characters; ++characters) {
        const std::size_t length = utf8_sequence(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        const bool c0_or_del = length == 1 && (lead < 0x20 || lead == 0x7f);
        const bool c1 = length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
        if (length == 0 || c0_or_del || c1) {
            result += '?';
            at += length == 0 ? 1 : length;
        } else {
            result.append(text, at, length);
            at += length;
        }
    }
    return result;
}

std::string valid_utf8(const std::string& text) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            result += "\xef\xbf\xbd";
            ++at;
        } else {
            result.append(text, at, length);
            at += length;
        }
    }
    return result;
}

std::vector<std::string> wrapped(const std::string& text, std::size_t first_width, std::size_t width) {
    std::vector<std::string> pieces{""};
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        const std::size_t room = pieces.size() == 1 ? first_width : width;
        std::string& piece = pieces.back();
        if (!piece.empty() && characters(piece) + 1 + characters(word) > room) {
            pieces.push_back(word);
        } else {
            piece += (piece.empty() ? "" : " ") + word;
        }
        start = end + 1;
    }
    return pieces;
}

std::string shown(const std::string& text) {
    return terminal_safe(text, 100);
}

}  // namespace watch
