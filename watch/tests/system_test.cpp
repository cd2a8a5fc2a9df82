#include "analysis.hpp"
#include "sampling.hpp"
#include "system.hpp"

#include "fake_sysfs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// No count above 2^63 is taken, so that no sum of counts wraps: not in kB, not in sectors.
TEST(Backlog, CountsThatWouldWrapAreRefused) {
    EXPECT_FALSE(watch::parse_backlog("Dirty: 18446744073709551615 kB\nWriteback: 1 kB\n"));
    EXPECT_FALSE(watch::parse_backlog("Dirty: 9007199254740992 kB\nWriteback: 1 kB\n"));
    EXPECT_FALSE(watch::parse_drive_written("0 0 0 0 0 0 18446744073709551615 0 0 0 0\n"));
    EXPECT_EQ(watch::parse_drive_written("0 0 0 0 0 0 18014398509481983 0 0 0 0\n"),
              std::uint64_t{18014398509481983} * 512);
    watch::Sample sample;
    sample.dirty = watch::largest_count;
    sample.writeback = watch::largest_count;
    EXPECT_EQ(watch::backlog_of(sample), 2 * watch::largest_count);
    EXPECT_EQ(watch::saturating_sum(UINT64_MAX, 1), UINT64_MAX);
    EXPECT_EQ(watch::parse_handed("wchar: 9223372036854775807\n"), watch::largest_count);
    EXPECT_FALSE(watch::parse_handed("wchar: 9223372036854775808\n"));
}

TEST(Backlog, DirtyAndWritebackInBytes) {
    const std::string meminfo =
        "MemTotal:       24589432 kB\nMemFree:         1234567 kB\nDirty:           2345678 kB\n"
        "WritebackTmp:          7 kB\nWriteback:         12345 kB\n";
    const auto backlog = watch::parse_backlog(meminfo);
    ASSERT_TRUE(backlog);
    EXPECT_EQ(backlog->dirty, std::uint64_t{2345678} * 1024);
    // WritebackTmp is another line, not Writeback's.
    EXPECT_EQ(backlog->writeback, std::uint64_t{12345} * 1024);
    EXPECT_FALSE(watch::parse_backlog("Dirty: 5 kB\n"));
    EXPECT_FALSE(watch::parse_backlog("Dirty: 5 MB\nWriteback: 0 kB\n"));
}

// Found by the mount's ID, the line's first field: btrfs gives its files an anonymous device
// number that no line lists. A source with a space comes escaped.
TEST(MountById, TypeAndSourceOfThatMount) {
    const std::string mountinfo =
        "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "61 22 0:43 / /mnt/pool rw,relatime shared:30 master:2 - btrfs /dev/loop3 rw,space_cache=v2\n"
        "62 22 0:45 / /var/lib/containers rw - overlay overlay rw,lowerdir=/a\n"
        "6 22 0:44 / /mnt/no\\040tags rw - tmpfs my\\040tmpfs rw\n"
        "7 22 0:46 / /mnt/a\\134b rw - tmpfs back\\134slash rw\n";
    const auto btrfs = watch::mount_by_id(mountinfo, 61);
    ASSERT_TRUE(btrfs);
    EXPECT_EQ(btrfs->type, "btrfs");
    EXPECT_EQ(btrfs->source, "/dev/loop3");
    EXPECT_EQ(watch::mount_by_id(mountinfo, 22)->source, "/dev/vda");
    EXPECT_EQ(watch::mount_by_id(mountinfo, 62)->type, "overlay");
    EXPECT_EQ(watch::mount_by_id(mountinfo, 6)->source, "my tmpfs");
    EXPECT_EQ(watch::mount_by_id(mountinfo, 7)->point, "/mnt/a\\b");
    EXPECT_FALSE(watch::mount_by_id(mountinfo, 2));  // not 22's prefix, nor a parent's ID
    EXPECT_FALSE(watch::mount_by_id("", 61));
}

// On this machine: /dev/shm is tmpfs, which has no drive, and says so.
TEST(FindDrive, NoneForTmpfs) {
    const watch::Drive shm = watch::find_drive("/dev/shm");
    EXPECT_FALSE(shm.stat_path);
    EXPECT_NE(shm.why_not.find("no block device"), std::string::npos) << shm.why_not;
    EXPECT_FALSE(watch::find_drive("/no/such/directory").stat_path);
}

// A sysfs tree of the test's own: dev/block/MAJ:MIN links to the device's directory, whose
// "device" links to its controller or SCSI device, as the kernel lays them out.
class SysTree : public FakeSysfs {};

