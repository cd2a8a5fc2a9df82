#include "system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Handed, ReadsWcharOfProcIo) {
    const std::string io =
        "rchar: 4012\nwchar: 40000000008\nsyscr: 11\nsyscw: 8001\nread_bytes: 0\n"
        "write_bytes: 39999995904\ncancelled_write_bytes: 0\n";
    EXPECT_EQ(watch::parse_handed(io), 40000000008u);
    EXPECT_FALSE(watch::parse_handed("rchar: 1\nsyscw: 2\n"));
    EXPECT_FALSE(watch::parse_handed("wchar: many\n"));
    EXPECT_FALSE(watch::parse_handed("xwchar: 5\n"));
    EXPECT_FALSE(watch::parse_handed(""));
}

struct StatCase {
    const char* name;
    const char* text;
    std::optional<std::uint64_t> bytes;
};

// Named in test listings by its name, not its bytes.
void PrintTo(const StatCase& c, std::ostream* out) {
    *out << c.name;
}

class DriveStat : public testing::TestWithParam<StatCase> {};

TEST_P(DriveStat, SectorsWrittenAreBytes) {
    EXPECT_EQ(watch::parse_drive_written(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DriveStat,
    testing::Values(
        // Today's 17 fields, as the kernel pads them.
        StatCase{"today_17_fields", "  184003     2215 12071894   101320  3612201   901633 78125000  5101230        0  1503640  5318211"
                 "        0        0        0        0   146790   115660\n",
                 std::uint64_t{78125000} * 512},
        // An older kernel's 11.
        StatCase{"older_11_fields", "100 0 200 3 400 0 16 7 0 9 10\n", std::uint64_t{16} * 512},
        StatCase{"too_few_fields", "100 0 200 3 400 0\n", std::nullopt},
        StatCase{"empty", "", std::nullopt},
        StatCase{"not_numbers", "a b c d e f g h i j k\n", std::nullopt}),
    [](const testing::TestParamInfo<StatCase>& info) { return std::string(info.param.name); });

TEST(Backlog, DirtyAndWritebackInBytes) {
    const std::string meminfo =
        "MemTotal:       24589432 kB\nMemFree:         1234567 kB\nDirty:           2345678 kB\n"
        "Writeback:         12345 kB\nWritebackTmp:          7 kB\n";
    const auto backlog = watch::parse_backlog(meminfo);
    ASSERT_TRUE(backlog);
    EXPECT_EQ(backlog->dirty, std::uint64_t{2345678} * 1024);
    // WritebackTmp is another line, not Writeback's.
    EXPECT_EQ(backlog->writeback, std::uint64_t{12345} * 1024);
    EXPECT_FALSE(watch::parse_backlog("Dirty: 5 kB\n"));
    EXPECT_FALSE(watch::parse_backlog("Dirty: 5 MB\nWriteback: 0 kB\n"));
}

TEST(MountSource, OfTheMountWithThatDevice) {
    const std::string mountinfo =
        "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "61 22 0:42 / /mnt/pool rw,relatime shared:30 master:2 - btrfs /dev/loop3 rw,space_cache=v2\n"
        "62 22 0:43 / /var/lib/containers rw - overlay overlay rw,lowerdir=/a\n"
        "63 22 0:44 / /mnt/no\\040tags rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(watch::mount_source(mountinfo, 0, 42), "/dev/loop3");
    EXPECT_EQ(watch::mount_source(mountinfo, 254, 1), "/dev/vda");
    EXPECT_EQ(watch::mount_source(mountinfo, 0, 43), "overlay");
    EXPECT_EQ(watch::mount_source(mountinfo, 0, 44), "tmpfs");
    EXPECT_FALSE(watch::mount_source(mountinfo, 0, 4));  // 0:4 is not 0:42's prefix
    EXPECT_FALSE(watch::mount_source("", 0, 42));
}

// On this machine: the directory of the tests has some drive or none, and /dev/shm none.
TEST(DriveStatPath, NoneForTmpfs) {
    EXPECT_FALSE(watch::drive_stat_path("/dev/shm"));
    EXPECT_FALSE(watch::drive_stat_path("/no/such/directory"));
}

}  // namespace
