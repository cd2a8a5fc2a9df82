// How the watcher writes numbers, sizes, rates and times for a person, and outside text for a
// terminal.
#pragma once

#include "terminal_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace watch {

// The bytes a second in a Gbit/s.
constexpr double gigabit_bytes = 1e9 / 8;

// printf's %.*f and %.*g.
std::string fixed(double value, int decimals);
std::string significant(double value, int digits);

// The characters of UTF-8 text, the columns a terminal gives it: continuation bytes take none.
std::size_t characters(const std::string& text);

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 where none does.
using terminal_text::utf8_sequence;

// SIGINT, SIGTERM: a signal by its name.
std::string signal_name(int signal_number);

// 40.0 GB, 24.1 MB, 512 B: decimal units, as drives are sold.
std::string decimal_bytes(double bytes);
// A rate in Gbit/s, three significant digits: 7.54, 0.0801.
std::string gigabits(double bytes_per_second);
// The benchmark's figure, a line of Gbit/s, in bytes a second; nothing where the text is not in
// the benchmark's own form, the stream's default: digits, an optional fraction, an optional
// exponent (5e-05), and nothing else (no sign, blanks, hexadecimal, inf or nan).
std::optional<double> printed_rate(const std::string& figure);
// A number written with `decimals` decimals (printf's %.*f) and nothing else, read back; a minus
// only where `negative_allowed`.
std::optional<double> fixed_decimal(const std::string& text, int decimals, bool negative_allowed);
// Minutes and seconds: 0:07, 12:34; hours where there are any: 1:02:03.
std::string clock_time(double seconds);

// The one way outside text (file names, mount points, labels, a JSON's strings, sensor names, the
// benchmark's standard error) reaches a terminal, the benchmark's: each byte of a control
// character (C0, DEL, C1), a format character (Unicode's Cf: bidirectional controls, zero-width
// characters, the soft hyphen), a line or paragraph separator, a backslash, and each byte that is
// not UTF-8, written as an octal escape (\033), so that no file can move the cursor, colour the
// terminal, reorder or hide text, or garble what follows, and a name shows as the benchmark shows
// it.
// At most `most_characters` characters, an escape four of them; a character is never cut.
std::string terminal_safe(const std::string& text, std::size_t most_characters = std::string::npos,
                          terminal_text::Backslash backslash = terminal_text::Backslash::escaped);

// The benchmark's standard error, which comes in pieces (its reads), shown as terminal_safe shows
// it a line at a time, the newline kept; its backslashes stay, since they begin the escapes the
// benchmark wrote itself. A line longer than `longest_line` bytes goes on in pieces of about that
// many, each shown, so that nothing is held back for long and little is held; a character is
// never cut between two pieces.
class TerminalLines {
public:
    explicit TerminalLines(std::size_t longest_line = 4096) : longest_line_(longest_line) {}
    // What can be shown once `text` is added: each line it completes, and the pieces of a long one.
    std::string add(const std::string& text);
    // The rest, once the stream has ended: a last line that has no newline.
    std::string rest();

private:
    std::size_t longest_line_;
    std::string pending_;
};

// The text with each byte that is not UTF-8 replaced by U+FFFD, for formats that must be UTF-8.
std::string valid_utf8(const std::string& text);

// The text in pieces of at most `first_width` characters, then `width`, broken at spaces; a word
// longer than a piece stands whole.
std::vector<std::string> wrapped(const std::string& text, std::size_t first_width, std::size_t width);

// The width the summary is wrapped to: 100 columns, or a narrower terminal's `columns` less its
// last (some terminals wrap, or wait to, once it is written), down to 60.
std::size_t summary_width(std::optional<std::size_t> columns);

// What a table cell shows of outside text: the same, at most 100 characters.
std::string shown(const std::string& text);

}  // namespace watch
