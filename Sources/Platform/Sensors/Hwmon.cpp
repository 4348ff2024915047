#include "Platform/Sensors/Hwmon.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Base/HardwareRoot.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kHwmon = "/sys/class/hwmon";
constexpr std::string_view kThermal = "/sys/class/thermal";

// The entries "<prefix>N" of a folder listing with their numbers, by number.
std::vector<std::pair<int, std::string>> numbered(const std::vector<std::string>& names,
                                                  std::string_view prefix) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& name : names) {
        if (!name.starts_with(prefix)) continue;
        if (const auto n = text::integer<int>(std::string_view(name).substr(prefix.size())))
            out.push_back({*n, name});
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string_view prefixOf(SensorChannelKind kind) {
    switch (kind) {
        case SensorChannelKind::temperature: return "temp";
        case SensorChannelKind::voltage: return "in";
        case SensorChannelKind::current: return "curr";
        case SensorChannelKind::power: return "power";
        case SensorChannelKind::fan: return "fan";
    }
    return {};
}

// Millidegrees, millivolts, milliamperes, microwatts and rpm.
double divisorOf(SensorChannelKind kind) {
    switch (kind) {
        case SensorChannelKind::power: return 1e6;
        case SensorChannelKind::fan: return 1;
        default: return 1e3;
    }
}

// The channel numbers N of "<prefix>N<suffix>" files.
std::vector<int> channelNumbers(const std::vector<std::string>& files, std::string_view prefix,
                                std::string_view suffix) {
    std::vector<int> out;
    for (const auto& f : files) {
        const std::string_view name(f);
        if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
            name.size() <= prefix.size() + suffix.size())
            continue;
        if (const auto n =
                text::integer<int>(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
            out.push_back(*n);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

class LinuxHwmonSource final : public HwmonSource {
public:
    explicit LinuxHwmonSource(FsRoot root) : root_(std::move(root)) {}

    std::vector<SensorChannel> channels(SensorChannelKind kind) override {
        std::vector<SensorChannel> out;
        const auto prefix = prefixOf(kind);
        for (const auto& [number, name] : numbered(root_.list(kHwmon), "hwmon")) {
            const std::string base = std::string(kHwmon) + "/" + name;
            auto chip = std::string(text::trim(root_.readLine(base + "/name").value_or(name)));
            if (chip.empty()) chip = name;
            if (chip == "applesmc") continue;
            // Older drivers keep their attributes on the device rather than on the monitor.
            std::string folder = base;
            auto files = root_.list(folder);
            if (!hasInputs(files)) {
                folder = base + "/device";
                files = root_.list(folder);
            }
            std::vector<std::pair<int, std::string>> inputs;  // channel number, input file name
            for (const int n : channelNumbers(files, prefix, "_input"))
                inputs.push_back({n, std::string(prefix) + std::to_string(n) + "_input"});
            if (kind == SensorChannelKind::power) {
                // Some drivers report only an average power.
                for (const int n : channelNumbers(files, prefix, "_average"))
                    if (std::none_of(inputs.begin(), inputs.end(),
                                     [&](const auto& i) { return i.first == n; }))
                        inputs.push_back({n, std::string(prefix) + std::to_string(n) + "_average"});
                std::sort(inputs.begin(), inputs.end());
            }
            for (const auto& [n, file] : inputs) {
                const std::string stem = folder + "/" + std::string(prefix) + std::to_string(n);
                SensorChannel c;
                c.chip = chip;
                c.label = std::string(text::trim(root_.readLine(stem + "_label").value_or("")));
                c.labelled = !c.label.empty();
                if (c.label.empty()) c.label = std::string(prefix) + std::to_string(n);
                c.product = chip + " " + c.label;
                c.input = folder + "/" + file;
                c.divisor = divisorOf(kind);
                if (kind == SensorChannelKind::fan) {
                    if (root_.exists(stem + "_min")) c.minimum = stem + "_min";
                    if (root_.exists(stem + "_max")) c.maximum = stem + "_max";
                }
                out.push_back(std::move(c));
            }
        }
        if (kind == SensorChannelKind::temperature) appendThermalZones(out);
        return out;
    }

    std::optional<double> read(const std::string& path, double divisor) override {
        const auto line = root_.readLine(path);
        if (!line) return std::nullopt;
        const auto value = text::integer<long long>(text::trim(*line));
        if (!value) return std::nullopt;
        if (divisor == 0) return std::nullopt;
        return static_cast<double>(*value) / divisor;
    }

private:
    static bool hasInputs(const std::vector<std::string>& files) {
        return std::any_of(files.begin(), files.end(), [](const std::string& f) {
            return std::string_view(f).ends_with("_input") || std::string_view(f).ends_with("_average");
        });
    }

    // Thermal zones that also appear as a monitor (they have a hwmonN child) are already listed.
    void appendThermalZones(std::vector<SensorChannel>& out) {
        for (const auto& [number, name] : numbered(root_.list(kThermal), "thermal_zone")) {
            const std::string base = std::string(kThermal) + "/" + name;
            const auto children = root_.list(base);
            if (std::any_of(children.begin(), children.end(),
                            [](const std::string& c) { return c.starts_with("hwmon"); }))
                continue;
            if (!root_.exists(base + "/temp")) continue;
            SensorChannel c;
            c.chip = std::string(text::trim(root_.readLine(base + "/type").value_or("")));
            if (c.chip.empty()) c.chip = name;
            c.label = "temp";
            c.product = c.chip;
            c.input = base + "/temp";
            c.divisor = 1e3;
            out.push_back(std::move(c));
        }
    }

    FsRoot root_;
};

}  // namespace

HwmonSource& HwmonSource::system() {
    static const auto source = makeLinuxHwmonSource(hardwareRoot());
    return *source;
}

std::unique_ptr<HwmonSource> makeLinuxHwmonSource(const FsRoot& root) {
    return std::make_unique<LinuxHwmonSource>(root);
}

}  // namespace korvista::platform
