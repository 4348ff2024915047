#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "Platform/Storage/BlockDevices.hpp"

// A drive's model, SMART status and NVMe health figures.
namespace korvista::DriveHealth {

struct Health {
    std::optional<std::string> model;
    std::optional<std::string> smart;  // "Verified" or "Failing"
    std::optional<NVMeHealth> nvme;
};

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

// The model the kernel reports, and for an NVMe drive its log page where the kernel hands it out; without
// it, the controller's "Composite" temperature alone (the status then stays unknown).
Health healthInfo(platform::BlockDeviceSource& source, const platform::BlockMedium& medium);

}  // namespace korvista::DriveHealth