TEST_F(SysTree, NvmeNamespaceAndItsController) {
    const std::string controller = "devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    file(controller + "/model", "Samsung SSD 980 1TB                     \n");
    file(controller + "/firmware_rev", "1B4QFXO7\n");
    file(controller + "/nvme0n1/size", "1953525168\n");
    link(controller + "/nvme0n1/device", "../../nvme0");
    file(controller + "/nvme0n1/nvme0n1p2/partition", "2\n");
    file(controller + "/nvme0n1/nvme0n1p2/size", "1000000\n");
    link("dev/block/259:0", "../../" + controller + "/nvme0n1");
    link("dev/block/259:2", "../../" + controller + "/nvme0n1/nvme0n1p2");
    for (const unsigned minor : {0u, 2u}) {
        const auto device = watch::describe_device(root_, 259, minor);
        ASSERT_TRUE(device) << minor;
        EXPECT_EQ(device->name, "/dev/nvme0n1");  // a partition's disk
        EXPECT_EQ(device->model, "Samsung SSD 980 1TB");
        EXPECT_EQ(device->firmware, "1B4QFXO7");
        EXPECT_EQ(device->size_bytes, std::uint64_t{1953525168} * 512);
    }
}

// The drive's own write-back statistics: through a partition's disk's bdi link, or on btrfs
// through the file system's own; none where debugfs does not show them.
TEST_F(SysTree, BdiStatsFoundThroughTheLinks) {
    const std::string stats = "BdiWriteback:             8 kB\nBdiReclaimable:          16 kB\n"
                              "BdiDirtyThresh:       596100 kB\nBackgroundThresh:     2384684 kB\n";
    file("devices/virtual/bdi/259:0/uevent", "");
    file("devices/virtual/bdi/btrfs-1/uevent", "");
    file("debug/bdi/259:0/stats", stats);
    file("debug/bdi/btrfs-1/stats", stats);
    file("devices/nvme0n1/nvme0n1p2/partition", "2\n");
    link("devices/nvme0n1/bdi", "../virtual/bdi/259:0");
    link("dev/block/259:2", "../../devices/nvme0n1/nvme0n1p2");
    file("devices/virtual/block/loop3/size", "0\n");
    link("dev/block/7:3", "../../devices/virtual/block/loop3");
    file("fs/btrfs/0a1b/devices/loop3", "");
    link("fs/btrfs/0a1b/bdi", "../../../devices/virtual/bdi/btrfs-1");
    EXPECT_EQ(watch::find_bdi_stats(root_, root_ + "/debug", 259, 2), root_ + "/debug/bdi/259:0/stats");
    EXPECT_EQ(watch::find_bdi_stats(root_, root_ + "/debug", 7, 3, true), root_ + "/debug/bdi/btrfs-1/stats");
    EXPECT_FALSE(watch::find_bdi_stats(root_, root_ + "/no_debugfs", 259, 2));
    const auto parsed = watch::parse_bdi_stats(stats);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dirty, 16u * 1024);
    EXPECT_EQ(parsed->writeback, 8u * 1024);
    EXPECT_EQ(parsed->background_threshold, 2384684u * 1024);
    // The write fields of the stat file, flushes only where the kernel gives them.
    const auto counts = watch::parse_drive_counts("1 2 3 4 500 6 7000 80 9 100 11 0 0 0 0 12 130\n");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->written, 7000u * 512);
    EXPECT_EQ(counts->writes, 500u);
    EXPECT_EQ(counts->write_ms, 80u);
    EXPECT_EQ(counts->in_flight, 9u);
    EXPECT_EQ(counts->busy_ms, 100u);
    EXPECT_EQ(counts->flushes, 12u);
    EXPECT_EQ(counts->flush_ms, 130u);
    // Its read fields, and from 4.18 its discards, sectors counted in 512 bytes.
    EXPECT_EQ(counts->read_bytes, 3u * 512);
    EXPECT_EQ(counts->read_ms, 4u);
    EXPECT_EQ(counts->discarded, 0u);
    const auto discards = watch::parse_drive_counts("1 2 3 4 500 6 7000 80 9 100 11 5 0 64 21\n");
    ASSERT_TRUE(discards);
    EXPECT_EQ(discards->discarded, 64u * 512);
    EXPECT_EQ(discards->discard_ms, 21u);
    EXPECT_FALSE(discards->flushes);
    EXPECT_FALSE(watch::parse_drive_counts("1 2 3 4 500 6 7000 80 9 100 11\n")->discarded);
    EXPECT_FALSE(watch::parse_drive_counts("1 2 x 4 500 6 7000 80 9 100 11\n")) << "sectors read are no number";
    EXPECT_FALSE(watch::parse_drive_counts("1 2 3 -4 500 6 7000 80 9 100 11\n")) << "read ms are no number";
    EXPECT_FALSE(watch::parse_drive_counts("1 2 18446744073709551615 4 500 6 7000 80 9 100 11\n"))
        << "sectors read past 2^63 bytes";
    EXPECT_FALSE(watch::parse_drive_counts("1 2 3 4 500 6 7000 80 9 100 11 5 0 x 21\n")->discarded);
    EXPECT_FALSE(watch::parse_drive_counts("1 2 3 4 500 6 7000 80 9 100 11\n")->flushes);
    EXPECT_FALSE(watch::parse_drive_counts("1 2 3 4 500 6 7000 80 9 100\n")) << "no kernel writes 10 fields";
    // Where no bdi tells, the kernel's threshold reckoned as it does: the bytes, where set, override
    // the ratio of the free and file pages.
    const std::string meminfo = "MemFree:  1000000 kB\nActive(file):  500000 kB\nInactive(file):  500000 kB\n";
    EXPECT_EQ(watch::approximate_threshold(meminfo, "0\n", "10\n")->bytes, 200'000u * 1024);
    EXPECT_EQ(watch::approximate_threshold(meminfo, "1048576\n", "10\n")->bytes, 1048576u);
    EXPECT_TRUE(watch::approximate_threshold(meminfo, "0\n", "10\n")->approximate);
    EXPECT_FALSE(watch::approximate_threshold(meminfo, "0\n", "150\n"));
    EXPECT_EQ(watch::approximate_threshold(meminfo, "0\n", "100\n")->bytes, 2'000'000u * 1024);
    // Before 6.10 a bdi counts the root cgroup's write-back only.
    EXPECT_TRUE(watch::bdi_may_miss_this_cgroup("6.1.0-28-amd64", "0::/user.slice/session-1.scope\n"));
    EXPECT_FALSE(watch::bdi_may_miss_this_cgroup("6.1.0-28-amd64", "0::/\n"));
    EXPECT_FALSE(watch::bdi_may_miss_this_cgroup("6.10.2", "0::/user.slice\n"));
    EXPECT_FALSE(watch::bdi_may_miss_this_cgroup("7.3.0", "0::/user.slice\n"));
    EXPECT_FALSE(watch::bdi_may_miss_this_cgroup("5.10.0", "12:blkio:/user.slice\n"));
}

