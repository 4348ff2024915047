/*
 * Answers for the machine's tick length, page size, boot time and named kernel values; the
 * overloads without a source hand the system's own source and clock to those that take them, so
 * both forms follow the same rules.
 */
#include "KorvistaCore/Model/Sys.hpp"

#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Sysctl.hpp"

namespace korvista {

double Sys::nanosPerTick() {
    static const double value = [] {
        const auto base = platform::timebase();
        // Both parts become doubles before the division to keep the fraction: 125/3 gives about
        // 41.67, not 41. A zero denominator yields 1.
        return base.denom == 0 ? 1.0 : static_cast<double>(base.numer) / static_cast<double>(base.denom);
    }();
    return value;
}

std::uint64_t Sys::pageSize() {
    static const std::uint64_t value = platform::pageSize();
    return value;
}

double Sys::bootTime() {
    return bootTime(platform::SysctlSource::system(), Clock::system());
}

std::optional<std::int64_t> Sys::sysctlInt(std::string_view name) {
    return sysctlInt(platform::SysctlSource::system(), name);
}

std::optional<std::string> Sys::sysctlString(std::string_view name) {
    return sysctlString(platform::SysctlSource::system(), name);
}

std::optional<std::int64_t> Sys::sysctlInt(platform::SysctlSource& source, std::string_view name) {
    return source.integer(name);
}

std::optional<std::string> Sys::sysctlString(platform::SysctlSource& source, std::string_view name) {
    auto value = source.text(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

double Sys::bootTime(platform::SysctlSource& source, const Clock& clock) {
    // The clock is read even when the boot time is known, since value_or evaluates its argument
    // first.
    return source.bootTime().value_or(clock.now());
}

}  // namespace korvista
