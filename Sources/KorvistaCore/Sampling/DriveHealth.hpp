#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "Platform/Storage/BlockDevices.hpp"

// A drive's model, SMART status and NVMe health figures.
namespace korvista::DriveHealth {

struct Health {
    std::optional<std::string> model;
    std::optional<std::string> smart;  // "Verified" or "Failing"
    std::optional<NVMeHealth> nvme;
    std::optional<DriveHealthGap> gap;  // why the log was not read
};

// The log pages the privileged helper read, by block device ("nvme0n1"); none when it did not answer (not
// installed, not running, or it refused this user).
using HelperLogs = std::optional<std::map<std::string, std::vector<std::uint8_t>>>;

// What a filled SMART / Health Information log page says.
struct SmartLogReading {
    NVMeHealth health;
    std::string status;  // "Verified" when no critical warning is set, else "Failing"
};

// The text without surrounding white space and line ends; absent when nothing is left.
std::optional<std::string> trimmed(std::optional<std::string_view> text);

// The 8 bytes at `offset` as a little-endian unsigned value; the offset must leave 8 bytes.
std::uint64_t loadUInt64(std::span<const std::uint8_t> bytes, std::size_t offset);

// Reads the page's critical warning (byte 0), composite temperature in kelvins (bytes 1-2), percentage
// used (byte 5), data units written (low 8 bytes at 48) and power-on hours (low 8 bytes at 128). Absent for
// a page shorter than 512 bytes, and for one that was not filled (temperature at most 1 K with no wear and
// no power-on hours).
std::optional<SmartLogReading> parseSmartLog(std::span<const std::uint8_t> page);

// The model the kernel reports, and for an NVMe drive its log page where the kernel hands it out, else the
// page the helper read (`helperLogs`, asked only then); without either, the controller's "Composite"
// temperature alone, the status unknown and the gap said: the helper is needed, or, for a `privileged`
// caller or a helper that answered without the drive, the page was refused. Other drives' health is not
// read.
Health healthInfo(platform::BlockDeviceSource& source, const platform::BlockMedium& medium, bool privileged,
                  const std::function<const HelperLogs&()>& helperLogs = {});

}  // namespace korvista::DriveHealth
