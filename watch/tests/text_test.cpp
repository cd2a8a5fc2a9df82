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

// Outside text on a terminal: every control (C0, DEL, C1) and every byte that is not UTF-8 is
// one "?"; printable text, in any script, stays as it is.
TEST(TerminalSafe, ControlsAndBrokenUtf8BecomeQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"/mnt/nvme 1", "/mnt/nvme 1"},
        {"Größe ✓ 温度", "Größe ✓ 温度"},
        {"\x1b[2J\x1b[31mred", "?[2J?[31mred"},
        {"tab\there\x7f", "tab?here?"},
        {"c1 \xc2\x9b" "6n end", "c1 ?6n end"},           // U+009B, the one-byte CSI
        {"nbsp \xc2\xa0.", "nbsp \xc2\xa0."},              // U+00A0 is printable
        {"latin-1 \xe9t\xe9", "latin-1 ?t?"},
        {"\xff.csv", "?.csv"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong ?? ???"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"cut \xe2\x9c", "cut ??"},
        // Format characters: they reorder a row (bidirectional controls) or hide text.
        {"host\u202e1gnp.exe", "host?1gnp.exe"},
        {"a\u200eb\u200fc\u061cd", "a?b?c?d"},
        {"\u202a\u202b\u202c\u202d|\u2066\u2067\u2068\u2069", "????|????"},
        {"zero\u200bwidth\u200c\u200d\u2060\u2064\ufeff", "zero?width?????"},
        {"soft\u00adhyphen \u180e \U000e0041 \U0001d173", "soft?hyphen ? ? ?"},
        {"\u200a\u2010\u2065", "\u200a\u2010\u2065"},  // a space, a hyphen, an unassigned one
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(watch::terminal_safe(text), expected) << text;
    }
    EXPECT_EQ(watch::terminal_safe("ééé", 2), "éé");
    EXPECT_EQ(watch::shown(std::string(150, 'x')).size(), 100U);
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
