#include "stack.hpp"
#include "compare.hpp"
#include "json.hpp"
#include "picture.hpp"
#include "prometheus.hpp"
#include "summary.hpp"
#include "timeline.hpp"

#include <nlohmann/json.hpp>

#include "fake_sysfs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A sysfs tree laid out as the kernel lays it: each block device a directory with its number in
// `dev`, reached through dev/block/MAJ:MIN and class/block/NAME; a stacked device's `slaves` link
// to the devices under it; a partition is its disk's subdirectory.
class StackTree : public FakeSysfs {
protected:
    // A block device at `path` (under devices/), its number and name; with an empty slaves
    // directory, as every block device has.
    void device(const std::string& path, const std::string& number) {
        const std::string name = path.substr(path.rfind('/') + 1);
        file("devices/" + path + "/dev", number + "\n");
        file("devices/" + path + "/size", "2048\n");
        file("devices/" + path + "/stat", "0 0 0 0 0 0 0 0 0 0 0\n");
        std::filesystem::create_directories(root_ + "/devices/" + path + "/slaves");
        link("dev/block/" + number, "../../devices/" + path);
        link("class/block/" + name, "../../devices/" + path);
    }
    void partition(const std::string& path, const std::string& number) {
        device(path, number);
        file("devices/" + path + "/partition", path.substr(path.size() - 1) + "\n");
    }
    // An NVMe namespace under its controller, with its model, serial and sensor.
    void nvme(int controller, const std::string& number) {
        const std::string place = "pci0000:00/0000:00:0" + std::to_string(4 + controller) + ".0/nvme/nvme" + std::to_string(controller);
        const std::string name = "nvme" + std::to_string(controller) + "n1";
        file("devices/" + place + "/model", "QEMU NVMe Ctrl                          \n");
        file("devices/" + place + "/serial", "deadbeef" + std::to_string(controller) + "    \n");
        device(place + "/" + name, number);
        link("devices/" + place + "/" + name + "/device", "../../nvme" + std::to_string(controller));
        const std::string hwmon = "devices/" + place + "/hwmon/hwmon" + std::to_string(controller);
        file(hwmon + "/name", "nvme\n");
        file(hwmon + "/temp1_input", std::to_string(49850 + controller * 1000) + "\n");
        file(hwmon + "/temp1_max", "69850\n");
        link(hwmon + "/device", "../../../nvme" + std::to_string(controller));
        link("class/hwmon/hwmon" + std::to_string(controller), "../../" + hwmon);
    }
    void slave(const std::string& stacked, const std::string& below) {
        link("devices/virtual/block/" + stacked + "/slaves/" + below, "../../../../" + below);
    }
    std::string stat_of(const std::string& path) const {
        return root_ + "/devices/" + path + "/stat";
    }
};

const std::string sata = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
const std::string nvme0 = "pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n1";
const std::string nvme1 = "pci0000:00/0000:00:05.0/nvme/nvme1/nvme1n1";

// LVM on the second of a disk's two partitions: the drive is the disk, named and sensed, but its
// counts are the partition's, since the other partition's writes are not the run's.
TEST_F(StackTree, DeviceMapperOverAPartitionOfADiskWithTwo) {
    device(sata, "8:0");
    file("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model", "CT500MX500SSD1  \n");
    link("devices/" + sata + "/device", "../../../0:0:0:0");
    partition(sata + "/sda1", "8:1");
    partition(sata + "/sda2", "8:2");
    device("virtual/block/dm-0", "254:0");
    file("devices/virtual/block/dm-0/dm/name", "vg0-data\n");
    slave("dm-0", "sda2");
    const auto stack = watch::find_stack(root_, 254, 0);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->kind, "dm");
    EXPECT_EQ(stack->name, "vg0-data");
    EXPECT_FALSE(stack->level);
    ASSERT_EQ(stack->drives.size(), 1u);
    const watch::StackedDrive& drive = stack->drives[0];
    EXPECT_EQ(drive.device.name, "/dev/sda");
    EXPECT_EQ(drive.device.model, "CT500MX500SSD1");
    EXPECT_EQ(drive.counted, "sda2");
    EXPECT_EQ(drive.stat_path, stat_of(sata + "/sda2"));
    EXPECT_EQ(watch::counted_name(drive), "sda2 of sda");
    EXPECT_EQ(std::make_pair(drive.major, drive.minor), std::make_pair(8u, 0u));
    // The partition being the disk's only one, the disk's own counts are taken.
    std::filesystem::remove_all(root_ + "/devices/" + sata + "/sda1");
    const auto alone = watch::find_stack(root_, 254, 0);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->drives[0].stat_path, stat_of(sata));
    EXPECT_EQ(watch::counted_name(alone->drives[0]), "sda");
}

