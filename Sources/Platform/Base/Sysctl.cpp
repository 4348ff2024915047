#include "Platform/Base/Sysctl.hpp"

#include <cstring>

#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Cpu/CpuLevels.hpp"
#include "Platform/Memory/Memory.hpp"

namespace korvista::platform {

namespace {

template <class T>
void appendRaw(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The value of KEY=value in an os-release file, without its quotes.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    for (const auto line : text::lines(text)) {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || text::trim(line.substr(0, eq)) != key) continue;
        auto value = text::trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    auto trimmed = std::string(text::trim(*text));
    // Device-tree strings carry their own NUL.
    while (!trimmed.empty() && trimmed.back() == '\0') trimmed.pop_back();
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

class LinuxSysctlSource final : public SysctlSource {
public:
    explicit LinuxSysctlSource(FsRoot root) : root_(std::move(root)) {}

    std::optional<std::string> value(std::string_view name) override {
        if (name == "hw.memsize") {
            const auto total = makeLinuxMemorySource(root_)->physicalMemory();
            if (!total) return std::nullopt;
            return sysctlInt64(static_cast<std::int64_t>(*total));
        }
        if (name == "hw.ncpu" || name == "hw.logicalcpu") {
            const auto cpus = onlineCpus(root_);
            if (cpus.empty()) return std::nullopt;
            return sysctlInt32(static_cast<std::int32_t>(cpus.size()));
        }
        if (name == "hw.physicalcpu") {
            const auto cpus = onlineCpus(root_);
            if (cpus.empty()) return std::nullopt;
            return sysctlInt32(physicalCoreCount(root_, cpus));
        }
        if (name == "hw.nperflevels") {
            const auto levels = readPerfLevels(root_);
            if (levels.empty()) return std::nullopt;
            return sysctlInt32(static_cast<std::int32_t>(levels.size()));
        }
        if (name.starts_with("hw.perflevel")) return perfLevelValue(name.substr(12));
        if (name == "hw.pagesize") return sysctlInt64(static_cast<std::int64_t>(pageSize()));
        if (name == "hw.model") {
            if (auto model = nonEmpty(root_.read("/sys/class/dmi/id/product_name", 4096)))
                return sysctlText(*model);
            if (auto model = nonEmpty(root_.read("/proc/device-tree/model", 4096))) return sysctlText(*model);
            return std::nullopt;
        }
        if (name == "hw.optional.arm64") {
            const auto arch = nonEmpty(root_.readLine("/proc/sys/kernel/arch"));
            if (arch && *arch == "aarch64") return sysctlInt32(1);
            return std::nullopt;
        }
        if (name == "machdep.cpu.brand_string") {
            const auto cpuinfo = root_.read("/proc/cpuinfo");
            if (!cpuinfo) return std::nullopt;
            for (const auto key : {"model name", "Hardware"}) {
                for (const auto line : text::lines(*cpuinfo)) {
                    const auto colon = line.find(':');
                    if (colon == std::string_view::npos || text::trim(line.substr(0, colon)) != key) continue;
                    const auto value = text::trim(line.substr(colon + 1));
                    if (!value.empty()) return sysctlText(value);
                }
            }
            return std::nullopt;
        }
        if (name == "kern.boottime") {
            const auto boot = bootTimeSeconds(root_);
            if (!boot) return std::nullopt;
            return sysctlTimeval(*boot, 0);
        }
        if (name == "kern.memorystatus_vm_pressure_level") {
            const auto stall = makeLinuxMemorySource(root_)->pressure();
            if (!stall) return std::nullopt;
            return sysctlInt32(pressureLevel(*stall));
        }
        if (name == "kern.osproductversion") {
            for (const auto* file : {"/etc/os-release", "/usr/lib/os-release"}) {
                if (const auto text = root_.read(file, 65536)) {
                    if (const auto version = osReleaseValue(*text, "VERSION_ID")) return sysctlText(*version);
                }
            }
            return std::nullopt;
        }
        if (name == "kern.osrelease" || name == "kern.ostype") {
            const auto file =
                name == "kern.osrelease" ? "/proc/sys/kernel/osrelease" : "/proc/sys/kernel/ostype";
            const auto value = nonEmpty(root_.readLine(file));
            if (!value) return std::nullopt;
            return sysctlText(*value);
        }
        if (name == "vm.swapusage") {
            const auto swap = makeLinuxMemorySource(root_)->swapUsage();
            if (!swap) return std::nullopt;
            return sysctlSwapUsage(swap->total, swap->available, swap->used,
                                   static_cast<std::uint32_t>(pageSize()));
        }
        return std::nullopt;
    }

private:
    // "N.logicalcpu", "N.physicalcpu" or "N.name" after "hw.perflevel".
    std::optional<std::string> perfLevelValue(std::string_view rest) {
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const auto index = text::integer<std::size_t>(rest.substr(0, dot));
        const auto field = rest.substr(dot + 1);
        if (!index) return std::nullopt;
        const auto levels = readPerfLevels(root_);
        if (*index >= levels.size()) return std::nullopt;
        const auto& level = levels[*index];
        if (field == "logicalcpu") return sysctlInt32(static_cast<std::int32_t>(level.cpus.size()));
        if (field == "physicalcpu") return sysctlInt32(level.physicalCpus);
        if (field == "name" && level.name) return sysctlText(*level.name);
        return std::nullopt;
    }

    FsRoot root_;
};

}  // namespace

std::string sysctlInt32(std::int32_t value) {
    std::string out;
    appendRaw(out, value);
    return out;
}

std::string sysctlInt64(std::int64_t value) {
    std::string out;
    appendRaw(out, value);
    return out;
}

std::string sysctlText(std::string_view text) {
    std::string out(text);
    out.push_back('\0');
    return out;
}

std::string sysctlTimeval(std::int64_t seconds, std::int32_t micros) {
    std::string out;
    appendRaw(out, seconds);
    appendRaw(out, micros);
    appendRaw(out, std::int32_t{0});
    return out;
}

std::string sysctlSwapUsage(std::uint64_t total, std::uint64_t available, std::uint64_t used,
                            std::uint32_t pageSize) {
    std::string out;
    appendRaw(out, total);
    appendRaw(out, available);
    appendRaw(out, used);
    appendRaw(out, pageSize);
    appendRaw(out, std::int32_t{0});
    return out;
}

SysctlSource& SysctlSource::shared() {
    static const auto source = makeLinuxSysctlSource(FsRoot::system());
    return *source;
}

std::unique_ptr<SysctlSource> makeLinuxSysctlSource(const FsRoot& root) {
    return std::make_unique<LinuxSysctlSource>(root);
}

}  // namespace korvista::platform
