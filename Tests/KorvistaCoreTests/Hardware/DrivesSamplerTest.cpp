// Drives: the inventory of a captured machine, rates from the byte counters, and drive health from the
// NVMe log page or the controller's temperature sensor.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "KorvistaCore/Sampling/DriveHealth.hpp"
#include "KorvistaCore/Sampling/DrivesSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/Hardware/HardwareFixtures.hpp"
#include "Platform/Storage/BlockDevices.hpp"

namespace korvista {
namespace {

// Decimal gigabyte (10^9 bytes), not 2^30. It is 64 bits wide because products such as 900 * GB, 9
// * 10^11, do not fit in 32 bits.
constexpr std::uint64_t GB = 1'000'000'000;

// The captured NVMe health page as raw bytes. A file that cannot be opened gives an empty vector
// here rather than an error, so a missing fixture shows up later, at the assertions on the parsed
// figures.
std::vector<std::uint8_t> smartLog() {
    std::ifstream in(std::string(KORVISTA_FIXTURES) + "/Hardware/drives/nvme0-smart-log.bin",
                     std::ios::binary);
    // Unformatted stream iterators: formatted extraction would skip bytes that happen to equal
    // white space, such as 0x20 or 0x0a, and shift every later offset.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The backend on a tree, with volume capacities by mount point and the NVMe log page given by the test.
std::unique_ptr<platform::BlockDeviceSource> source(
    const platform::FsRoot& root, std::map<std::string, platform::VolumeCapacity> capacities,
    bool logReadable) {
    // Both callbacks take this string, and the capacities, by copy because they live on inside the
    // returned source after this function's locals are gone.
    const std::string base = root.base().string();
    return platform::makeLinuxBlockDeviceSource(
        root,
        [base, capacities](const std::string& path) -> std::optional<platform::VolumeCapacity> {
            // Turns a path inside the tree back into a mount point: with a base of /t/drives,
            // "/t/drives/home" looks up "/home". The system volume is found only if its path is
            // the base followed by "/". A path shorter than the base would make substr throw.
            const auto found = capacities.find(path.substr(base.size()));
            if (found == capacities.end()) return std::nullopt;
            return found->second;
        },
        [base, logReadable](const std::string& device) -> std::optional<std::vector<std::uint8_t>> {
            // Of the tree's devices only nvme0n1 has a page. With logReadable off it gets none
            // either, which is how the tests stand in for a kernel that refuses the request.
            if (!logReadable || device != base + "/dev/nvme0n1") return std::nullopt;
            return smartLog();
        });
}

// The first two figures of an entry come out as a drive's total and free space. For "/" the second
// and the last figure differ, 40 GB and 45 GB, so the 40 GB expected below shows which of the two
// is reported as free.
const std::map<std::string, platform::VolumeCapacity> kCapacities{
    {"/", {100 * GB, 40 * GB, std::nullopt, 45 * GB}},
    {"/home", {900 * GB, 500 * GB, std::nullopt, 500 * GB}},
    {"/media/user/EXTREME PRO", {64 * GB, 10 * GB, std::nullopt, 10 * GB}},
    {"/media/user/Installer", {2 * GB, 0, std::nullopt, 0}}};

TEST(DrivesSampler, InventoryOfACapturedMachine) {
    auto blocks = source(test::hardwareFixture("drives"), kCapacities, true);
    ManualClock clock;
    DrivesSampler sampler(blocks.get(), &clock);
    const auto drives = sampler.sample();

    // Internal drives first, then by id; the encrypted container, the snap image, the empty DVD drive, an
    // empty loop device and compressed swap are not drives.
    std::vector<std::string> ids;
    for (const auto& d : drives) ids.push_back(d.id);
    // Fatal on purpose: the checks below index drives[0] to drives[3] and rely on this order. The
    // two internal disks come first, then loop0 and sdb.
    ASSERT_EQ(ids, (std::vector<std::string>{"nvme0n1", "sda", "loop0", "sdb"}));

    const auto& nvme = drives[0];
    EXPECT_EQ(nvme.name, "Fedora, home")
        << "the root's label, and /home found through its encrypted container";
    EXPECT_EQ(nvme.mountPoints, (std::vector<std::string>{"/", "/home"}));
    EXPECT_TRUE(nvme.isInternal);
    EXPECT_FALSE(nvme.isRemovable);
    EXPECT_EQ(nvme.model, "Samsung SSD 980 PRO 1TB");
    // The volumes are not added up: "/" and "/home" together would give 1000 GB, while the drive
    // reports the 100 GB of "/" alone.
    EXPECT_EQ(nvme.total, 100 * GB) << "the system volume's own figures, as the Overview shows them";
    EXPECT_EQ(nvme.free, 40 * GB);
    EXPECT_EQ(nvme.smartStatus, "Verified");
    ASSERT_TRUE(nvme.nvmeHealth);
    EXPECT_EQ(nvme.nvmeHealth->percentageUsed, 4);
    // The page holds kelvins: 310 K - 273.15 = 36.85 °C. The tolerance absorbs the rounding of
    // that subtraction.
    EXPECT_NEAR(*nvme.nvmeHealth->temperatureC, 36.85, 1e-9);
    EXPECT_EQ(nvme.nvmeHealth->powerOnHours, 1234);
    // The page counts data units of 512,000 bytes: 2,000,000 units * 512,000 = 1.024 * 10^12
    // bytes, or 1.024 TB.
    EXPECT_NEAR(*nvme.nvmeHealth->dataWrittenTB, 1.024, 1e-12);
    EXPECT_EQ(nvme.readRate, 0) << "no rate on the first call";

    const auto& sata = drives[1];
    EXPECT_EQ(sata.name, "ST500DM002-1BD14") << "an unmounted disk is named by its model";
    EXPECT_TRUE(sata.mountPoints.empty());
    // A sector count times 512 bytes, 500,107,862,016 in total; the ull suffix keeps the product
    // in 64 bits. With no mounted volume to ask, no free space is known and free stays 0.
    EXPECT_EQ(sata.total, 976773168ull * 512) << "the medium's size";
    EXPECT_EQ(sata.free, 0u);
    EXPECT_FALSE(sata.nvmeHealth);
    EXPECT_FALSE(sata.smartStatus);

    const auto& image = drives[2];
    EXPECT_EQ(image.name, "Installer");
    EXPECT_TRUE(image.isRemovable);
    EXPECT_FALSE(image.isInternal);

    const auto& stick = drives[3];
    EXPECT_EQ(stick.name, "EXTREME PRO") << "labels are unescaped";
    EXPECT_EQ(stick.mountPoints, (std::vector<std::string>{"/media/user/EXTREME PRO"}));
    EXPECT_TRUE(stick.isRemovable);
    EXPECT_FALSE(stick.isInternal);
    EXPECT_EQ(stick.model, "Extreme Pro");
    EXPECT_EQ(stick.total, 64 * GB);
    EXPECT_EQ(stick.free, 10 * GB);
}

TEST(DrivesSampler, WithoutTheLogPageOnlyTheCompositeTemperature) {
    auto blocks = source(test::hardwareFixture("drives"), kCapacities, false);
    DrivesSampler sampler(blocks.get());
    const auto drives = sampler.sample();
    ASSERT_FALSE(drives.empty());
    ASSERT_TRUE(drives[0].nvmeHealth);
    // 38.85 differs from the 36.85 in the log page, so this value can only have come from the
    // sensor. The figures that need the page stay absent instead of reading 0.
    EXPECT_EQ(*drives[0].nvmeHealth, (NVMeHealth{std::nullopt, 38.85, std::nullopt, std::nullopt}));
    EXPECT_FALSE(drives[0].smartStatus) << "the status comes only from the log page";
}

// Without administrator rights the kernel refuses the log page: the helper's page is used where it answers,
// and the drive says why its health is missing where it does not.
TEST(DrivesSampler, TheHelperReadsTheLogPageTheKernelRefuses) {
    // One backend serves all cases, with the kernel refusing the page throughout. Each case builds
    // its own sampler, so no inventory or helper answer carries over to the next.
    auto blocks = source(test::hardwareFixture("drives"), kCapacities, false);
    struct Case {
        const char* what;
        bool privileged;
        bool helper;                        // a helper function is attached
        DriveHealth::HelperLogs answer;     // what it answers
        std::optional<DriveHealthGap> gap;  // of the NVMe drive
        bool figures;                       // the log's figures are there
        int asked;                          // helper calls over two samples of one inventory
    };
    // An answer of nullopt means the helper did not reply, and the gap stays needsHelper. An empty
    // map means it replied but has no page for this drive, which becomes refused. A privileged
    // sampler reports refused without asking the helper at all.
    const Case cases[] = {
        {"no helper", false, false, std::nullopt, DriveHealthGap::needsHelper, false, 0},
        {"helper silent", false, true, std::nullopt, DriveHealthGap::needsHelper, false, 1},
        {"helper's page", false, true,
         std::map<std::string, std::vector<std::uint8_t>>{{"nvme0n1", smartLog()}}, std::nullopt, true, 1},
        {"helper without it", false, true, std::map<std::string, std::vector<std::uint8_t>>{},
         DriveHealthGap::refused, false, 1},
        {"root refused", true, true, std::nullopt, DriveHealthGap::refused, false, 0},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        DrivesSampler sampler(blocks.get(), &clock);
        // Fixes the privilege by hand, so the outcome does not depend on which user runs the
        // tests.
        sampler.setPrivilegedForTests(c.privileged);
        int asked = 0;
        if (c.helper)
            sampler.setHelperLogs([&] {
                ++asked;
                return c.answer;
            });
        // The clock stands still between the two calls, so the second one works on the inventory
        // of the first. A helper asked on every call would push the count to 2.
        sampler.sample();
        const auto drives = sampler.sample();
        ASSERT_EQ(drives.size(), 4u) << c.what;
        EXPECT_EQ(drives[0].healthGap, c.gap) << c.what;
        EXPECT_EQ(drives[0].smartStatus.has_value(), c.figures) << c.what;
        // Tests whether the percentage is present, not whether it is above zero: percentageUsed is
        // an optional, and the && turns it into a bool.
        EXPECT_EQ(drives[0].nvmeHealth && drives[0].nvmeHealth->percentageUsed, c.figures) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_EQ(drives[1].healthGap, DriveHealthGap::notRead) << "a SATA drive's health is not read";
    }
}

TEST(DrivesSampler, RatesFromTheByteCountersOnEveryCall) {
    test::HardwareTree tree("drives");
    auto blocks = source(tree.root(), kCapacities, false);
    ManualClock clock;
    DrivesSampler sampler(blocks.get(), &clock);
    // Replaces the whole of diskstats with a single nvme0n1 line, which leaves sda without
    // counters. After the name, the third number is sectors read and the seventh sectors written,
    // both in units of 512 bytes.
    const auto stats = [&](std::uint64_t nvmeRead, std::uint64_t nvmeWritten) {
        tree.write("/proc/diskstats", " 259 0 nvme0n1 1 0 " + std::to_string(nvmeRead) + " 0 1 0 " +
                                          std::to_string(nvmeWritten) + " 0 0 0 0 0 0 0 0 0 0\n");
    };
    stats(1000, 1000);
    sampler.sample();
    clock.advance(2);
    stats(1000 + 19'532, 1000 + 400);  // sectors: 10,000,384 bytes read, 204,800 written
    auto drives = sampler.sample();
    // Bytes over the 2 seconds that passed: 5,000,192 bytes read and 102,400 written per second.
    EXPECT_DOUBLE_EQ(drives[0].readRate, 10'000'384 / 2.0);
    EXPECT_DOUBLE_EQ(drives[0].writeRate, 204'800 / 2.0);
    EXPECT_EQ(drives[1].readRate, 0) << "a drive without counters";

    clock.advance(2);
    // 10 is below the previous 20,532. An unsigned difference would wrap to an enormous rate, so a
    // counter that goes back has to give 0 and become the new baseline. The next step then counts
    // 2000 sectors: 2000 * 512 / 2 = 512,000 bytes per second.
    stats(10, 10);  // the counter went back (the drive came back under the same name)
    drives = sampler.sample();
    EXPECT_EQ(drives[0].readRate, 0);
    clock.advance(2);
    stats(10 + 2000, 10);
    drives = sampler.sample();
    EXPECT_DOUBLE_EQ(drives[0].readRate, 2000 * 512 / 2.0) << "measured again from the new baseline";
}

TEST(DrivesSampler, InventoryIsKeptForTenSeconds) {
    test::HardwareTree tree("drives");
    auto blocks = source(tree.root(), kCapacities, false);
    ManualClock clock;
    DrivesSampler sampler(blocks.get(), &clock);
    EXPECT_EQ(sampler.sample().size(), 4u);
    std::filesystem::remove(tree.root().path("/sys/block/sda"));
    clock.advance(9.9);
    EXPECT_EQ(sampler.sample().size(), 4u) << "the cached inventory";
    // The limit itself counts as expired: at 9.9 seconds the removed sda is still listed, at 10.0
    // it is gone.
    clock.advance(0.1);
    EXPECT_EQ(sampler.sample().size(), 3u) << "rebuilt at 10 seconds";
    // The age of the inventory is now negative. A bare "younger than 10 seconds" check would hold
    // for the next hour and keep listing the removed sdb.
    clock.setNow(clock.now() - 3600);  // the date set back an hour
    std::filesystem::remove(tree.root().path("/sys/block/sdb"));
    EXPECT_EQ(sampler.sample().size(), 2u) << "a clock set back does not freeze the inventory";
}

TEST(DrivesSampler, MachineWithoutDrivesGivesAnEmptyList) {
    test::HardwareTree empty;
    auto blocks = platform::makeLinuxBlockDeviceSource(empty.root());
    DrivesSampler sampler(blocks.get());
    EXPECT_TRUE(sampler.sample().empty());
    // Asked a second time so that an empty inventory left by an earlier call is covered too.
    EXPECT_TRUE(sampler.sample().empty());
    EXPECT_FALSE(blocks->compositeTemperature("nvme0n1"));
    EXPECT_FALSE(blocks->nvmeSmartLog("nvme0n1")) << "no device node to ask";
}

TEST(DriveHealth, LogPageFields) {
    auto page = smartLog();
    const auto reading = DriveHealth::parseSmartLog(page);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->status, "Verified");

    struct Case {
        const char* what;
        std::uint8_t warning;
        std::uint16_t kelvins;
        std::uint8_t used;
        std::uint64_t hours;
        bool filled;
        const char* status;
        std::optional<double> celsius;
    };
    // The unfilled case carries 1 kelvin and nothing else, so a temperature alone does not make a
    // page count as filled, while 7 power-on hours do. Zero kelvins mean that no temperature is
    // reported, not -273.15 °C.
    const Case cases[] = {
        {"critical warning", 4, 310, 4, 10, true, "Failing", 36.85},
        {"no temperature", 0, 0, 3, 0, true, "Verified", std::nullopt},
        {"unfilled page", 0, 1, 0, 0, false, nullptr, std::nullopt},
        {"hours alone count as filled", 0, 0, 0, 7, true, "Verified", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> p(512, 0);
        // Bytes of the page: 0 is the critical warning, 1 and 2 the temperature with the low byte
        // first, 5 the percentage used. 310 K is 0x0136, stored as 0x36, 0x01.
        p[0] = c.warning;
        p[1] = static_cast<std::uint8_t>(c.kelvins & 0xff);
        p[2] = static_cast<std::uint8_t>(c.kelvins >> 8);
        p[5] = c.used;
        // The hours start at byte 128, low byte first. Eight bytes are written here; the upper
        // half of the 16-byte field stays zero.
        for (int i = 0; i < 8; ++i)
            p[128 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.hours >> (8 * i));
        const auto r = DriveHealth::parseSmartLog(p);
        ASSERT_EQ(r.has_value(), c.filled) << c.what;
        // An unfilled page has no reading to inspect, and the null status of its case must not
        // reach the string comparison below.
        if (!r) continue;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(r->health.temperatureC.has_value(), c.celsius.has_value()) << c.what;
        if (c.celsius) {
            EXPECT_NEAR(*r->health.temperatureC, *c.celsius, 1e-9) << c.what;
        }
        // A zero counter is a real figure of 0.0 TB, unlike a zero temperature, which is left out.
        EXPECT_EQ(r->health.dataWrittenTB, 0.0) << c.what;
    }
    // Filled with sevens so that the length, one byte short of 512, is the only ground for
    // refusal.
    EXPECT_FALSE(DriveHealth::parseSmartLog(std::vector<std::uint8_t>(511, 7))) << "a short page";

    // Power-on hours beyond the signed range are no figure.
    std::vector<std::uint8_t> p(512, 0);
    // A nonzero percentage makes the page count as filled. Without it the parser would return
    // nothing and the dereference below would be invalid.
    p[5] = 1;
    // Byte 135 is the highest of the eight low bytes of the hours, so 0x80 there gives 2^63, one
    // more than a signed 64-bit integer can hold.
    p[135] = 0x80;
    EXPECT_FALSE(DriveHealth::parseSmartLog(p)->health.powerOnHours);

    // The data units written, at byte 48 of the captured page: the number behind the 1.024 TB in
    // the inventory test.
    EXPECT_EQ(DriveHealth::loadUInt64(page, 48), 2'000'000u);
    EXPECT_EQ(DriveHealth::trimmed(std::string_view(" Model X \n")), "Model X");
    EXPECT_FALSE(DriveHealth::trimmed(std::string_view(" \t\n")));
    EXPECT_FALSE(DriveHealth::trimmed(std::nullopt));
}

}  // namespace
}  // namespace korvista
