#include "text.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