TEST_F(SysTree, SataDiskThroughScsi) {
    const std::string scsi = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    file(scsi + "/model", "CT500MX500SSD1  \n");
    file(scsi + "/rev", "M3CR\n");
    // libata's page 0x80: a header of four bytes, then IDENTIFY's serial, padded with blanks.
    file(scsi + "/vpd_pg80", std::string("\0\x80\0\x14", 4) + "      2044E4C5B8E1  ");
    file(scsi + "/block/sda/size", "976773168\n");
    link(scsi + "/block/sda/device", "../../../0:0:0:0");
    link("dev/block/8:0", "../../" + scsi + "/block/sda");
    const auto device = watch::describe_device(root_, 8, 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "/dev/sda");
    EXPECT_EQ(device->model, "CT500MX500SSD1");
    EXPECT_EQ(device->firmware, "M3CR");
    EXPECT_EQ(device->serial, "2044E4C5B8E1");
    EXPECT_EQ(device->size_bytes, std::uint64_t{976773168} * 512);
}

// A VPD page 0x80's serial: the text its length gives, trimmed at both ends; nothing from a page
// that is short, of another number, or holds other than printable text.
TEST(VpdPage, SerialNumber) {
    const auto page = [](char number, char length, const std::string& text) {
        return std::string{'\0', number, '\0', length} + text;
    };
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {page('\x80', 10, "  lab-0   "), "lab-0"},
        {page('\x80', 5, "ABCDEFGH"), "ABCDE"},        // what follows the length is not its
        {page('\x80', 10, "  lab-0"), std::nullopt},   // shorter than its length
        {page('\x83', 5, "ABCDE"), std::nullopt},      // another page
        {page('\x80', 5, std::string("AB\0DE", 5)), std::nullopt},  // binary
        {page('\x80', 4, "    "), std::nullopt},       // blank
        {std::string("\0\x80", 2), std::nullopt},
        {std::string("\0\x80\0", 3), std::nullopt},
        {page('\x80', 5, "AB\x7f" "DE"), std::nullopt},  // DEL
    };
    for (const auto& [text, serial] : cases) {
        EXPECT_EQ(watch::serial_from_vpd_page(text), serial) << text.substr(4);
    }
}