// md RAID1 over two whole NVMe drives: both named, each with its own sensor.
TEST_F(StackTree, RaidOneOverTwoDisks) {
    nvme(0, "259:0");
    nvme(1, "259:1");
    device("virtual/block/md127", "9:127");
    file("devices/virtual/block/md127/md/level", "raid1\n");
    slave("md127", "nvme1n1");
    slave("md127", "nvme0n1");
    file("dev/md127", "");
    link("dev/md/data", "../md127");
    const auto stack = watch::find_stack(root_, 9, 127, root_ + "/dev");
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->kind, "md");
    EXPECT_EQ(stack->name, "data");
    EXPECT_EQ(stack->level, "raid1");
    ASSERT_EQ(stack->drives.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const watch::StackedDrive& drive = stack->drives[static_cast<std::size_t>(i)];
        EXPECT_EQ(drive.device.name, "/dev/nvme" + std::to_string(i) + "n1");
        EXPECT_EQ(drive.device.model, "QEMU NVMe Ctrl");
        EXPECT_EQ(drive.device.serial, "deadbeef" + std::to_string(i));
        EXPECT_EQ(drive.stat_path, stat_of(i == 0 ? nvme0 : nvme1));
        ASSERT_TRUE(drive.thermometer);
        EXPECT_DOUBLE_EQ(*watch::read_celsius(drive.thermometer->sensors[0].input), 49.85 + i);
        EXPECT_DOUBLE_EQ(*drive.thermometer->warning, 69.85);
    }
    EXPECT_TRUE(watch::raid_writes("raid1"));
    EXPECT_TRUE(watch::raid_writes("raid6"));
    EXPECT_FALSE(watch::raid_writes("raid0"));
    // Beside a link of the kernel's own name, which sorts first, the array's name is the other.
    std::filesystem::remove(root_ + "/dev/md/data");
    link("dev/md/md127", "../md127");
    link("dev/md/zraid", "../md127");
    EXPECT_EQ(watch::find_stack(root_, 9, 127, root_ + "/dev")->name, "zraid");
}

// LVM over md over the only partitions of two drives, measured through a partition of the LVM
// volume: followed down to the drives, the RAID level kept.
TEST_F(StackTree, DeviceMapperOverRaidOverPartitions) {
    nvme(0, "259:0");
    nvme(1, "259:1");
    partition(nvme0 + "/nvme0n1p1", "259:2");
    partition(nvme1 + "/nvme1n1p1", "259:3");
    device("virtual/block/md0", "9:0");
    file("devices/virtual/block/md0/md/level", "raid1\n");
    slave("md0", "nvme0n1p1");
    slave("md0", "nvme1n1p1");
    device("virtual/block/dm-3", "254:3");
    file("devices/virtual/block/dm-3/dm/name", "vg0-home\n");
    partition("virtual/block/dm-3/dm-3p1", "254:4");
    slave("dm-3", "md0");
    const auto stack = watch::find_stack(root_, 254, 4);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->kind, "dm");
    EXPECT_EQ(stack->name, "vg0-home");
    EXPECT_EQ(stack->level, "raid1");
    ASSERT_EQ(stack->drives.size(), 2u);
    EXPECT_EQ(stack->drives[0].stat_path, stat_of(nvme0));
    EXPECT_EQ(stack->drives[1].stat_path, stat_of(nvme1));
    EXPECT_EQ(watch::counted_name(stack->drives[1]), "nvme1n1");
    // Every level a throttle may be set on, from the top down: the partitioned dm device's disk,
    // the array, each partition and its disk.
    EXPECT_EQ(watch::stack_devices(root_, 254, 4),
              (std::vector<std::string>{"254:3", "9:0", "259:2", "259:0", "259:3", "259:1"}));
    EXPECT_TRUE(watch::stack_devices(root_, 259, 0).empty());
    EXPECT_EQ(watch::device_and_disk(root_, 254, 4), (std::vector<std::string>{"254:4", "254:3"}));
    EXPECT_EQ(watch::device_and_disk(root_, 259, 0), (std::vector<std::string>{"259:0"}));
}

