/*
 * Answers sysctl names such as hw.ncpu and kern.osrelease from Linux files under one FsRoot. A
 * query runs down a chain of name checks, and a name that matches none of them ends as absent.
 * Integer and text names go to separate methods, and the hw.perflevel family is split between the
 * two through one shared parser. CPU lists, levels and files are asked for again on each query,
 * while the memory source is made once per object and kept.
 */
#include "Platform/Base/Sysctl.hpp"

#include <mutex>

#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Cpu/CpuLevels.hpp"
#include "Platform/Memory/Memory.hpp"

namespace korvista::platform {

namespace {

// The value of KEY=value in an os-release file, without its quotes.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    // The parameter called text does not hide the namespace here: a name in front of :: is looked
    // up among namespaces and types only.
    for (const auto line : text::lines(text)) {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || text::trim(line.substr(0, eq)) != key) continue;
        auto value = text::trim(line.substr(eq + 1));
        // Only a matching pair is stripped: "24.04" in quotes gives 24.04, while a value quoted at
        // one end stays as it is. The size test comes first because front() and back() are
        // undefined on an empty view.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// Turns blank text into absent, so that a caller can fall through to its next source with a plain
// test. Emptiness is tested last because a text made only of NULs becomes empty only once they are
// dropped.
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

    std::optional<std::int64_t> integer(std::string_view name) override {
        if (name == "hw.memsize") {
            const auto total = memory().physicalMemory();
            if (!total) return std::nullopt;
            return static_cast<std::int64_t>(*total);
        }
        if (name == "hw.ncpu" || name == "hw.logicalcpu") {
            const auto cpus = onlineCpus(root_);
            // An empty CPU list is reported as absent rather than as a count of 0.
            if (cpus.empty()) return std::nullopt;
            return static_cast<std::int64_t>(cpus.size());
        }
        if (name == "hw.physicalcpu") {
            const auto cpus = onlineCpus(root_);
            if (cpus.empty()) return std::nullopt;
            return physicalCoreCount(root_, cpus);
        }
        if (name == "hw.nperflevels") {
            const auto levels = readPerfLevels(root_);
            if (levels.empty()) return std::nullopt;
            return static_cast<std::int64_t>(levels.size());
        }
        if (name.starts_with("hw.perflevel")) {
            // "hw.perflevel" is 12 characters long, so hw.perflevel1.logicalcpu passes on
            // "1.logicalcpu" and comes back as level 1 with the field "logicalcpu". The field is a
            // view into the caller's name.
            const auto [level, field] = perfLevel(name.substr(12));
            if (!level) return std::nullopt;
            if (field == "logicalcpu") return static_cast<std::int64_t>(level->cpus.size());
            if (field == "physicalcpu") return level->physicalCpus;
            return std::nullopt;
        }
        if (name == "hw.pagesize") return static_cast<std::int64_t>(pageSize());
        if (name == "hw.optional.arm64") {
            const auto arch = nonEmpty(root_.readLine("/proc/sys/kernel/arch"));
            if (arch && *arch == "aarch64") return 1;
            return std::nullopt;
        }
        if (name == "kern.memorystatus_vm_pressure_level") {
            const auto stall = memory().pressure();
            if (!stall) return std::nullopt;
            return pressureLevel(*stall);
        }
        return std::nullopt;
    }

    std::optional<std::string> text(std::string_view name) override {
        if (name.starts_with("hw.perflevel")) {
            const auto [level, field] = perfLevel(name.substr(12));
            if (!level || field != "name") return std::nullopt;
            return level->name;
        }
        if (name == "hw.model") {
            // A product name that is blank falls through to the device tree just as a missing one
            // does.
            if (auto model = nonEmpty(root_.read("/sys/class/dmi/id/product_name", 4096))) return model;
            return nonEmpty(root_.read("/proc/device-tree/model", 4096));
        }
        if (name == "machdep.cpu.brand_string") {
            const auto cpuinfo = root_.read("/proc/cpuinfo");
            if (!cpuinfo) return std::nullopt;
            // Keys are the outer loop, so a "model name" anywhere in the file wins over a
            // "Hardware" line above it. A match with an empty value is passed over and the search
            // goes on.
            for (const auto key : {"model name", "Hardware"}) {
                for (const auto line : text::lines(*cpuinfo)) {
                    const auto colon = line.find(':');
                    if (colon == std::string_view::npos || text::trim(line.substr(0, colon)) != key) continue;
                    const auto value = text::trim(line.substr(colon + 1));
                    if (!value.empty()) return std::string(value);
                }
            }
            return std::nullopt;
        }
        if (name == "kern.osproductversion") {
            // The second file is also tried when the first one can be read but has no VERSION_ID,
            // or an empty one.
            for (const auto* file : {"/etc/os-release", "/usr/lib/os-release"}) {
                if (const auto content = root_.read(file, 65536)) {
                    if (auto version = osReleaseValue(*content, "VERSION_ID"); version && !version->empty())
                        return version;
                }
            }
            return std::nullopt;
        }
        if (name == "kern.osrelease") return nonEmpty(root_.readLine("/proc/sys/kernel/osrelease"));
        if (name == "kern.ostype") return nonEmpty(root_.readLine("/proc/sys/kernel/ostype"));
        return std::nullopt;
    }

    std::optional<double> bootTime() override {
        const auto boot = bootTimeSeconds(root_);
        if (!boot) return std::nullopt;
        return static_cast<double>(*boot);
    }

private:
    // Made on first need and kept: the memory files stay open between the sampler's pressure readings.
    MemorySource& memory() {
        // Threads that arrive together wait for one creation. If it throws, the flag stays unset
        // and the next query tries again.
        std::call_once(memoryOnce_, [this] { memory_ = makeLinuxMemorySource(root_); });
        return *memory_;
    }

    // The level and the field named by "N.logicalcpu", "N.physicalcpu" or "N.name" after "hw.perflevel".
    std::pair<std::optional<PerfLevel>, std::string_view> perfLevel(std::string_view rest) {
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) return {};
        const auto index = text::integer<std::size_t>(rest.substr(0, dot));
        if (!index) return {};
        auto levels = readPerfLevels(root_);
        // N counts from 0: with two levels, 1 is the last and 2 gives absent. The level is moved
        // out of the local vector, so the result does not depend on it.
        if (*index >= levels.size()) return {};
        return {std::move(levels[*index]), rest.substr(dot + 1)};
    }

    FsRoot root_;
    std::once_flag memoryOnce_;
    std::unique_ptr<MemorySource> memory_;
};

}  // namespace

SysctlSource& SysctlSource::system() {
    // Made by the first call, which other threads wait for, and kept until exit. The const covers
    // the pointer only, so the source stays usable through a non-const reference.
    static const auto source = makeLinuxSysctlSource(FsRoot::system());
    return *source;
}

std::unique_ptr<SysctlSource> makeLinuxSysctlSource(const FsRoot& root) {
    return std::make_unique<LinuxSysctlSource>(root);
}

}  // namespace korvista::platform
