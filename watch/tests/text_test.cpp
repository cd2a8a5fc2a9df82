#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Formats, SizesRatesAndTimes) {
    EXPECT_EQ(watch::decimal_bytes(0), "0 B");
    EXPECT_EQ(watch::decimal_bytes(999), "999 B");
    EXPECT_EQ(watch::decimal_bytes(1000), "1.0 kB");
    EXPECT_EQ(watch::decimal_bytes(24'100'000), "24.1 MB");
    EXPECT_EQ(watch::decimal_bytes(999'940'000), "999.9 MB");
    EXPECT_EQ(watch::decimal_bytes(999'960'000), "1.0 GB");
    EXPECT_EQ(watch::decimal_bytes(40e9), "40.0 GB");
    EXPECT_EQ(watch::gigabits(942.5e6), "7.54");
    EXPECT_EQ(watch::gigabits(1e7), "0.08");
    // No exponent: below 10^-4 a bound, from 10^3 whole numbers.
    EXPECT_EQ(watch::gigabits(5e-5 * watch::gigabit_bytes), "<0.0001");
    EXPECT_EQ(watch::gigabits(1e-4 * watch::gigabit_bytes), "0.0001");
    EXPECT_EQ(watch::gigabits(1000 * watch::gigabit_bytes), "1000");
    EXPECT_EQ(watch::gigabits(999 * watch::gigabit_bytes), "999");
    EXPECT_EQ(watch::clock_time(7.4), "0:07");
    EXPECT_EQ(watch::clock_time(754), "12:34");
    EXPECT_EQ(watch::clock_time(3723), "1:02:03");
}

// Outside text on a terminal: each byte of every control (C0, DEL, C1 as a character and as a
// stray byte), format character, line or paragraph separator, and every byte that is not UTF-8,
// is an octal escape, as is a backslash; printable text, in any script, stays as it is.
TEST(TerminalSafe, ControlsAndBrokenUtf8BecomeOctalEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/mnt/nvme 1", "/mnt/nvme 1"},
        {"Größe ✓ 温度", "Größe ✓ 温度"},
        {"\x1b[2J\x1b[31mred", R"(\033[2J\033[31mred)"},
        {"tab\there\x7f", R"(tab\011here\177)"},
        {"new\nline\r", R"(new\012line\015)"},
        {"c1 \xc2\x80\xc2\x9b" "6n \xc2\x9f end", R"(c1 \302\200\302\2336n \302\237 end)"},  // U+009B, the one-byte CSI
        {"stray c1 \x80\x9b\x9f", R"(stray c1 \200\233\237)"},
        {"nbsp \xc2\xa0.", "nbsp \xc2\xa0."},  // U+00A0 is printable
        {"latin-1 \xe9t\xe9", R"(latin-1 \351t\351)"},
        {"\xff.csv", R"(\377.csv)"},
        {"overlong \xc0\xaf \xe0\x80\xaf", R"(overlong \300\257 \340\200\257)"},
        {"surrogate \xed\xa0\x80", R"(surrogate \355\240\200)"},
        {"cut \xe2\x9c", R"(cut \342\234)"},
        // Format characters: they reorder a row (bidirectional controls) or hide text.
        {"host\u202e1gnp.exe", R"(host\342\200\2561gnp.exe)"},
        {"a\u200eb\u200fc\u061cd", R"(a\342\200\216b\342\200\217c\330\234d)"},
        {"\u202a\u202b\u202c\u202d|\u2066\u2067\u2068\u2069",
         R"(\342\200\252\342\200\253\342\200\254\342\200\255|\342\201\246\342\201\247\342\201\250\342\201\251)"},
        {"zero\u200bwidth\u200c\u200d\u2060\u2064\ufeff",
         R"(zero\342\200\213width\342\200\214\342\200\215\342\201\240\342\201\244\357\273\277)"},
        {"soft\u00adhyphen \u180e \U000e0041 \U0001d173", R"(soft\302\255hyphen \341\240\216 \363\240\201\201 \360\235\205\263)"},
        {"line\u2028para\u2029end", R"(line\342\200\250para\342\200\251end)"},
        {"\u200a\u2010\u2065", "\u200a\u2010\u2065"},  // a space, a hyphen, an unassigned one
        // A backslash is escaped, so that an escape in a name does not read as the byte.
        {R"(a\012b \ c)", R"(a\134012b \134 c)"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(watch::terminal_safe(text), expected) << text;
    }
    // The bound counts what is shown, an escape as four, and never cuts a character.
    EXPECT_EQ(watch::terminal_safe("ééé", 2), "éé");
    EXPECT_EQ(watch::terminal_safe("ab\x1b" "cd", 5), "ab");
    EXPECT_EQ(watch::terminal_safe("ab\x1b" "cd", 6), R"(ab\033)");
    EXPECT_EQ(watch::terminal_safe("a\u202e", 12), "a");
    EXPECT_EQ(watch::terminal_safe("a\u202e", 13), R"(a\342\200\256)");
    EXPECT_EQ(watch::shown(std::string(150, 'x')).size(), 100U);
    EXPECT_EQ(watch::shown(std::string(150, '\x1b')), [] {
        std::string escapes;
        for (int i = 0; i < 25; ++i) {
            escapes += R"(\033)";
        }
        return escapes;
    }());
}