// A device with nothing under it is no stack; a slave that resolves nowhere is passed over, and a
// loop of links ends.
TEST_F(StackTree, NoStackAndBrokenTrees) {
    device("virtual/block/loop3", "7:3");
    EXPECT_FALSE(watch::find_stack(root_, 7, 3));
    EXPECT_FALSE(watch::find_stack(root_, 7, 4));
    device("virtual/block/dm-1", "254:1");
    device("virtual/block/dm-2", "254:2");
    slave("dm-1", "dm-2");
    slave("dm-2", "dm-1");
    link("devices/virtual/block/dm-1/slaves/gone", "../../../../gone");
    const auto stack = watch::find_stack(root_, 254, 1);
    ASSERT_TRUE(stack);
    EXPECT_TRUE(stack->drives.empty());
}

}  // namespace

namespace {

// The report of a run on a stacked device whose drives' analyses gave `drives`.
watch::Report with_drives(const watch::Ending& ending, const watch::Figures& figures,
                          const std::vector<watch::Figures>& drives) {
    std::vector<watch::Report> reports;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        watch::Ending drive;
        drive.context = watch::Context{};
        drive.context->thermometer = ending.context->stack->drives[i].thermometer;
        reports.push_back(watch::report_from(drive, drives[i]));
    }
    return watch::report_from(ending, figures, reports);
}

