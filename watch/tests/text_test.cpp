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
    EXPECT_EQ(watch::decimal_bytes(999'960'000), "1.0 GB");
    EXPECT_EQ(watch::decimal_bytes(40e9), "40.0 GB");
    EXPECT_EQ(watch::gigabits(942.5e6), "7.54");
    EXPECT_EQ(watch::gigabits(1e7), "0.08");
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
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(watch::terminal_safe(text), expected) << text;
    }
    EXPECT_EQ(watch::terminal_safe("ééé", 2), "éé");
    EXPECT_EQ(watch::shown(std::string(150, 'x')).size(), 100U);
}

// Long lines broken at spaces within their widths, counting characters, not bytes.
TEST(Wrapped, AtSpacesWithinTheWidth) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(watch::wrapped("short line", 20, 10), (Pieces{"short line"}));
    EXPECT_EQ(watch::wrapped("one two three four five", 9, 10), (Pieces{"one two", "three four", "five"}));
    EXPECT_EQ(watch::wrapped("\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9", 7, 7), (Pieces{"\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9"}));
    EXPECT_EQ(watch::wrapped("averyveryverylongword x", 5, 5), (Pieces{"averyveryverylongword", "x"}));
    EXPECT_EQ(watch::wrapped("", 5, 5), (Pieces{""}));
}

}  // namespace
