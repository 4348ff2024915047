#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvista {

class Clock;
namespace platform {
class SysctlSource;
}

// System-call helpers shared by the core topology and the samplers.
class Sys {
public:
    Sys() = delete;

    // Nanoseconds per tick of the absolute-time clock; every time this program reads is already in
    // nanoseconds, so this is 1.
    static double nanosPerTick();
    // The kernel's page size in bytes.
    static std::uint64_t pageSize();
    // The boot time in seconds since 1970; the current time when it cannot be read (an uptime of 0).
    static double bootTime();

    // An integer value by name; absent when the name is unknown.
    static std::optional<std::int64_t> sysctlInt(std::string_view name);
    // A text value by name; absent when unknown or empty.
    static std::optional<std::string> sysctlString(std::string_view name);

    // The same reads against a given source.
    static std::optional<std::int64_t> sysctlInt(platform::SysctlSource& source, std::string_view name);
    static std::optional<std::string> sysctlString(platform::SysctlSource& source, std::string_view name);
    static double bootTime(platform::SysctlSource& source, const Clock& clock);
};

}  // namespace korvista
