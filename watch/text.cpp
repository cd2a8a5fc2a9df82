/*
 * Turns numbers into short text for a person, reads figures back under strict rules, and prepares
 * outside text for a terminal or a UTF-8 format. The formatters lean on the printf wrappers
 * fixed() and significant(). The two number readers walk the text's shape digit by digit before
 * converting it, so the conversion does not decide which forms are allowed. TerminalLines is the
 * one part with state: text that has arrived but is not yet shown waits in it, so add() must get
 * the pieces in order and rest() comes last.
 */
#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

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
    // Counts the bytes that begin a character: a continuation byte has 10 as its top two bits. Of
    // the two bytes c3 a9, an accented e, only c3 is counted.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string signal_name(int signal_number) {
    // glibc gives the name without its prefix, INT for 2, and null for a number it has no name
    // for.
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
    // From 999.95 one decimal would round up to 1000.0, so the next unit is taken early: 999,960
    // bytes are 999.96 kB, then 0.99996 MB, shown as 1.0 MB. The last unit takes whatever is left.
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

namespace {

// The digits from `at`, at least `fewest` and at most `most`: where they end, or npos.
std::size_t digits_from(const std::string& text, std::size_t at, std::size_t fewest, std::size_t most) {
    std::size_t end = at;
    while (end < text.size() && end - at < most && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    // Digits beyond `most` are no failure here: the end returned then points at one of them, and
    // the callers refuse the text because that end is not its size.
    return end - at >= fewest ? end : std::string::npos;
}

// The text as a double, where it is one: the C locale's decimal form, nothing else.
std::optional<double> decimal_value(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character it cannot use, hence the test of
    // the end. It also takes inf and nan, which the last test drops.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<double> fixed_decimal(const std::string& text, int decimals, bool negative_allowed) {
    const std::size_t sign = negative_allowed && !text.empty() && text[0] == '-' ? 1 : 0;
    // For -12.5 with one decimal, the digits start at 1, the point is at 3 and the decimal ends at
    // 5, the text's size.
    const std::size_t point = digits_from(text, sign, 1, std::string::npos);
    if (point == std::string::npos || point >= text.size() || text[point] != '.' ||
        digits_from(text, point + 1, static_cast<std::size_t>(decimals), static_cast<std::size_t>(decimals)) != text.size()) {
        return std::nullopt;
    }
    return decimal_value(text);
}

std::optional<double> printed_rate(const std::string& figure) {
    // The stream's default form: digits, a fraction, an exponent of two or three digits.
    std::size_t at = digits_from(figure, 0, 1, std::string::npos);
    if (at != std::string::npos && at < figure.size() && figure[at] == '.') {
        at = digits_from(figure, at + 1, 1, std::string::npos);
    }
    // An e with no sign after it is left unread, and the end test below refuses it. In 5e-05 the
    // first digits end at 1 and the exponent's run from 3 to 5; the result is 6250 bytes a second.
    if (at != std::string::npos && at + 1 < figure.size() && figure[at] == 'e' &&
        (figure[at + 1] == '+' || figure[at + 1] == '-')) {
        at = digits_from(figure, at + 2, 2, 3);
    }
    if (at != figure.size()) {
        return std::nullopt;
    }
    const auto value = decimal_value(figure);
    return value ? std::optional(*value * gigabit_bytes) : std::nullopt;
}

std::string clock_time(double seconds) {
    // Rounding comes before the split, so 59.6 is 1:00 and not 0:60. Negative values count as 0.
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

std::string terminal_safe(const std::string& text, std::size_t most_characters, terminal_text::Backslash backslash) {
    std::string result;
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const terminal_text::Character character = terminal_text::character_at(text, at, backslash);
        const std::size_t columns = character.escaped ? character.length * terminal_text::escape_width : 1;
        // `width` never passes the limit, so this subtraction cannot wrap, as a sum with the
        // default npos could. An escaped character that does not fit whole ends the text.
        if (columns > most_characters - width) {
            break;
        }
        terminal_text::append_shown(result, text, at, character);
        width += columns;
        at += character.length;
    }
    return result;
}

namespace {

// A piece of the benchmark's standard error, as terminal_safe shows it, its backslashes kept.
std::string shown_as_written(const std::string& text) {
    return terminal_safe(text, std::string::npos, terminal_text::Backslash::kept);
}

// The bytes of the longest UTF-8 sequence.
constexpr std::size_t longest_sequence = 4;

}  // namespace

std::string TerminalLines::add(const std::string& text) {
    pending_ += text;
    std::string shown;
    for (;;) {
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            // The newline is put back after the escaping, which would otherwise write it as \012.
            shown += shown_as_written(pending_.substr(0, newline)) + '\n';
            pending_.erase(0, newline + 1);
            continue;
        }
        // Only once every byte of a character that could cross the piece's end is there.
        if (pending_.size() < longest_line_ + longest_sequence - 1) {
            return shown;
        }
        // The piece ends before the character that would take it past the bound.
        std::size_t end = terminal_text::character_at(pending_, 0).length;
        // The first character is taken whatever its length, so each turn erases something. With a
        // bound of 4096, a three-byte character at 4095 would end at 4098 and so begins the next
        // piece.
        for (std::size_t next; end + (next = terminal_text::character_at(pending_, end).length) <= longest_line_;) {
            end += next;
        }
        shown += shown_as_written(pending_.substr(0, end));
        pending_.erase(0, end);
    }
}

std::string TerminalLines::rest() {
    std::string shown = shown_as_written(pending_);
    pending_.clear();
    return shown;
}

std::string valid_utf8(const std::string& text) {
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        if (length == 0) {
            result += "\xef\xbf\xbd";
            // Moving on by a single byte lets a valid sequence right after a bad byte be found.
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
        // An empty piece takes any word, however long. Otherwise the word needs room for itself
        // and one space: "aa" and "bb" share a piece of 5.
        if (!piece.empty() && characters(piece) + 1 + characters(word) > room) {
            pieces.push_back(word);
        } else {
            piece += (piece.empty() ? "" : " ") + word;
        }
        start = end + 1;
    }
    return pieces;
}

std::size_t summary_width(std::optional<std::size_t> columns) {
    // The inner maximum keeps 0 columns from wrapping round below zero: 0 gives 60, 80 gives 79
    // and 200 gives 100.
    return columns ? std::clamp<std::size_t>(std::max<std::size_t>(*columns, 1) - 1, 60, 100) : 100;
}

std::string shown(const std::string& text) {
    return terminal_safe(text, 100);
}

}  // namespace watch