// A multipath namespace's head counts nothing where its iostats are off: its paths' counts, one
// under each of the subsystem's controllers, are summed, flushes where every path gives them.
// Another namespace's path is not its. With iostats on, the head's own.
TEST_F(SysTree, MultipathHeadCountedByItsPaths) {
    const std::string subsystem = "devices/virtual/nvme-subsystem/nvme-subsys1";
    file(subsystem + "/nvme1n1/stat", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    file(subsystem + "/nvme1n1/queue/iostats", "0\n");
    file("devices/pci/nvme/nvme0/nvme1c0n1/stat", "0 0 0 0 100 0 8000 50 2 60 0 0 0 0 0 3 7\n");
    file("devices/pci/nvme/nvme0/nvme1c0n2/stat", "0 0 0 0 900 0 9000 90 9 90 0 0 0 0 0 9 9\n");
    file("devices/pci/nvme/nvme1/nvme1c1n1/stat", "0 0 0 0 10 0 800 5 1 6 0 0 0 0 0 1 1\n");
    link(subsystem + "/nvme0", "../../../pci/nvme/nvme0");
    link(subsystem + "/nvme1", "../../../pci/nvme/nvme1");
    link("dev/block/259:2", "../../" + subsystem + "/nvme1n1");
    const auto counts = watch::read_drive_counts(root_ + "/dev/block/259:2/stat");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->written, 8800u * 512);
    EXPECT_EQ(counts->writes, 110u);
    EXPECT_EQ(counts->write_ms, 55u);
    EXPECT_EQ(counts->in_flight, 3u);
    EXPECT_EQ(counts->busy_ms, 66u);
    EXPECT_EQ(counts->flushes, 4u);
    EXPECT_EQ(counts->flush_ms, 8u);
    EXPECT_EQ(counts->read_bytes, 0u);
    EXPECT_EQ(counts->discarded, 0u);
    file(subsystem + "/nvme1n1/queue/iostats", "1\n");
    EXPECT_EQ(watch::read_drive_counts(root_ + "/dev/block/259:2/stat")->written, 0u);
}

// A loop device has no model or firmware: they are left out, never guessed. An unknown number
// has no device at all.
TEST_F(SysTree, WhatIsNotThereIsLeftOut) {
    file("devices/virtual/block/loop3/size", "65536\n");
    link("dev/block/7:3", "../../devices/virtual/block/loop3");
    const auto device = watch::describe_device(root_, 7, 3);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "/dev/loop3");
    EXPECT_FALSE(device->model);
    EXPECT_FALSE(device->firmware);
    EXPECT_EQ(device->size_bytes, 65536u * 512);
    EXPECT_FALSE(watch::describe_device(root_, 7, 4));
}

// The drive's sensor: the hwmon device whose device is the drive or one of its parents.
TEST_F(SysTree, ThermometerOfAnNvmeNamespaceAndItsPartition) {
    const std::string controller = "devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    file(controller + "/nvme0n1/size", "100\n");
    file(controller + "/nvme0n1/nvme0n1p1/partition", "1\n");
    link("dev/block/259:0", "../../" + controller + "/nvme0n1");
    link("dev/block/259:1", "../../" + controller + "/nvme0n1/nvme0n1p1");
    // Another drive's sensor first, so that the match is by device, not by order.
    file("devices/pci0000:00/0000:00:05.0/nvme/nvme1/hwmon/hwmon0/name", "nvme\n");
    link("class/hwmon/hwmon0", "../../devices/pci0000:00/0000:00:05.0/nvme/nvme1/hwmon/hwmon0");
    link("devices/pci0000:00/0000:00:05.0/nvme/nvme1/hwmon/hwmon0/device", "../../../nvme1");
    file("devices/pci0000:00/0000:00:05.0/nvme/nvme1/hwmon/hwmon0/temp1_input", "30000\n");
    const std::string hwmon = controller + "/hwmon/hwmon1";
    file(hwmon + "/name", "nvme\n");
    file(hwmon + "/temp1_input", "41850\n");
    file(hwmon + "/temp1_label", "Composite\n");
    file(hwmon + "/temp1_max", "80850\n");
    file(hwmon + "/temp1_crit", "84850\n");
    file(hwmon + "/temp2_input", "39850\n");
    link(hwmon + "/device", "../../../nvme0");
    link("class/hwmon/hwmon1", "../../" + hwmon);
    for (const unsigned minor : {0u, 1u}) {
        const auto thermometer = watch::find_thermometer(root_, 259, minor);
        ASSERT_TRUE(thermometer) << minor;
        EXPECT_EQ(thermometer->name, "nvme");
        ASSERT_EQ(thermometer->sensors.size(), 2u);
        EXPECT_EQ(thermometer->sensors[0].label, "Composite");
        EXPECT_DOUBLE_EQ(*watch::read_celsius(thermometer->sensors[0].input), 41.85);
        EXPECT_DOUBLE_EQ(*thermometer->warning, 80.85);
        EXPECT_DOUBLE_EQ(*thermometer->critical, 84.85);
    }
}

// A multipath namespace sits under its subsystem, with no controller among its parents: the
// subsystem lists its controllers.
TEST_F(SysTree, ThermometerOfAMultipathNamespace) {
    const std::string subsystem = "devices/virtual/nvme-subsystem/nvme-subsys0";
    const std::string controller = "devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    file(subsystem + "/nvme0n1/size", "100\n");
    link("dev/block/259:0", "../../" + subsystem + "/nvme0n1");
    file(controller + "/model", "X\n");
    link(subsystem + "/nvme0", "../../../pci0000:00/0000:00:04.0/nvme/nvme0");
    file(controller + "/hwmon/hwmon2/name", "nvme\n");
    file(controller + "/hwmon/hwmon2/temp1_input", "50000\n");
    link(controller + "/hwmon/hwmon2/device", "../../../nvme0");
    link("class/hwmon/hwmon2", "../../" + controller + "/hwmon/hwmon2");
    const auto thermometer = watch::find_thermometer(root_, 259, 0);
    ASSERT_TRUE(thermometer);
    EXPECT_DOUBLE_EQ(*watch::read_celsius(thermometer->sensors[0].input), 50);
    EXPECT_FALSE(thermometer->warning);
}

