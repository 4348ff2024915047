#include "KorvistaCore/Model/Sys.hpp"

#include <algorithm>
#include <cstring>

#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/Sysctl.hpp"

namespace korvista {

double Sys::nanosPerTick() {
    static const double value = [] {
        const auto base = platform::timebase();
        return base.denom == 0 ? 1.0 : static_cast<double>(base.numer) / static_cast<double>(base.denom);
    }();
    return value;
}

std::uint64_t Sys::pageSize() {
    static const std::uint64_t value = platform::pageSize();
    return value;
}

double Sys::bootTime() {
    return bootTime(platform::SysctlSource::shared(), Clock::system());
}

std::optional<std::int64_t> Sys::sysctlInt(std::string_view name) {
    return sysctlInt(platform::SysctlSource::shared(), name);
}

std::optional<std::string> Sys::sysctlString(std::string_view name) {
    return sysctlString(platform::SysctlSource::shared(), name);
}

std::optional<std::int64_t> Sys::sysctlInt(platform::SysctlSource& source, std::string_view name) {
    const auto bytes = source.value(name);
    // A value that does not fit the 8-byte buffer is refused, as the kernel refuses a short buffer.
    if (!bytes || bytes->size() > 8) return std::nullopt;
    if (bytes->size() == 4) {
        std::int32_t narrow = 0;
        std::memcpy(&narrow, bytes->data(), 4);
        return narrow;
    }
    std::int64_t wide = 0;
    std::memcpy(&wide, bytes->data(), bytes->size());
    return wide;
}

std::optional<std::string> Sys::sysctlString(platform::SysctlSource& source, std::string_view name) {
    auto bytes = source.value(name);
    if (!bytes || bytes->empty()) return std::nullopt;
    if (const auto nul = bytes->find('\0'); nul != std::string::npos) bytes->resize(nul);
    return bytes;
}

double Sys::bootTime(platform::SysctlSource& source, const Clock& clock) {
    const auto bytes = source.value("kern.boottime");
    if (!bytes || bytes->size() < 12) return clock.now();
    std::int64_t seconds = 0;
    std::int32_t micros = 0;
    std::memcpy(&seconds, bytes->data(), 8);
    std::memcpy(&micros, bytes->data() + 8, 4);
    return static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
}

}  // namespace korvista