// The benchmark's standard error, passed on a line at a time: each line shown as terminal_safe
// shows it but for its backslashes, which begin the benchmark's own escapes. A line longer than
// the bound goes on in pieces, each shown, none ending inside a character, and none made before
// every byte of a character at its end has come.
TEST(TerminalLines, ShownALineAtATime) {
    struct Case {
        std::size_t longest_line;
        std::vector<std::string> reads;
        std::vector<std::string> shown;  // after each read
        std::string rest;
    };
    const Case cases[] = {
        {4096, {"a\x1b[2Jb\nc"}, {"a\\033[2Jb\n"}, "c"},
        {4096, {R"(to "a\177b")" "\n"}, {R"(to "a\177b")" "\n"}, ""},
        {4096, {"x\xe2\x80", "\xae" "y\nz\n\x9b"}, {"", "x\\342\\200\\256y\nz\n"}, "\\233"},
        {8, {"aaaaaaa\xe2\x9c\x93" "bbbbbbbbbbbb", "\n"}, {"aaaaaaa\xe2\x9c\x93" "bbbbb", "bbbbbbb\n"}, ""},
        {8, {"aaaaaaa\xe2", "\x9c\x93" "bbbb"}, {"", "aaaaaaa"}, "\xe2\x9c\x93" "bbbb"},
        {8, {"aaaaaaa\xe2\x80\xae" "bbbbbbbb"}, {"aaaaaaa\\342\\200\\256bbbbb"}, "bbb"},
        {8, {std::string(100, 'x')}, {std::string(96, 'x')}, "xxxx"},
    };
    for (const Case& c : cases) {
        watch::TerminalLines lines(c.longest_line);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(lines.add(c.reads[i]), c.shown[i]) << c.reads[i];
        }
        EXPECT_EQ(lines.rest(), c.rest) << c.reads.back();
        EXPECT_EQ(lines.rest(), "");
    }
}

// The benchmark's figure only in its own form, the stream's default: what strtod takes beyond it
// (hexadecimal, blanks, signs, inf, nan) is no figure.
TEST(PrintedRate, OnlyTheBenchmarksOwnForm) {
    const std::pair<const char*, double> read[] = {
        {"7.54", 7.54}, {"12", 12}, {"0.256", 0.256}, {"5e-05", 5e-05}, {"1.23457e+06", 1.23457e+06},
        {"1e+100", 1e+100}, {"0", 0},
    };
    for (const auto& [text, gigabits] : read) {
        EXPECT_EQ(watch::printed_rate(text), gigabits * watch::gigabit_bytes) << text;
    }
    for (const char* text : {"0x1p10", " 5", "5 ", "+5", "-5", "inf", "nan", "5.", ".5", "5e5", "5e+5", "5e+1234",
                             "5E+05", "1e+999", "5,1", "", "5\n"}) {
        EXPECT_FALSE(watch::printed_rate(text)) << "'" << text << "'";
    }
}

// The summary's width: a terminal's columns less its last, within 60 to 100.
TEST(SummaryWidth, TheTerminalsLessOne) {
    EXPECT_EQ(watch::summary_width(80), 79u);
    EXPECT_EQ(watch::summary_width(72), 71u);
    EXPECT_EQ(watch::summary_width(101), 100u);
    EXPECT_EQ(watch::summary_width(300), 100u);
    EXPECT_EQ(watch::summary_width(61), 60u);
    EXPECT_EQ(watch::summary_width(20), 60u);
    EXPECT_EQ(watch::summary_width(0), 60u);
    EXPECT_EQ(watch::summary_width(std::nullopt), 100u);
}

// Long lines broken at spaces within their widths, counting characters, not bytes.
TEST(Wrapped, AtSpacesWithinTheWidth) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(watch::wrapped("short line", 20, 10), (Pieces{"short line"}));
    EXPECT_EQ(watch::wrapped("one two three four five", 9, 10), (Pieces{"one two", "three four", "five"}));
    // The first piece has its own width: a label may stand before it.
    EXPECT_EQ(watch::wrapped("aaa bbb ccc", 5, 20), (Pieces{"aaa", "bbb ccc"}));
    EXPECT_EQ(watch::wrapped("\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7, 7), (Pieces{"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9"}));
    EXPECT_EQ(watch::wrapped("averyveryverylongword x", 5, 5), (Pieces{"averyveryverylongword", "x"}));
    EXPECT_EQ(watch::wrapped("", 5, 5), (Pieces{""}));
}

}  // namespace