// drivetemp registers its sensor on the SCSI device of a SATA disk; without the module there is
// none, and the disk is known as SATA for the hint.
TEST_F(SysTree, ThermometerOfASataDiskWithDrivetemp) {
    const std::string scsi = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    file(scsi + "/vendor", "ATA     \n");
    file(scsi + "/block/sda/size", "100\n");
    link(scsi + "/block/sda/device", "../../../0:0:0:0");
    link("dev/block/8:0", "../../" + scsi + "/block/sda");
    EXPECT_FALSE(watch::find_thermometer(root_, 8, 0));
    EXPECT_TRUE(watch::is_sata(root_, 8, 0));
    file(scsi + "/hwmon/hwmon3/name", "drivetemp\n");
    file(scsi + "/hwmon/hwmon3/temp1_input", "-5000\n");
    link(scsi + "/hwmon/hwmon3/device", "../../../0:0:0:0");
    link("class/hwmon/hwmon3", "../../" + scsi + "/hwmon/hwmon3");
    const auto thermometer = watch::find_thermometer(root_, 8, 0);
    ASSERT_TRUE(thermometer);
    EXPECT_EQ(thermometer->name, "drivetemp");
    EXPECT_DOUBLE_EQ(*watch::read_celsius(thermometer->sensors[0].input), -5);
}

// A threshold no drive has is no threshold: a warning of 400 °C would make every fall throttling.
// A reading is given as the sensor gives it; the range says whether it can be a drive's.
TEST_F(SysTree, ImpossibleThresholdsAreLeftOut) {
    const std::string scsi = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    file(scsi + "/block/sda/size", "100\n");
    link(scsi + "/block/sda/device", "../../../0:0:0:0");
    link("dev/block/8:0", "../../" + scsi + "/block/sda");
    file(scsi + "/hwmon/hwmon3/name", "drivetemp\n");
    file(scsi + "/hwmon/hwmon3/temp1_input", "-273150\n");
    file(scsi + "/hwmon/hwmon3/temp1_max", "400000\n");
    file(scsi + "/hwmon/hwmon3/temp1_crit", "85000\n");
    link(scsi + "/hwmon/hwmon3/device", "../../../0:0:0:0");
    link("class/hwmon/hwmon3", "../../" + scsi + "/hwmon/hwmon3");
    const auto thermometer = watch::find_thermometer(root_, 8, 0);
    ASSERT_TRUE(thermometer);
    EXPECT_FALSE(thermometer->warning);
    EXPECT_DOUBLE_EQ(*thermometer->critical, 85);
    EXPECT_TRUE(thermometer->impossible);
    EXPECT_FALSE(watch::plausible_celsius(*watch::read_celsius(thermometer->sensors[0].input)));
    for (const double celsius : {-40.0, 200.0, 45.0}) {
        EXPECT_TRUE(watch::plausible_celsius(celsius)) << celsius;
    }
    for (const double celsius : {-40.1, 200.1, -273.15, 400.0}) {
        EXPECT_FALSE(watch::plausible_celsius(celsius)) << celsius;
    }
}

TEST_F(SysTree, NoThermometer) {
    file("devices/virtual/block/loop3/size", "65536\n");
    link("dev/block/7:3", "../../devices/virtual/block/loop3");
    EXPECT_FALSE(watch::find_thermometer(root_, 7, 3));
    EXPECT_FALSE(watch::is_sata(root_, 7, 3));
    EXPECT_FALSE(watch::find_thermometer(root_, 7, 9));
}

}  // namespace