// A finished run on a stacked device: /dev/dm-0 (or md127 at `level`), on `drives` NVMe drives,
// each of which wrote 40 GB at 5 Gbit/s in 64 ms requests.
watch::Report stacked_run(std::size_t drives, const std::optional<std::string>& level = std::nullopt) {
    watch::Ending account;
    account.program = "simple_ssd_write_fp";
    std::vector<watch::Figures> drive_figures;
    account.planned = 40'000'000'000;
    account.figure = "5.1";
    watch::Context context;
    context.device = watch::Device{level ? "/dev/md127" : "/dev/dm-0", {}, {}, {}, std::uint64_t{2'147'483'648}};
    watch::Stack stack;
    stack.kind = level ? "md" : "dm";
    if (!level) {
        stack.name = "vg0-data";
    }
    stack.level = level;
    for (std::size_t i = 0; i < drives; ++i) {
        watch::StackedDrive drive;
        const std::string name = "nvme" + std::to_string(i) + "n1";
        drive.device = watch::Device{"/dev/" + name, "QEMU NVMe Ctrl", "1.0", "deadbeef" + std::to_string(i),
                                     std::uint64_t{4'294'967'296}};
        drive.counted = i == 0 && drives == 1 ? name + "p2" : name;
        drive.stat_path = "/sys/block/" + name + "/stat";
        watch::Thermometer thermometer;
        thermometer.name = "nvme";
        thermometer.sensors.push_back({"/sys/class/hwmon/hwmon" + std::to_string(i) + "/temp1_input", {}});
        thermometer.warning = 69.85;
        drive.thermometer = thermometer;
        stack.drives.push_back(drive);
        watch::Figures figures;
        figures.wall_seconds = 70;
        figures.written = 40'000'000'000;
        figures.drive_span = watch::Span{2, 66, 40'000'000'000};
        figures.drive_total = 40'000'000'000;
        figures.judged = true;
        figures.averaged = true;
        figures.requests = watch::RequestFigures{2500, 250'000, 64, 160, 0.9};
        figures.heat = watch::Heat{49.85, 49.85, 51.2 + static_cast<double>(i), {}, {}, {}};
        drive_figures.push_back(figures);
    }
    context.stack = stack;
    account.context = context;
    return with_drives(account, drive_figures.front(), drive_figures);
}

std::string summary_of(const watch::Report& report) {
    std::string text;
    for (const std::string& line : watch::summary(report)) {
        text += line + "\n";
    }
    return text;
}

struct StackedSummaryCase {
    const char* name;
    std::size_t drives;
    std::optional<std::string> level;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
};

void PrintTo(const StackedSummaryCase& c, std::ostream* out) {
    *out << c.name;
}

class StackedSummary : public testing::TestWithParam<StackedSummaryCase> {};

// The stacked device is named with what is under it, and each drive gets its line; of several,
// each its temperature, and a RAID's copies or parity are said, not counted as more than the file.
TEST_P(StackedSummary, NamesTheDrivesUnderIt) {
    const StackedSummaryCase& c = GetParam();
    const std::string text = summary_of(stacked_run(c.drives, c.level));
    for (const std::string& fact : c.said) {
        EXPECT_NE(text.find(fact), std::string::npos) << fact << " missing from\n" << text;
    }
    for (const std::string& fact : c.unsaid) {
        EXPECT_EQ(text.find(fact), std::string::npos) << fact << " said in\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, StackedSummary,
    testing::Values(
        StackedSummaryCase{"dm_over_a_partition", 1, std::nullopt,
                           {"measured: /dev/dm-0 (vg0-data, 2.1 GB) on nvme0n1p2 of nvme0n1, QEMU NVMe Ctrl, "
                            "firmware 1.0, serial deadbeef0, 4.3 GB\n",
                            "drive nvme0n1p2 of nvme0n1 (the partition's counts: the disk has others): 5 Gbit/s "
                            "(625 MB/s) from its first to its last write, 40.0 GB in all; write requests: 250.0 kB, 64 ms each, "
                            "160 in flight, busy 90% of the time\n"},
                           {"its temperature 50", "RAID", "times the file"}},
        StackedSummaryCase{"raid1_over_two", 2, std::string("raid1"),
                           {"measured: /dev/md127 (raid1, 2.1 GB) on nvme0n1 (QEMU NVMe Ctrl, firmware 1.0, serial "
                            "deadbeef0, 4.3 GB) and nvme1n1 (QEMU NVMe Ctrl, firmware 1.0, serial deadbeef1, 4.3 GB)\n",
                            "drive nvme0n1: 5 Gbit/s (625 MB/s)", "; its temperature 50 to 51 \u00b0C (warning 70 \u00b0C)\n",
                            "drive nvme1n1: 5 Gbit/s", "; its temperature 50 to 52 \u00b0C (warning 70 \u00b0C)\n",
                            "a RAID1 writes every byte to each of its drives"},
                           {"the drive reports no temperature", "the partition's counts", "times the file"}},
        StackedSummaryCase{"raid5_over_three", 3, std::string("raid5"),
                           {"and nvme2n1 (QEMU", "a RAID5 writes parity beside the data"}, {}}),
    [](const testing::TestParamInfo<StackedSummaryCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The JSON lists each drive with its own figures, the stack's kind and level beside the device.
TEST(StackedOutputs, JsonListsEachDrive) {
    const auto json = nlohmann::json::parse(watch::account_json(stacked_run(2, std::string("raid1")), {"messages.timeline.csv"}));
    EXPECT_EQ(json["device"], "/dev/md127");
    EXPECT_EQ(json["device_stack"], "md");
    EXPECT_EQ(json["device_raid_level"], "raid1");
    EXPECT_FALSE(json.contains("device_stack_name"));
    ASSERT_EQ(json["drives"].size(), 2u);
    const auto& second = json["drives"][1];
    EXPECT_EQ(second["device"], "/dev/nvme1n1");
    EXPECT_EQ(second["counted"], "/dev/nvme1n1");
    EXPECT_EQ(second["model"], "QEMU NVMe Ctrl");
    EXPECT_EQ(second["serial"], "deadbeef1");
    EXPECT_EQ(second["bytes"], 40'000'000'000u);
    EXPECT_DOUBLE_EQ(second["bits_per_second"].get<double>(), 5e9);
    EXPECT_DOUBLE_EQ(second["request_seconds"].get<double>(), 0.064);
    EXPECT_DOUBLE_EQ(second["temperature_highest_celsius"].get<double>(), 52.2);
    EXPECT_DOUBLE_EQ(second["temperature_warning_celsius"].get<double>(), 69.85);
    EXPECT_EQ(second["temperature_sensor"], "nvme");
    const auto one = nlohmann::json::parse(watch::account_json(stacked_run(1), {}));
    EXPECT_EQ(one["device_stack_name"], "vg0-data");
    EXPECT_EQ(one["drives"][0]["counted"], "/dev/nvme0n1p2");
}

// Each drive's series carries a `drive` label beside the measured `device`, under the metric's one
// HELP; its temperature and thresholds are values, never labels.
TEST(StackedOutputs, PrometheusSeriesOfEachDrive) {
    const std::string text = watch::prometheus_text(stacked_run(2, std::string("raid1")));
    const auto lines_of = [&](const std::string& start) {
        std::vector<std::string> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(start, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    };
    EXPECT_EQ(lines_of("# HELP simple_ssd_write_fp_drive_written_bytes ").size(), 1u) << text;
    const auto written = lines_of("simple_ssd_write_fp_drive_written_bytes{");
    ASSERT_EQ(written.size(), 3u) << text;
    EXPECT_EQ(written[0].find("drive="), std::string::npos) << written[0];
    EXPECT_NE(written[2].find("device=\"/dev/md127\""), std::string::npos) << written[2];
    EXPECT_NE(written[2].find(",drive=\"/dev/nvme1n1\",model=\"QEMU NVMe Ctrl\",serial=\"deadbeef1\"} 40000000000"),
              std::string::npos) << written[2];
    const auto warning = lines_of("simple_ssd_write_fp_temperature_warning_celsius{");
    ASSERT_EQ(warning.size(), 2u) << text;
    EXPECT_NE(warning[0].find("drive=\"/dev/nvme0n1\""), std::string::npos) << warning[0];
    EXPECT_EQ(warning[0].substr(warning[0].rfind(' ') + 1), "69.85");
    // The stacked device's own, then each drive's.
    EXPECT_EQ(lines_of("simple_ssd_write_fp_temperature_max_celsius{").size(), 3u) << text;
    EXPECT_EQ(lines_of("simple_ssd_write_fp_drive_write_bytes_per_second{").size(), 3u) << text;
    EXPECT_EQ(text.find("celsius=\""), std::string::npos) << text;
    EXPECT_EQ(text.find("drivetemp"), std::string::npos) << text;
}

// The drives' samples beside the timeline: a row a drive a sample, named by what is counted.
TEST(StackedOutputs, DrivesCsvBesideTheTimeline) {
    watch::Sample first;
    first.seconds = 0.1;
    first.drive = 0;
    first.requests = watch::Requests{0, 0, 0, 0};
    watch::Sample second = first;
    second.seconds = 0.2;
    second.drive = 1'048'576;
    second.celsius = 49.85;
    second.requests = watch::Requests{8, 12, 10, 3};
    watch::Sample other = second;
    other.drive = 2'097'152;
    other.celsius.reset();
    const std::string csv = watch::drives_csv({"/dev/nvme0n1p2", "/dev/sda"}, {{first, second}, {first, other}});
    EXPECT_EQ(csv,
              "seconds,drive,drive_bytes,drive_celsius,drive_writes,drive_write_ms,drive_busy_ms,drive_in_flight,"
              "drive_flushes,drive_flush_ms,drive_read_bytes,drive_read_ms,drive_discard_bytes,drive_discard_ms,"
              "drive_reads_in_flight,drive_writes_in_flight\n"
              "0.100,/dev/nvme0n1p2,0,,0,0,0,0,,,,,,,,\n"
              "0.100,/dev/sda,0,,0,0,0,0,,,,,,,,\n"
              "0.200,/dev/nvme0n1p2,1048576,49.9,8,12,10,3,,,,,,,,\n"
              "0.200,/dev/sda,2097152,,8,12,10,3,,,,,,,,\n");
    EXPECT_EQ(watch::drives_path("messages.timeline.csv"), "messages.timeline.drives.csv");
    EXPECT_EQ(watch::drives_path("run"), "run.drives.csv");
    EXPECT_EQ(watch::drives_path(".csv"), ".csv.drives.csv");
    // A name that held a comma or a line break would not split its row.
    EXPECT_EQ(watch::drives_csv({"/dev/a,b\r\nc"}, {{first}}).substr(watch::drives_header.size() + 1, 20), "0.100,/dev/a?b??c,0,");
}

}  // namespace

namespace {

// A run of 20 s at 100 MB/s, sampled every 0.1 s, its drive warming by `warming` degrees.
watch::Timeline steady_run(double warming) {
    watch::Timeline samples;
    for (int i = 0; i <= 200; ++i) {
        watch::Sample sample;
        sample.seconds = i * 0.1;
        sample.handed = static_cast<std::uint64_t>(i) * 10'000'000;
        sample.drive = i == 0 ? 0 : static_cast<std::uint64_t>(i - 1) * 10'000'000;
        if (i % 10 == 0) {
            sample.celsius = 45 + warming * i / 200;
        }
        samples.push_back(sample);
    }
    return samples;
}

// Of several drives, a curve each of their rates beside the stacked device's, and of their
// temperatures; of one, its temperature is the stacked device's, drawn as before.
TEST(StackedOutputs, PictureDrawsEachOfSeveralDrives) {
    watch::Timeline stacked = steady_run(0);
    for (watch::Sample& sample : stacked) {
        sample.celsius.reset();
    }
    const watch::Figures figures = watch::figures_of(stacked, 2'000'000'000);
    const std::string script = watch::gnuplot_script(stacked, figures, "t", {}, std::nullopt, std::nullopt,
                                                     {"nvme0n1", "sdb1 of sdb"}, {steady_run(3), steady_run(9)});
    for (const char* part : {"$drive0 << EOD", "$drive1_heat << EOD", "$drive1 using 1:2 with lines",
                             "title 'sdb1 of sdb'", "The drives' temperatures", "plot $drive0_heat using 1:2"}) {
        EXPECT_NE(script.find(part), std::string::npos) << part << " missing from\n" << script.substr(0, 3000);
    }
    const std::string one = watch::gnuplot_script(stacked, figures, "t", {}, std::nullopt, std::nullopt, {"nvme0n1"},
                                                  {steady_run(3)});
    EXPECT_EQ(one.find("$drive0"), std::string::npos);
}

}  // namespace

namespace {

// Written, then read back beside its timeline: the drives' own counts, the timeline's program
// beside them; a file that is not one is refused, naming its line, and one that is not there is
// no error.
TEST(StackedOutputs, DrivesCsvReadBackBesideItsTimeline) {
    const watch::Timeline timeline = steady_run(0);
    watch::Timeline first = steady_run(3);
    watch::Timeline second = steady_run(9);
    watch::round_as_saved(first);
    for (watch::Sample& sample : second) {
        sample.handed = 0;  // the stacked device's counts come from its timeline, not from here
        sample.drive = sample.drive.value_or(0) / 2;
        sample.requests = watch::Requests{1, 2, 3, 4};
        sample.other_requests = watch::OtherRequests{5, 6, 7, std::nullopt, 1, 2};
    }
    char directory[] = "/tmp/watch_drives.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/run.drives.csv";
    const auto saved = [&](const std::string& text) {
        std::ofstream(path) << text;
        return watch::read_saved_drives(path, timeline);
    };
    const std::string csv = watch::drives_csv({"/dev/nvme0n1", "/dev/sda2"}, {first, second});
    const watch::SavedDrives read = saved(csv);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.names, (std::vector<std::string>{"/dev/nvme0n1", "/dev/sda2"}));
    ASSERT_EQ(read.drives.size(), 2u);
    ASSERT_EQ(read.drives[1].size(), timeline.size());
    EXPECT_EQ(read.drives[1].back().drive, second.back().drive);
    EXPECT_EQ(read.drives[1].back().handed, timeline.back().handed);
    EXPECT_EQ(read.drives[1].back().requests->in_flight, 4u);
    EXPECT_EQ(read.drives[0][10].celsius, first[10].celsius);
    // Today's layout and the one before the drive's other requests.
    const auto& other = read.drives[1].back().other_requests;
    ASSERT_TRUE(other);
    EXPECT_EQ(other->read_ms, 6u);
    EXPECT_EQ(other->discard_bytes, 7u);
    EXPECT_FALSE(other->discard_ms);
    EXPECT_EQ(other->writes_in_flight, 2u);
    EXPECT_FALSE(read.drives[0].back().other_requests);
    const std::string header =
        "seconds,drive,drive_bytes,drive_celsius,drive_writes,drive_write_ms,drive_busy_ms,drive_in_flight,"
        "drive_flushes,drive_flush_ms\n";
    const std::string row = "0.000,/dev/sda,0,,0,0,0,0,,\n";
    const std::pair<std::string, std::string> refusals[] = {
        {"seconds,drive\n", "line 1: not a drives' timeline"},
        {header + "0.000,/dev/a'b,0,,0,0,0,0,,\n", "line 2: the drive is not a device under /dev"},
        {header + "0.000,sda,0,,0,0,0,0,,\n", "line 2: the drive is not a device under /dev"},
        {header + "0.100,/dev/sda,0,,0,0,0,0,,\n", "line 2: the time is not the timeline's at its sample"},
        {header + "0.000,/dev/sda,0,300.0,0,0,0,0,,\n", "line 2: the temperature is not between"},
        {header + "0.000,/dev/sda,-1,,0,0,0,0,,\n", "line 2: not a row of the drive's counts"},
        {header + "0.000,/dev/sda,0,,0,0,0,0\n", "line 2: expected 10 fields, found 8"},
        {header + row, "a drive's rows do not follow the timeline's samples"},
    };
    for (const auto& [text, why] : refusals) {
        const watch::SavedDrives refused = saved(text);
        EXPECT_NE(refused.error.find(why), std::string::npos) << refused.error << " for\n" << text;
        EXPECT_TRUE(refused.drives.empty());
    }
    unlink(path.c_str());
    EXPECT_EQ(watch::read_saved_drives(path, timeline).error, "");
    rmdir(directory);
}

}  // namespace

namespace {

// A compared run on a stacked device is told apart by its drives: their shared model and their
// serials, read from the list in its JSON.
TEST(StackedOutputs, ComparedByTheDrivesUnderIt) {
    // The model and serial as the comparison's CSV gives them.
    const auto model_and_serial = [](const std::string& json) {
        watch::SavedRun run;
        watch::read_saved_json(json, run.report.ending);
        run.report = watch::report_from(run.report.ending, {});
        const std::string csv = watch::comparison_csv({run});
        std::vector<std::string> cells{""};
        for (std::size_t i = csv.find('\n') + 1; i < csv.size() && csv[i] != '\n'; ++i) {
            if (csv[i] == ',') {
                cells.emplace_back();
            } else {
                cells.back() += csv[i];
            }
        }
        return cells.at(2) + "|" + cells.at(3);
    };
    EXPECT_EQ(model_and_serial(watch::account_json(stacked_run(2, std::string("raid1")), {})),
              "QEMU NVMe Ctrl|deadbeef0+deadbeef1");
    EXPECT_EQ(model_and_serial(R"({"device": "/dev/dm-0", "drives": [{"counted": "/dev/a", "model": "A", "serial": "1"},
                                                                    {"counted": "/dev/b", "model": "B"}]})"),
              "|1");
    EXPECT_EQ(model_and_serial(R"({"device": "/dev/dm-0", "drives": [7, {"counted": "/dev/a", "model": ["A"]}]})"), "|");
}

}  // namespace

namespace {

// A saved run's stack: its drives as its drives' timeline names them, told from the JSON beside
// it what they are; without a JSON, or with one that is not, by their names alone.
TEST(StackedOutputs, SavedStackFromItsFiles) {
    watch::Report report = stacked_run(2, std::string("raid1"));
    report.ending.context->stack->drives[1].counted = "nvme1n1p2";
    const std::string json = watch::account_json(report, {});
    const watch::Stack stack = watch::saved_stack({"/dev/nvme0n1", "/dev/nvme1n1p2"}, json);
    EXPECT_EQ(stack.kind, "md");
    EXPECT_EQ(stack.level, "raid1");
    ASSERT_EQ(stack.drives.size(), 2u);
    EXPECT_EQ(stack.drives[1].device.name, "/dev/nvme1n1");
    EXPECT_EQ(watch::counted_name(stack.drives[1]), "nvme1n1p2 of nvme1n1");
    EXPECT_EQ(stack.drives[1].device.serial, "deadbeef1");
    ASSERT_TRUE(stack.drives[0].thermometer);
    EXPECT_DOUBLE_EQ(*stack.drives[0].thermometer->warning, 69.85);
    for (const std::optional<std::string>& other :
         {std::optional<std::string>(), std::optional<std::string>("[1]"),
          std::optional<std::string>(R"({"device_stack": "zfs", "drives": [{"counted": "/dev/sdb", "device": "../x",
              "model": 5, "temperature_warning_celsius": 900}]})")}) {
        const watch::Stack alone = watch::saved_stack({"/dev/sdb"}, other);
        EXPECT_EQ(alone.kind, "stacked");
        EXPECT_EQ(alone.drives[0].device.name, "/dev/sdb");
        EXPECT_FALSE(alone.drives[0].device.model);
        EXPECT_FALSE(alone.drives[0].thermometer);
    }
}

// A drive that writes 1 GB/s for 10 s as the program hands it over, busy `busy` of the time.
watch::Timeline steady_for_ten_seconds(double busy) {
    watch::Timeline samples;
    for (int i = 0; i <= 100; ++i) {
        const double t = i * 0.1;
        const auto bytes = static_cast<std::uint64_t>(t * 1e9);
        watch::Sample sample{t, bytes, bytes, 0, 0};
        sample.requests = watch::Requests{bytes / 1'000'000, static_cast<std::uint64_t>(t * 1000),
                                          static_cast<std::uint64_t>(busy * t * 1000), 1};
        samples.push_back(sample);
    }
    return samples;
}

// A stacked device is busy while any drive under it is: what limited the run rests on its
// busiest drive's own busy time, named beside it, not on the stacked device's.
TEST(StackedVerdict, RestsOnTheBusiestDrive) {
    const watch::Timeline stacked = steady_for_ten_seconds(0.95);
    const std::vector<watch::Figures> drives{watch::figures_of(steady_for_ten_seconds(0.3), 10'000'000'000),
                                             watch::figures_of(steady_for_ten_seconds(0.45), 10'000'000'000)};
    const watch::Figures alone = watch::figures_of(stacked, 10'000'000'000);
    ASSERT_TRUE(alone.verdict);
    EXPECT_EQ(alone.verdict->by, std::vector<watch::Limit>{watch::Limit::drive});
    watch::Figures figures = watch::figures_of(stacked, 10'000'000'000, std::nullopt, {}, drives);
    ASSERT_TRUE(figures.verdict);
    EXPECT_EQ(figures.verdict->by, std::vector<watch::Limit>{watch::Limit::program});
    EXPECT_NEAR(*figures.verdict->busy, 0.45, 0.02);
    EXPECT_EQ(figures.verdict->busiest_drive, std::optional<std::size_t>(1));
    std::string text;
    for (const std::string& line : watch::summary(with_drives(stacked_run(2, std::string("raid1")).ending, figures, drives))) {
        text += line + "\n";
    }
    EXPECT_NE(text.find("the drive was busy 45% of the time it was not idle (nvme1n1, the busiest drive under it)"),
              std::string::npos) << text;
}

// A stacked device counts what it hands its drives as it hands it over: handed all of it within
// the first second, its data is on the drives only once the last of them has written it.
TEST(StackedFigures, DataOnTheDrivesOnceTheLastHasIt) {
    watch::Timeline stacked = steady_for_ten_seconds(0.9);
    for (watch::Sample& sample : stacked) {
        sample.drive = std::min<std::uint64_t>(sample.handed * 10, 10'000'000'000);
    }
    EXPECT_NEAR(*watch::figures_of(stacked, 10'000'000'000).data_on_drive, 1, 1e-9);
    const std::vector<watch::Figures> drives{watch::figures_of(steady_for_ten_seconds(0.9), 10'000'000'000)};
    EXPECT_NEAR(*watch::figures_of(stacked, 10'000'000'000, std::nullopt, {}, drives).data_on_drive, 10, 0.1);
}

}  // namespace