namespace {

// The run's date is RFC 3339 whatever TZ holds: an offset it cannot write (beyond 23:59, or with
// seconds) is given as UTC.
TEST(Date, Rfc3339WhateverTheZone) {
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    const std::pair<const char*, const char*> zones[] = {
        {"UTC0", "2026-12-23T04:26:40+00:00"},
        {"EST5", "2026-12-22T23:26:40-05:00"},
        {"IST-05:30", "2026-12-23T09:56:40+05:30"},
        {"XYZ-23:59", "2026-12-24T04:25:40+23:59"},
        {"XYZ+99:59", "2026-12-23T04:26:40+00:00"},
        {"XYZ-99:59", "2026-12-23T04:26:40+00:00"},
        {"ABC-01:00:30", "2026-12-23T04:26:40+00:00"},
    };
    for (const auto& [zone, expected] : zones) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(watch::rfc3339_date(1'798'000'000), expected) << zone;
    }
    if (before != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// The small files read every 10 ms: each parser a table of texts, each refusal named.
struct Text {
    const char* name;
    std::string text;
    bool read;
};

void PrintTo(const Text& text, std::ostream* out) {
    *out << text.name;
}

class InFlightText : public testing::TestWithParam<Text> {};
TEST_P(InFlightText, ReadsAndWrites) {
    const auto in_flight = watch::parse_inflight(GetParam().text);
    ASSERT_EQ(in_flight.has_value(), GetParam().read);
    if (in_flight) {
        EXPECT_EQ(in_flight->reads, 3u);
        EXPECT_EQ(in_flight->writes, 158u);
    }
}
INSTANTIATE_TEST_SUITE_P(Texts, InFlightText,
                         testing::Values(Text{"padded", "       3      158\n", true}, Text{"plain", "3 158", true},
                                         Text{"one_field", "3\n", false}, Text{"three_fields", "3 158 1\n", false},
                                         Text{"not_numbers", "a b\n", false}, Text{"empty", "", false},
                                         Text{"second_line", "3 158\n1 1\n", false},
                                         Text{"too_large", "3 9223372036854775808\n", false}),
                         [](const testing::TestParamInfo<Text>& info) { return std::string(info.param.name); });

class SchedStatText : public testing::TestWithParam<Text> {};
TEST_P(SchedStatText, OnACpuAndWaiting) {
    const auto counts = watch::parse_schedstat(GetParam().text);
    ASSERT_EQ(counts.has_value(), GetParam().read);
    if (counts) {
        EXPECT_EQ(counts->on_cpu_ns, 113482u);
        EXPECT_EQ(counts->waiting_ns, 75893u);
    }
}
INSTANTIATE_TEST_SUITE_P(Texts, SchedStatText,
                         testing::Values(Text{"as_written", "113482 75893 2\n", true},
                                         Text{"two_fields", "113482 75893\n", false},
                                         Text{"four_fields", "113482 75893 2 1\n", false},
                                         Text{"negative", "113482 -75893 2\n", false},
                                         Text{"not_numbers", "on wait 2\n", false}, Text{"empty", "", false}),
                         [](const testing::TestParamInfo<Text>& info) { return std::string(info.param.name); });

// /proc/PID/stat is split after the name's last ')': a name may hold blanks and parentheses.
TEST(ProcessStat, StateAndTicksAfterTheName) {
    const std::string rest = " 1 1 0 0 -1 4194560 100 0 0 0 250 31 0 0 20 0 1 0 5 1000 10 0\n";
    const auto running = watch::parse_process_stat("4242 (simple_ssd_write_fp) R" + rest);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->state, 'R');
    EXPECT_EQ(running->cpu_ticks, 281u);
    const auto odd = watch::parse_process_stat("4242 (a) D (b) S" + rest);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->state, 'S');
    EXPECT_EQ(odd->cpu_ticks, 281u);
    EXPECT_FALSE(watch::parse_process_stat("4242 simple_ssd R" + rest)) << "no name";
    EXPECT_FALSE(watch::parse_process_stat("4242 (x) RR" + rest)) << "a state of two letters";
    EXPECT_FALSE(watch::parse_process_stat("4242 (x) R 1 1 0 0 -1 4194560 100 0 0 0 250\n")) << "cut short";
    EXPECT_FALSE(watch::parse_process_stat("4242 (x) R 1 1 0 0 -1 4194560 100 0 0 0 x 31 0\n")) << "utime no number";
    EXPECT_FALSE(watch::parse_process_stat(""));
}

// What wchan says: a kernel function's name, or none while it runs; anything else is "?", so that
// no outside text reaches the timeline or a terminal.
TEST(Wchan, PlaceOrNone) {
    const std::pair<std::string, std::string> cases[] = {
        {"balance_dirty_pages", "balance_dirty_pages"},
        {"balance_dirty_pages\n", "balance_dirty_pages"},
        {"folio_wait_bit_common.isra.0", "folio_wait_bit_common.isra.0"},
        {"0", ""},
        {"", ""},
        {"\n", ""},
        {std::string(64, 'w'), std::string(64, 'w')},
        {std::string(65, 'w'), "?"},
        {"do_select+0x1c/0x40", "?"},
        {"a b", "?"},
        {"\x1b[2J", "?"},
        {"?", "?"},
        {"a:1", "?"},
    };
    for (const auto& [wchan, place] : cases) {
        EXPECT_EQ(watch::parse_wchan(wchan), place) << wchan;
    }
}

TEST(CpuQuota, ThrottledTimeOfEitherVersion) {
    EXPECT_EQ(watch::parse_throttled_ns("nr_periods 20\nnr_throttled 3\nthrottled_time 123456789\n"), 123456789u);
    EXPECT_EQ(watch::parse_throttled_ns("usage_usec 100\nnr_throttled 3\nthrottled_usec 1500\nnr_bursts 0\n"), 1500000u);
    EXPECT_FALSE(watch::parse_throttled_ns("nr_periods 20\nnr_throttled 3\n"));
    EXPECT_FALSE(watch::parse_throttled_ns("throttled_time many\n"));
    EXPECT_FALSE(watch::parse_throttled_ns("throttled_usec 9223372036854775807\n")) << "past 2^63 ns";
    EXPECT_FALSE(watch::parse_throttled_ns(""));
}

// The places of waits are bounded: at most 16, "?" among them, later ones counted as "?".
TEST(ProgramTally, PlacesBounded) {
    watch::ProgramTime time;
    watch::count_wait(time, "balance_dirty_pages");
    watch::count_wait(time, "balance_dirty_pages");
    watch::count_wait(time, "?");
    for (int i = 0; i < 20; ++i) {
        watch::count_wait(time, "place" + std::to_string(i));
    }
    ASSERT_EQ(time.waits.size(), watch::most_wait_places);
    EXPECT_EQ(time.waits[0], (std::pair<std::string, std::uint64_t>{"balance_dirty_pages", 2}));
    EXPECT_EQ(time.waits[1], (std::pair<std::string, std::uint64_t>{"?", 7}));
    EXPECT_EQ(time.waits.back().first, "place13");
    watch::ProgramTime unnamed_last;
    for (int i = 0; i < 20; ++i) {
        watch::count_wait(unnamed_last, "place" + std::to_string(i));
    }
    ASSERT_EQ(unnamed_last.waits.size(), watch::most_wait_places);
    EXPECT_EQ(unnamed_last.waits.back(), (std::pair<std::string, std::uint64_t>{"?", 5}));
}

// A file read again and again gives its text as it is at each reading.
TEST_F(SysTree, RereadGivesTheTextNow) {
    file("proc/42/schedstat", "1 2 3\n");
    watch::Reread schedstat(root_ + "/proc/42/schedstat");
    ASSERT_TRUE(schedstat.is_open());
    EXPECT_EQ(schedstat.read(), std::optional<std::string_view>("1 2 3\n"));
    file("proc/42/schedstat", "100 20 3\n");
    EXPECT_EQ(schedstat.read(), std::optional<std::string_view>("100 20 3\n"));
    file("proc/42/schedstat", std::string(2000, '1'));
    EXPECT_FALSE(schedstat.read()) << "larger than its buffer";
    watch::Reread missing(root_ + "/proc/43/schedstat");
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.read());
    watch::Reread moved = std::move(schedstat);
    EXPECT_TRUE(moved.is_open());
    EXPECT_EQ(watch::inflight_path("/sys/dev/block/8:0/stat"), "/sys/dev/block/8:0/inflight");
}

// cgroup v1: the root's blkio throttle holds the kernel's write-back, the benchmark's own cgroup's
// (and its ancestors') what it submits itself; the lowest that holds one of the devices wins.
TEST_F(SysTree, ThrottleOfCgroupV1) {
    const std::vector<std::string> devices{"8:1", "8:0", "253:0"};
    file("proc/42/cgroup", "12:cpu,cpuacct:/\n7:blkio:/bench/run\n0::/\n");
    file("cgroup/blkio/blkio.throttle.write_bps_device", "8:16 1000\n8:0 41943040\n");
    file("cgroup/blkio/bench/blkio.throttle.write_bps_device", "");
    file("cgroup/blkio/bench/run/blkio.throttle.write_bps_device", "");
    const std::string cgroup = root_ + "/cgroup";
    const std::string proc = root_ + "/proc";
    auto throttle = watch::find_throttle(devices, 42, cgroup, proc);
    ASSERT_TRUE(throttle);
    EXPECT_EQ(throttle->bytes_per_second, 41943040u);
    EXPECT_EQ(throttle->device, "8:0");
    EXPECT_EQ(throttle->where, cgroup + "/blkio/blkio.throttle.write_bps_device (cgroup v1, the root cgroup's: it "
                                        "holds the kernel's write-back)");
    file("cgroup/blkio/bench/blkio.throttle.write_bps_device", "253:0 1048576\n8:1 0\n");
    throttle = watch::find_throttle(devices, 42, cgroup, proc);
    ASSERT_TRUE(throttle);
    EXPECT_EQ(throttle->bytes_per_second, 1048576u);
    EXPECT_EQ(throttle->device, "253:0");
    EXPECT_NE(throttle->where.find("/bench/blkio.throttle.write_bps_device (cgroup v1: it holds what the benchmark "
                                   "submits itself"),
              std::string::npos)
        << throttle->where;
    EXPECT_FALSE(watch::find_throttle({"8:16x"}, 42, cgroup, proc)) << "a device is matched whole";
    EXPECT_FALSE(watch::find_throttle({"259:0"}, 42, cgroup, proc));
    EXPECT_FALSE(watch::find_throttle(devices, 43, cgroup, proc)) << "no such process";
    // A combined hierarchy's name, and a path that steps out of the tree, which is not followed.
    file("proc/44/cgroup", "7:blkio,io:/bench\n");
    file("cgroup/blkio,io/blkio.throttle.write_bps_device", "8:1 2000\n");
    EXPECT_EQ(watch::find_throttle(devices, 44, cgroup, proc)->bytes_per_second, 1048576u) << "blkio's own mount first";
    std::filesystem::rename(cgroup + "/blkio", cgroup + "/elsewhere");
    EXPECT_EQ(watch::find_throttle(devices, 44, cgroup, proc)->bytes_per_second, 2000u);
    file("proc/45/cgroup", "7:blkio,io:/../../etc\n");
    EXPECT_FALSE(watch::find_throttle(devices, 45, cgroup, proc));
    // Lines that are not limits.
    file("cgroup/blkio,io/blkio.throttle.write_bps_device", "8:1\n8:1 x\n8:1 5 6\n8:1 -3\n");
    EXPECT_FALSE(watch::find_throttle(devices, 44, cgroup, proc));
}

// cgroup v2: io.max of the benchmark's cgroup and its ancestors; where memory and io are not both
// enabled for it, its write-back is the root's, which io.max cannot limit, and `where` says so.
TEST_F(SysTree, ThrottleOfCgroupV2) {
    const std::vector<std::string> devices{"259:1", "259:0"};
    file("proc/42/cgroup", "0::/system.slice/bench.service\n");
    file("cgroup/cgroup.controllers", "cpuset cpu io memory pids\n");
    file("cgroup/system.slice/io.max", "259:0 rbps=max wbps=52428800 riops=max wiops=max\n");
    file("cgroup/system.slice/bench.service/io.max", "259:0 rbps=1000 wbps=max riops=max wiops=max\n");
    file("cgroup/system.slice/bench.service/cgroup.controllers", "cpu io memory pids\n");
    const std::string cgroup = root_ + "/cgroup";
    const std::string proc = root_ + "/proc";
    auto throttle = watch::find_throttle(devices, 42, cgroup, proc);
    ASSERT_TRUE(throttle);
    EXPECT_EQ(throttle->bytes_per_second, 52428800u) << "a read limit is no write limit";
    EXPECT_EQ(throttle->device, "259:0");
    EXPECT_EQ(throttle->where, cgroup + "/system.slice/io.max (cgroup v2)");
    file("cgroup/system.slice/bench.service/cgroup.controllers", "cpu io pids\n");
    throttle = watch::find_throttle(devices, 42, cgroup, proc);
    ASSERT_TRUE(throttle);
    EXPECT_NE(throttle->where.find("only what the benchmark submits itself"), std::string::npos) << throttle->where;
    file("cgroup/system.slice/bench.service/io.max", "259:1 wbps=4096\n");
    EXPECT_EQ(watch::find_throttle(devices, 42, cgroup, proc)->bytes_per_second, 4096u);
    file("proc/43/cgroup", "0::/\n");
    EXPECT_FALSE(watch::find_throttle(devices, 43, cgroup, proc)) << "the root cgroup has no io.max";
}

// The CPU quota's cpu.stat: the nearest cgroup with a quota, of either version.
TEST_F(SysTree, CpuQuotaStatOfEitherVersion) {
    const std::string cgroup = root_ + "/v1";
    const std::string proc = root_ + "/proc";
    file("proc/42/cgroup", "3:cpuset:/\n2:cpu,cpuacct:/bench/run\n1:cpuacct:/x\n");
    file("v1/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    file("v1/cpu,cpuacct/cpu.stat", "throttled_time 0\n");
    file("v1/cpu,cpuacct/bench/cpu.cfs_quota_us", "50000\n");
    file("v1/cpu,cpuacct/bench/cpu.stat", "throttled_time 10\n");
    file("v1/cpu,cpuacct/bench/run/cpu.cfs_quota_us", "-1\n");
    file("v1/cpu,cpuacct/bench/run/cpu.stat", "throttled_time 0\n");
    EXPECT_EQ(watch::cpu_quota_stat(42, cgroup, proc), cgroup + "/cpu,cpuacct/bench/cpu.stat");
    file("v1/cpu,cpuacct/bench/cpu.cfs_quota_us", "-1\n");
    EXPECT_FALSE(watch::cpu_quota_stat(42, cgroup, proc)) << "no quota set";
    const std::string v2 = root_ + "/v2";
    file("proc/43/cgroup", "0::/bench\n");
    file("v2/cgroup.controllers", "cpu io memory\n");
    file("v2/bench/cpu.max", "max 100000\n");
    file("v2/bench/cpu.stat", "throttled_usec 0\n");
    EXPECT_FALSE(watch::cpu_quota_stat(43, v2, proc));
    file("v2/bench/cpu.max", "50000 100000\n");
    EXPECT_EQ(watch::cpu_quota_stat(43, v2, proc), v2 + "/bench/cpu.stat");
}

}  // namespace
